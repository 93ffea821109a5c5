/*
 * Plays each point of a table at its own stored amplitude, reads the power once and judges how far
 * the readings lie from their mean; it fits nothing and changes no amplitude. Readings are
 * gathered first, because both the dark-point test and the mean need the whole set. Each point
 * carries its power, its reason for not being judged and its deviation from one step to the next,
 * and the verdict and the summary are derived from those fields. The judging itself needs no
 * bench, only the list of checked points.
 */
#include "calibration/flatness_check.h"

#include "calibration/bench.h"
#include "calibration/flatten.h"
#include "common/format.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace cal {
namespace {

// A reading below this share of the brightest point's is light that missed
// the sensor (a beam walked off, a blocked path, a dead channel), not drift:
// it is named as such and kept out of the mean the others are judged by.
constexpr double kDarkShare = 0.01;

// Why a point is not played at all; nothing when it is.
std::optional<Unjudged> not_played(const LUTPoint& p, const CalibrationSettings& s)
{
    // Written as a negation so that a NaN amplitude also counts as not played.
    if (!(p.ampl_pct > 0.0))
        return Unjudged::AmplitudeZero;
    if (p.ampl_pct > s.ceiling_pct)
        return Unjudged::AboveCeiling;
    return std::nullopt;
}

QString point_line(const CheckedPoint& p)
{
    const QString head = QStringLiteral("[Cal] Check: %1").arg(mhz_text(p.f_mhz));
    // Without a power there is a reason to dereference: `read_point` leaves the power empty only
    // when `not_played` gave one.
    if (!p.power_w)
        return QStringLiteral("%1 not played: %2.").arg(head, unjudged_text(*p.unjudged));
    const QString read =
        QStringLiteral("%1 at %2%: %3").arg(head, notation::fixed(p.ampl_pct, 2), power_text(*p.power_w));
    return p.unjudged ? QStringLiteral("%1, %2.").arg(read, unjudged_text(*p.unjudged)) : read + u'.';
}

CheckedPoint read_point(Bench& bench, const LUTPoint& p, const CalibrationSettings& s)
{
    CheckedPoint c{p.f_mhz, p.ampl_pct, p.phase_deg, std::nullopt, std::nullopt, not_played(p, s)};
    if (c.unjudged)
        return c;
    c.power_w = bench.read_at(p, p.ampl_pct, true);
    // The power stays set beside the reason, so the console line shows both. A NaN reading ends up
    // here too.
    if (!(*c.power_w > s.fit.min_peak_w))
        c.unjudged = Unjudged::NoLight;
    return c;
}

int played_count(const LUTPoints& points, const CalibrationSettings& s)
{
    return static_cast<int>(
        std::count_if(points.begin(), points.end(), [&](const LUTPoint& p) { return !not_played(p, s); }));
}

} // namespace

// A table may leave a frequency dark on purpose: that is not drift. A point
// the table lights and the meter sees dark, or one the operator's ceiling
// forbids, leaves the bench unproven.
bool fails_the_check(Unjudged why)
{
    // Every reason except amplitude 0 fails the check, so a newly added one would fail it by
    // default.
    return why != Unjudged::AmplitudeZero;
}

QString unjudged_text(Unjudged why)
{
    switch (why) {
    case Unjudged::AmplitudeZero:
        return QStringLiteral("amplitude 0, left out");
    case Unjudged::AboveCeiling:
        return QStringLiteral("amplitude above the ceiling");
    // Leaves the switch for the final return. With no default case, a compiler can warn about an
    // enumerator that is not handled.
    case Unjudged::NoLight:
        break;
    }
    return QStringLiteral("no light");
}

bool FlatnessCheck::within(double tol) const
{
    // One failing point is enough to refuse, however flat the others are; a deviation equal to the
    // tolerance passes.
    return worst_deviation && *worst_deviation <= tol && failing_text().isEmpty();
}

QString FlatnessCheck::failing_text() const
{
    QStringList failing;
    for (const CheckedPoint& p : points)
        if (p.unjudged && fails_the_check(*p.unjudged))
            failing << QStringLiteral("%1 (%2)").arg(mhz_text(p.f_mhz), unjudged_text(*p.unjudged));
    return failing.join(QStringLiteral(", "));
}

FlatnessCheck judge_flatness(std::vector<CheckedPoint> points, double tolerance)
{
    FlatnessCheck check;
    check.points = std::move(points);
    check.tolerance = tolerance;
    const auto judged = [](const CheckedPoint& p) { return p.power_w && !p.unjudged; };
    // The brightest reading must be known before any point can be called dark, hence a pass of its
    // own.
    double brightest = 0.0;
    for (const CheckedPoint& p : check.points)
        if (judged(p))
            brightest = std::max(brightest, *p.power_w);
    std::vector<double> read;
    for (CheckedPoint& p : check.points) {
        // With readings of 1.00, 1.00, 0.94 and 0.005 mW the limit is 0.01 mW, so the last is
        // marked dark. The mean is then 0.98 mW instead of about 0.74.
        if (judged(p) && *p.power_w < kDarkShare * brightest)
            p.unjudged = Unjudged::NoLight;
        if (judged(p))
            read.push_back(*p.power_w);
    }
    if (read.empty())
        return check;
    const double mean = std::accumulate(read.begin(), read.end(), 0.0) / static_cast<double>(read.size());
    check.mean_w = mean;
    check.flatness = flatness(read);
    const CheckedPoint* worst = nullptr;
    for (CheckedPoint& p : check.points) {
        if (!judged(p))
            continue;
        // Signed, as a fraction of the mean: 0.94 mW against 0.98 gives about -0.061. Points not
        // judged keep it empty, which `check_summary` relies on when counting.
        p.deviation = (*p.power_w - mean) / mean;
        if (!worst || std::fabs(*p.deviation) > std::fabs(*worst->deviation))
            worst = &p;
    }
    check.worst_deviation = std::fabs(*worst->deviation);
    check.worst_f_mhz = worst->f_mhz;
    // Must follow the dark marks and the worst deviation, since `within` reads both.
    check.within_tolerance = check.within(tolerance);
    return check;
}

QString check_summary(const FlatnessCheck& check)
{
    // "Outside" can also mean that a point failed to be judged, even with a small worst deviation.
    const QString verdict = check.within_tolerance ? QStringLiteral("within") : QStringLiteral("outside");
    QString text;
    if (!check.worst_deviation) {
        text = QStringLiteral("no point could be judged");
    } else {
        const auto judged = std::count_if(check.points.begin(), check.points.end(),
                                          [](const CheckedPoint& p) { return p.deviation.has_value(); });
        text = QStringLiteral("flatness %1 over %2 point(s) (mean %3); worst point %4, %5 from the mean")
                   .arg(notation::fraction_percent(*check.flatness))
                   .arg(judged)
                   .arg(power_text(*check.mean_w), mhz_text(*check.worst_f_mhz),
                        notation::fraction_percent(*check.worst_deviation));
    }
    if (const QString failing = check.failing_text(); !failing.isEmpty())
        text += QStringLiteral("; not judged: %1").arg(failing);
    return QStringLiteral("%1: %2 the tolerance of %3.")
        .arg(text, verdict, notation::fraction_percent(check.tolerance));
}

FlatnessCheck check_flatness(const vexa::VexaSystem& system, const CalibrationSettings& settings,
                             const LUTPoints& points, CalibrationObserver& observer, std::stop_token stop)
{
    refuse_bad_settings(settings, observer);
    Bench bench(system, settings, observer, stop);
    return guarded(bench, observer, [&] {
        // Counts only the points that will be played, to match the one `reading_done` for each
        // point with a power below.
        ProgressClock clock(observer, played_count(points, settings));
        bench.start(QStringLiteral("of the flatness check of %1 point(s)").arg(points.size()), points,
                    Bench::Ramps::No);
        std::vector<CheckedPoint> read;
        for (const LUTPoint& p : points) {
            read.push_back(read_point(bench, p, settings));
            if (read.back().power_w)
                clock.reading_done();
            // Logged before the judging, so a point found dark only against the brightest one is
            // named in the summary, not here.
            observer.log(point_line(read.back()));
        }
        bench.clear_tone();
        FlatnessCheck check = judge_flatness(std::move(read), settings.tolerance);
        observer.log(QStringLiteral("[Cal] Check: ") + check_summary(check));
        return check;
    });
}

} // namespace cal
