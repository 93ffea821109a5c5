#include "calibration/calibration.h"

#include "calibration/bench.h"
#include "calibration/flatten.h"
#include "common/error_text.h"
#include "common/format.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace cal {
namespace {

constexpr double kSameFrequencyMhz = 1e-3;

// The amplitudes of one ramp, low to high: every step up to the ceiling, the
// ceiling itself, and the point's own amplitude so that the power before the
// calibration is a reading, not a guess.
std::vector<double> ramp_amplitudes(double step, double ceiling, double own)
{
    std::vector<double> a;
    for (int i = 1; i * step < ceiling - 1e-9; ++i)
        a.push_back(i * step);
    a.push_back(ceiling);
    if (own > 0.0 && own < ceiling)
        a.push_back(own);
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end(), [](double x, double y) { return std::fabs(x - y) < 1e-9; }),
            a.end());
    return a;
}

std::vector<Reading> readings_of(const Sweep& sweep, double f_mhz)
{
    std::vector<Reading> r;
    std::copy_if(sweep.begin(), sweep.end(), std::back_inserter(r),
                 [&](const Reading& x) { return std::fabs(x.f_mhz - f_mhz) <= kSameFrequencyMhz; });
    return r;
}

std::optional<double> reading_at(const std::vector<Reading>& ramp, double ampl)
{
    for (const Reading& r : ramp)
        if (std::fabs(r.ampl_pct - ampl) < 1e-9)
            return r.power_w;
    return std::nullopt;
}

QString fit_line(const PointResult& p)
{
    if (!p.fit)
        return QStringLiteral("[Cal] %1 not fitted: %2; amplitude kept at %3%.")
            .arg(mhz_text(p.f_mhz), p.unfit_reason, notation::fixed(p.ampl_before_pct, 2));
    return QStringLiteral("[Cal] %1 fit: peak %2, A0=%3%, residual %4.")
        .arg(mhz_text(p.f_mhz), power_text(p.fit->g_w), notation::fixed(p.fit->a0_pct, 2),
             notation::fraction_percent(p.fit->residual));
}

std::vector<double> powers(const std::vector<PointResult>& points, std::optional<double> PointResult::*which)
{
    std::vector<double> p;
    for (const PointResult& r : points)
        if (r.fit && r.*which)
            p.push_back(*(r.*which));
    return p;
}

// How each point's ramp went, in the order of the points.
struct RampSummary {
    RampEnd end = RampEnd::Ceiling;
    double top_pct = 0.0;
};

// Why an unfit point's ramp stopped where it did, when the cap stopped it:
// the operator then knows the peak may lie above it.
QString unfit_reason(const FitOutcome& outcome, const std::optional<RampSummary>& ramp)
{
    if (!ramp || ramp->end != RampEnd::Cap)
        return outcome.unfit_reason;
    return QStringLiteral("%1: the ramp stopped at %2")
        .arg(outcome.unfit_reason, ramp_end_text(RampEnd::Cap));
}

// Fits every point's ramp, names the unfit ones and chooses the amplitudes.
CalibrationResult fit_and_flatten(const LUTPoints& points, Sweep sweep, const CalibrationSettings& settings,
                                  CalibrationObserver& observer, const std::vector<RampSummary>& ramps = {})
{
    CalibrationResult result;
    std::vector<std::optional<SaturationFit>> fits;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const LUTPoint& p = points[i];
        const std::vector<Reading> ramp = readings_of(sweep, p.f_mhz);
        const std::optional<RampSummary> how = i < ramps.size() ? std::optional(ramps[i]) : std::nullopt;
        PointResult r;
        r.f_mhz = p.f_mhz;
        r.ampl_before_pct = r.ampl_after_pct = p.ampl_pct;
        if (how) {
            r.ramp_end = how->end;
            r.ramp_top_pct = how->top_pct;
        }
        if (ramp.empty()) {
            r.unfit_reason = QStringLiteral("no readings");
        } else {
            const FitOutcome outcome = fit_ramp(ramp, settings.fit);
            r.fit = outcome.fit;
            if (!r.fit)
                r.unfit_reason = unfit_reason(outcome, how);
        }
        if (r.fit)
            r.power_before_w = reading_at(ramp, p.ampl_pct).value_or(saturation_power(*r.fit, p.ampl_pct));
        observer.log(fit_line(r));
        fits.push_back(r.fit);
        result.points.push_back(r);
    }
    result.sweep = std::move(sweep);
    result.target_w = flatten_target(fits, settings.target_fraction);
    if (!result.target_w)
        throw std::runtime_error("no frequency could be fitted");
    for (PointResult& r : result.points)
        if (r.fit)
            r.ampl_after_pct = amplitude_for_power(*r.fit, *result.target_w);
    result.flatness_before = flatness(powers(result.points, &PointResult::power_before_w));
    return result;
}

void finish_verified(CalibrationResult& result, const CalibrationSettings& settings,
                     CalibrationObserver& observer)
{
    const std::vector<double> after = powers(result.points, &PointResult::power_after_w);
    result.verified = true;
    result.flatness_after = flatness(after);
    result.worst_deviation = worst_deviation(after, *result.target_w);
    result.within_tolerance = *result.worst_deviation <= settings.tolerance;
    result.complete = std::all_of(result.points.begin(), result.points.end(),
                                  [](const PointResult& p) { return incomplete_reason(p).isEmpty(); });
    observer.log(
        QStringLiteral("[Cal] Result: target %1 (%2 of the weakest peak); flatness %3 before, %4 after; "
                       "worst point %5 from target%6")
            .arg(power_text(*result.target_w), notation::fraction_percent(settings.target_fraction),
                 notation::fraction_percent(*result.flatness_before),
                 notation::fraction_percent(*result.flatness_after),
                 notation::fraction_percent(*result.worst_deviation),
                 result.within_tolerance ? QStringLiteral(".")
                                         : QStringLiteral(", outside the tolerance of %1.")
                                               .arg(notation::fraction_percent(settings.tolerance))));
    if (const QString incomplete = incomplete_text(result); !incomplete.isEmpty())
        observer.log(QStringLiteral("[Cal] Incomplete: %1.").arg(incomplete));
}

// The A0 each point's neighbours (the points next to it in frequency) lead
// to expect, as their fits come in. Only neighbours count: A0 drifts across
// the band, and a point left unfitted must not make farther points cap the
// ones after it.
class NeighbourA0 {
public:
    explicit NeighbourA0(const LUTPoints& points)
        : points_(points)
        , order_(points.size())
        , rank_(points.size())
        , a0_(points.size())
    {
        std::iota(order_.begin(), order_.end(), std::size_t(0));
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t x, std::size_t y) { return points[x].f_mhz < points[y].f_mhz; });
        for (std::size_t k = 0; k < order_.size(); ++k)
            rank_[order_[k]] = k;
    }

    void fitted(std::size_t i, double a0) { a0_[i] = a0; }

    // The higher of the fitted neighbours' A0, or more where the line
    // through a neighbour and the point beyond it rises towards point i.
    // Nothing when no neighbour is fitted.
    std::optional<double> expected(std::size_t i) const
    {
        const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(rank_[i]);
        return std::max(side(i, k - 1, k - 2), side(i, k + 1, k + 2));
    }

private:
    std::optional<double> at(std::ptrdiff_t k) const
    {
        if (k < 0 || k >= static_cast<std::ptrdiff_t>(order_.size()))
            return std::nullopt;
        return a0_[order_[static_cast<std::size_t>(k)]];
    }
    double f(std::ptrdiff_t k) const { return points_[order_[static_cast<std::size_t>(k)]].f_mhz; }

    std::optional<double> side(std::size_t i, std::ptrdiff_t next, std::ptrdiff_t beyond) const
    {
        const std::optional<double> a_next = at(next);
        if (!a_next)
            return std::nullopt;
        const std::optional<double> a_beyond = at(beyond);
        if (!a_beyond || f(beyond) == f(next))
            return a_next;
        const double trend =
            *a_next + (*a_next - *a_beyond) * (points_[i].f_mhz - f(next)) / (f(next) - f(beyond));
        return std::max(*a_next, trend);
    }

    const LUTPoints& points_;
    std::vector<std::size_t> order_; // point indices by frequency
    std::vector<std::size_t> rank_;  // each point's place in that order
    std::vector<std::optional<double>> a0_;
};

// The highest amplitude a point's ramp may play: the ceiling, or the margin
// above the A0 its neighbours lead to expect.
double ramp_limit(const CalibrationSettings& s, std::optional<double> expected_a0)
{
    return expected_a0 ? std::min(s.ceiling_pct, (1.0 + s.ramp.neighbour_margin) * *expected_a0)
                       : s.ceiling_pct;
}

// The stop rules of one ramp, fed its readings from the lowest amplitude up.
class RampWatch {
public:
    explicit RampWatch(const CalibrationSettings& s)
        : s_(s)
    {
    }

    // How the ramp ends at this reading; nothing when it goes on.
    std::optional<RampEnd> take(double power)
    {
        if (power < (1.0 - s_.fit.drop_margin) * highest_)
            return RampEnd::Drop;
        const bool higher = !std::isfinite(highest_)
                            || power > highest_ + s_.ramp.noise * std::fabs(highest_) + s_.fit.min_peak_w;
        since_higher_ = higher ? 0 : since_higher_ + 1;
        highest_ = std::max(highest_, power);
        if (since_higher_ >= s_.ramp.plateau_readings)
            return RampEnd::Plateau;
        return std::nullopt;
    }

private:
    const CalibrationSettings& s_;
    double highest_ = -INFINITY;
    int since_higher_ = 0;
};

// Ramps one point up until a stop rule or the limit ends it; then clears
// the tone.
RampSummary ramp_point(Bench& bench, const LUTPoint& p, const CalibrationSettings& s, double limit,
                       ProgressClock& clock, Sweep& sweep)
{
    const std::vector<double> amps = ramp_amplitudes(s.step_pct, limit, p.ampl_pct);
    RampSummary summary{limit < s.ceiling_pct ? RampEnd::Cap : RampEnd::Ceiling, 0.0};
    RampWatch watch(s);
    for (std::size_t i = 0; i < amps.size(); ++i) {
        const double power = bench.read_at(p, amps[i], i == 0);
        sweep.push_back(Reading{p.f_mhz, amps[i], power, clock.seconds()});
        clock.reading_done();
        summary.top_pct = amps[i];
        if (const std::optional<RampEnd> end = watch.take(power)) {
            summary.end = *end;
            break;
        }
    }
    bench.clear_tone();
    return summary;
}

// Plays every fitted point at its new amplitude and reads its power.
void verify(Bench& bench, const LUTPoints& points, CalibrationResult& result, const CalibrationSettings& s,
            ProgressClock& clock)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        PointResult& r = result.points[i];
        if (!r.fit)
            continue;
        double sum = 0.0;
        for (int k = 0; k < s.verify_readings; ++k) {
            sum += bench.read_at(points[i], r.ampl_after_pct, k == 0);
            clock.reading_done();
        }
        r.power_after_w = sum / s.verify_readings;
    }
    bench.clear_tone();
}

int fitted_count(const CalibrationResult& r)
{
    return static_cast<int>(std::count_if(r.points.begin(), r.points.end(),
                                          [](const PointResult& p) { return p.fit.has_value(); }));
}

// A condition on a setting, with what the operator is told when it fails.
struct Rule {
    bool holds;
    QString problem;
};

} // namespace

std::vector<double> CalibrationResult::amplitudes() const
{
    std::vector<double> a;
    for (const PointResult& p : points)
        a.push_back(p.ampl_after_pct);
    return a;
}

bool CalibrationResult::changes_points() const
{
    return std::any_of(points.begin(), points.end(),
                       [](const PointResult& p) { return p.ampl_after_pct != p.ampl_before_pct; });
}

Calibration::Calibration(vexa::VexaSystem system, CalibrationSettings settings, CalibrationObserver& observer)
    : system_(std::move(system))
    , settings_(std::move(settings))
    , observer_(observer)
{
}

CalibrationResult Calibration::run(const LUTPoints& points, std::stop_token stop)
{
    const CalibrationSettings& s = settings_;
    refuse_bad_settings(s, observer_);
    std::unique_ptr<Bench> bench;
    try {
        bench = std::make_unique<Bench>(system_, s, observer_, stop);
    } catch (const std::exception& e) {
        observer_.log(QStringLiteral("[Cal] Failed: %1").arg(error_text(e)));
        throw;
    }
    return guarded(*bench, observer_, [&] {
        const double per_ramp =
            std::min(ramp_amplitudes(s.step_pct, s.ceiling_pct, 0).size(), std::size_t(40));
        ProgressClock clock(observer_, points.size() * (per_ramp + s.verify_readings));
        bench->start(QStringLiteral("of %1 point(s)").arg(points.size()), points);
        Sweep sweep;
        std::vector<RampSummary> ramps;
        NeighbourA0 neighbours(points);
        for (std::size_t i = 0; i < points.size(); ++i) {
            ramps.push_back(
                ramp_point(*bench, points[i], s, ramp_limit(s, neighbours.expected(i)), clock, sweep));
            if (const std::optional<SaturationFit> fit =
                    fit_ramp(readings_of(sweep, points[i].f_mhz), s.fit).fit)
                neighbours.fitted(i, fit->a0_pct);
            const double per_point = static_cast<double>(sweep.size()) / static_cast<double>(i + 1);
            clock.expect_more((points.size() - i - 1) * per_point + points.size() * s.verify_readings);
        }
        CalibrationResult result = fit_and_flatten(points, std::move(sweep), s, observer_, ramps);
        clock.expect_more(fitted_count(result) * s.verify_readings);
        verify(*bench, points, result, s, clock);
        finish_verified(result, s, observer_);
        return result;
    });
}

CalibrationResult Calibration::refine(const LUTPoints& points, const CalibrationResult& previous,
                                      std::stop_token stop)
{
    if (!previous.verified || previous.points.size() != points.size())
        throw std::runtime_error("refinement needs the verified run of these points");
    const CalibrationSettings& s = settings_;
    refuse_bad_settings(s, observer_);
    Bench bench(system_, s, observer_, stop);
    return guarded(bench, observer_, [&] {
        CalibrationResult result = previous;
        ProgressClock clock(observer_, fitted_count(result) * s.verify_readings);
        bench.start(QStringLiteral("of the refinement"), points);
        for (PointResult& r : result.points) {
            if (!r.fit)
                continue;
            r.fit = through_reading(*r.fit, r.ampl_after_pct, r.power_after_w.value_or(0.0));
            r.ampl_after_pct = amplitude_for_power(*r.fit, *result.target_w);
            r.power_after_w.reset();
        }
        verify(bench, points, result, s, clock);
        finish_verified(result, s, observer_);
        return result;
    });
}

CalibrationResult flatten_sweep(const LUTPoints& points, const Sweep& sweep,
                                const CalibrationSettings& settings, CalibrationObserver& observer)
{
    if (const std::optional<QString> problem = settings_problem(settings))
        throw std::invalid_argument(problem->toStdString());
    observer.log(QStringLiteral("[Cal] Fitting %1 imported reading(s) for %2 point(s).")
                     .arg(sweep.size())
                     .arg(points.size()));
    CalibrationResult result = fit_and_flatten(points, sweep, settings, observer);
    observer.log(
        QStringLiteral("[Cal] Result: target %1 (%2 of the weakest peak); flatness %3 before; not verified.")
            .arg(power_text(*result.target_w), notation::fraction_percent(settings.target_fraction),
                 notation::fraction_percent(*result.flatness_before)));
    return result;
}

QString incomplete_reason(const PointResult& p)
{
    if (!p.fit)
        return p.unfit_reason;
    if (!p.power_after_w)
        return QStringLiteral("not verified");
    return {};
}

QString incomplete_text(const CalibrationResult& result)
{
    QStringList missing;
    for (const PointResult& p : result.points)
        if (const QString why = incomplete_reason(p); !why.isEmpty())
            missing << QStringLiteral("%1 (%2)").arg(mhz_text(p.f_mhz), why);
    if (missing.isEmpty())
        return {};
    return QStringLiteral("%1 of %2 point(s) not flattened, their amplitudes kept: %3")
        .arg(missing.size())
        .arg(result.points.size())
        .arg(missing.join(QStringLiteral(", ")));
}

std::optional<QString> settings_problem(const CalibrationSettings& s)
{
    const auto given = [](double v) { return QStringLiteral(", not ") + QString::number(v, 'g', 6); };
    const auto fraction = [&](double v) { return given(100.0 * v) + QStringLiteral(" %"); };
    const FitRules& f = s.fit;
    const RampRules& r = s.ramp;
    const Rule rules[] = {
        {!s.meter_address.trimmed().isEmpty(), QStringLiteral("no meter address is given")},
        {s.wavelength_nm > 0.0 && std::isfinite(s.wavelength_nm),
         QStringLiteral("the wavelength must be more than 0 nm") + given(s.wavelength_nm)
             + QStringLiteral(" nm")},
        // A step much finer would make a ramp of tens of thousands of readings.
        {s.step_pct >= 0.01 && s.step_pct <= 100.0,
         QStringLiteral("the amplitude step must be 0.01 % to 100 %") + given(s.step_pct)
             + QStringLiteral(" %")},
        {s.ceiling_pct > 0.0 && s.ceiling_pct <= 100.0,
         QStringLiteral("the amplitude ceiling must be more than 0 % and at most 100 %")
             + given(s.ceiling_pct) + QStringLiteral(" %")},
        {!(s.ceiling_pct < s.step_pct),
         QStringLiteral("the amplitude ceiling (%1) is below one step (%2)")
             .arg(notation::percent(s.ceiling_pct), notation::percent(s.step_pct))},
        {s.settle.count() >= 0 && s.settle <= std::chrono::minutes(1),
         QStringLiteral("the settle time must be 0 to 60000 ms") + given(double(s.settle.count()))
             + QStringLiteral(" ms")},
        // Thermal heads take seconds per reading; a minute is no meter's answer.
        {s.timeouts.reply >= std::chrono::milliseconds(100) && s.timeouts.reply <= std::chrono::minutes(1),
         QStringLiteral("the meter's reply time-out must be 100 to 60000 ms")
             + given(double(s.timeouts.reply.count())) + QStringLiteral(" ms")},
        {s.target_fraction > 0.0 && s.target_fraction <= 1.0,
         QStringLiteral("the target must be more than 0 % and at most 100 % of the weakest peak")
             + fraction(s.target_fraction)},
        {s.tolerance > 0.0 && s.tolerance < 1.0,
         QStringLiteral("the tolerance must be more than 0 % and less than 100 %") + fraction(s.tolerance)},
        {s.verify_readings >= 1 && s.verify_readings <= 1000,
         QStringLiteral("the verification takes 1 to 1000 readings per point") + given(s.verify_readings)},
        {f.drop_margin > 0.0 && f.drop_margin < 1.0,
         QStringLiteral("the drop margin must be more than 0 % and less than 100 %")
             + fraction(f.drop_margin)},
        {f.min_readings >= 3, QStringLiteral("a fit needs at least 3 readings") + given(f.min_readings)},
        {f.min_peak_w >= 0.0 && std::isfinite(f.min_peak_w),
         QStringLiteral("the light threshold must be 0 W or more") + given(f.min_peak_w)
             + QStringLiteral(" W")},
        {f.max_residual > 0.0 && std::isfinite(f.max_residual),
         QStringLiteral("the largest fit residual must be more than 0 %") + fraction(f.max_residual)},
        {f.clipped_repeats >= 2,
         QStringLiteral("a clipped meter shows its top at least twice") + given(f.clipped_repeats)},
        {r.plateau_readings >= 1,
         QStringLiteral("the plateau rule needs at least 1 reading") + given(r.plateau_readings)},
        {r.noise >= 0.0 && r.noise < 1.0,
         QStringLiteral("the noise margin must be 0 % or more and less than 100 %") + fraction(r.noise)},
        {r.neighbour_margin >= 0.0 && std::isfinite(r.neighbour_margin),
         QStringLiteral(
             "the margin above the saturation drive expected from the points fitted must be 0 % or "
             "more")
             + fraction(r.neighbour_margin)},
        {r.agreement > 0.0 && r.agreement < 1.0,
         QStringLiteral("the sensor check's agreement must be more than 0 % and less than 100 %")
             + fraction(r.agreement)},
        {r.longest_settle >= s.settle,
         QStringLiteral("the sensor check's longest wait (%1 ms) is below the settle time (%2 ms)")
             .arg(r.longest_settle.count())
             .arg(s.settle.count())},
        {s.timeouts.connect.count() > 0 && s.timeouts.reply.count() > 0,
         QStringLiteral("the meter's time-outs must be more than 0 ms")},
    };
    for (const Rule& rule : rules)
        if (!rule.holds)
            return rule.problem;
    return std::nullopt;
}

QString ramp_rules_text(const CalibrationSettings& s)
{
    return QStringLiteral(
               "steps of %1 up to the ceiling of %2; a point's ramp stops at a reading %3 "
               "below its highest, after %4 readings in a row no more than %5 above its highest, "
               "or %6 above the saturation drive that its neighbours already fitted lead to expect.")
        .arg(notation::percent(s.step_pct), notation::percent(s.ceiling_pct),
             notation::fraction_percent(s.fit.drop_margin))
        .arg(s.ramp.plateau_readings)
        .arg(notation::fraction_percent(s.ramp.noise), notation::fraction_percent(s.ramp.neighbour_margin));
}

QString ramp_end_text(RampEnd end)
{
    switch (end) {
    case RampEnd::Drop:
        return QStringLiteral("a reading fell past the peak");
    case RampEnd::Plateau:
        return QStringLiteral("the readings levelled off");
    case RampEnd::Cap:
        return QStringLiteral("the cap above its neighbours' saturation drive");
    case RampEnd::Ceiling:
        break;
    }
    return QStringLiteral("the ceiling");
}

QString power_text(double watts)
{
    struct Unit {
        double scale;
        const char16_t* name;
    };
    static const Unit units[] = {{1.0, u"W"}, {1e-3, u"mW"}, {1e-6, u"\u00b5W"}, {1e-9, u"nW"}};
    if (watts == 0.0)
        return QStringLiteral("0 W");
    for (const Unit& u : units)
        if (std::fabs(watts) >= u.scale || u.scale == 1e-9)
            return QString::number(watts / u.scale, 'g', 4) + u' ' + QString::fromUtf16(u.name);
    return {};
}

} // namespace cal
