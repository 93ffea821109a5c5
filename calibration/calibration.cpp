/*
 * Turns meter readings taken at the points of a LUT into one amplitude per point, aimed at a power
 * that the fitted points can share. A run searches each point for its saturation curve, reads more
 * where the common target needs it, weighs each curve with its neighbours', chooses the amplitudes
 * and plays them again to verify. A refinement starts from such a verified result, corrects the
 * curves with the verification's readings and plays again only the points it moves. Imported
 * readings take the same fitting and choosing, without the hardware. Points, fits, searches and
 * results are matched by index throughout, while a sweep is one flat list from which a point's
 * readings are picked by frequency.
 */
#include "calibration/calibration.h"

#include "calibration/bench.h"
#include "calibration/flatten.h"
#include "calibration/neighbour_pool.h"
#include "calibration/point_search.h"
#include "common/error_text.h"
#include "common/format.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace cal {
namespace {

// Readings carry a frequency, not a point's index, so this window (1 kHz) decides whose they are.
// Two points closer than this would each take the other's readings as their own.
constexpr double kSameFrequencyMhz = 1e-3;
// The refinement leaves a point whose curve, fitted again with its
// verification, puts it within this share of the tolerance.
constexpr double kUnmoved = 0.1;

std::vector<Reading> readings_of(const Sweep& sweep, double f_mhz)
{
    // The copies keep the order in which the readings were taken. Being copies, they stay valid
    // while a caller goes on appending to the sweep.
    std::vector<Reading> r;
    std::copy_if(sweep.begin(), sweep.end(), std::back_inserter(r),
                 [&](const Reading& x) { return std::fabs(x.f_mhz - f_mhz) <= kSameFrequencyMhz; });
    return r;
}

// The power read at this amplitude, the first one when it was read more than once. The small
// margin absorbs rounding in amplitudes that were computed as multiples of a step.
std::optional<double> reading_at(const std::vector<Reading>& ramp, double ampl)
{
    for (const Reading& r : ramp)
        if (std::fabs(r.ampl_pct - ampl) < 1e-9)
            return r.power_w;
    return std::nullopt;
}

// The console line of one point's own fit. It is written before the neighbours weigh in, so the
// peak and A0 shown can differ from those of the curve that finally sets the amplitude.
QString fit_line(const PointResult& p)
{
    if (!p.fit)
        return QStringLiteral("[Cal] %1 not fitted: %2; amplitude kept at %3%.")
            .arg(mhz_text(p.f_mhz), p.unfit_reason, notation::fixed(p.ampl_before_pct, 2));
    return QStringLiteral("[Cal] %1 fit: peak %2, A0=%3%, residual %4.")
        .arg(mhz_text(p.f_mhz), power_text(p.fit->g_w), notation::fixed(p.fit->a0_pct, 2),
             notation::fraction_percent(p.fit->residual));
}

// Collects one power field, chosen by member pointer, over the fitted points that have it. Points
// without it are skipped, so the list can be shorter than `points` and its indices no longer match
// them.
std::vector<double> powers(const std::vector<PointResult>& points, std::optional<double> PointResult::*which)
{
    std::vector<double> p;
    for (const PointResult& r : points)
        if (r.fit && r.*which)
            p.push_back(*(r.*which));
    return p;
}

// Why an unfit point's ramp stopped where it did, when the cap stopped it:
// the operator then knows the peak may lie above it.
QString unfit_reason(const FitOutcome& outcome, const std::optional<PointSearch>& ramp)
{
    // The other ends add nothing to the reason. An imported sweep has no search behind it, so its
    // reason is the fit's alone.
    if (!ramp || ramp->end != RampEnd::Cap)
        return outcome.unfit_reason;
    return QStringLiteral("%1: the ramp stopped at %2")
        .arg(outcome.unfit_reason, ramp_end_text(RampEnd::Cap));
}

// Every point's curve known from its own readings (in `sweeps`) and its
// neighbours' together (`neighbour_pool.h`), before the amplitudes are
// chosen. A point marked `own_only` keeps its curve and predicts nothing.
std::vector<std::optional<SaturationFit>>
pool_curves(const LUTPoints& points, const std::vector<std::optional<SaturationFit>>& fits,
            const std::vector<bool>& own_only, const std::vector<const Sweep*>& sweeps,
            const NoiseEstimate& noise, CalibrationObserver& observer)
{
    std::vector<OwnCurve> own;
    // Each curve goes in with the amplitudes at which its point was read, gathered from all the
    // given sweeps. A refinement passes its verifications as a second sweep, so that they count as
    // readings of the point too.
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::vector<double> ampl;
        for (const Sweep* sweep : sweeps)
            for (const Reading& r : readings_of(*sweep, points[i].f_mhz))
                ampl.push_back(r.ampl_pct);
        own.push_back({points[i].f_mhz, fits[i], std::move(ampl), own_only[i]});
    }
    const PooledCurves pooled = pool_with_neighbours(own, noise.relative());
    QStringList apart;
    // A curve that disagrees with its neighbours' is named on the console, since it may point at a
    // fault of the device or of the readings at that frequency.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (pooled.apart[i])
            apart << mhz_text(points[i].f_mhz);
    observer.log(QStringLiteral("[Cal] Curves weighed with their neighbours': %1 of %2 point(s)%3.")
                     .arg(std::count(pooled.pooled.begin(), pooled.pooled.end(), true))
                     .arg(points.size())
                     .arg(apart.isEmpty()
                              ? QString()
                              : QStringLiteral("; apart from them: ") + apart.join(QStringLiteral(", "))));
    return pooled.fits;
}

// The noise of the readings of a result's fitted points, about the curves
// of their own readings.
NoiseEstimate result_noise(const CalibrationResult& result, const CalibrationSettings& s)
{
    // The estimate starts from the noise of the settings and learns from each fitted point. The
    // point's own curve is preferred, because `fit` may by now be the one weighed with the
    // neighbours', and the shift between the two would be counted as noise.
    NoiseEstimate noise(s.ramp.noise);
    for (const PointResult& p : result.points)
        if (const std::optional<SaturationFit>& own = p.own_fit ? p.own_fit : p.fit)
            noise.add(*own, readings_of(result.sweep, p.f_mhz));
    return noise;
}

// How a run measured a point: its readings and their fit.
struct Measured {
    PointSearch search;
    FitOutcome outcome;
};

// Fits every point's readings (or takes the run's fits), names the unfit
// ones, weighs each curve with its neighbours' (one that lies apart from
// theirs keeps its own) and chooses the amplitudes.
CalibrationResult fit_and_flatten(const LUTPoints& points, Sweep sweep, const CalibrationSettings& settings,
                                  CalibrationObserver& observer, const std::vector<Measured>& measured = {})
{
    CalibrationResult result;
    std::vector<std::optional<SaturationFit>> fits;
    // `measured` is empty for imported readings, and each point is then fitted here. After a run
    // it holds one entry per point, and its fit is taken as it stands.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const LUTPoint& p = points[i];
        const std::vector<Reading> ramp = readings_of(sweep, p.f_mhz);
        const std::optional<PointSearch> how =
            i < measured.size() ? std::optional(measured[i].search) : std::nullopt;
        PointResult r;
        r.f_mhz = p.f_mhz;
        // Both amplitudes start at the present one, so a point that gets no curve ends up
        // unchanged without further care.
        r.ampl_before_pct = r.ampl_after_pct = p.ampl_pct;
        if (how) {
            r.ramp_end = how->end;
            r.ramp_top_pct = how->top_pct;
            r.readings = how->readings;
            r.ramped = how->ramped;
            r.prediction_missed = how->prediction_missed;
        }
        if (ramp.empty()) {
            r.unfit_reason = QStringLiteral("no readings");
        } else {
            const FitOutcome outcome = how ? measured[i].outcome : fit_readings(ramp, settings.fit);
            r.fit = outcome.fit;
            if (!r.fit)
                r.unfit_reason = unfit_reason(outcome, how);
        }
        // A real reading at the old amplitude is better than the curve's value there, which only
        // stands in when the search never played that amplitude.
        if (r.fit)
            r.power_before_w = reading_at(ramp, p.ampl_pct).value_or(saturation_power(*r.fit, p.ampl_pct));
        observer.log(fit_line(r));
        fits.push_back(r.fit);
        result.points.push_back(r);
    }
    // The sweep is moved only after the loop above has read it; from here on the readings are
    // found in the result.
    result.sweep = std::move(sweep);
    // The noise must be taken before the curves are pooled: `own_fit` is still empty here, and
    // `fit` is still the curve of the point's own readings.
    const NoiseEstimate noise = result_noise(result, settings);
    fits =
        pool_curves(points, fits, std::vector<bool>(points.size(), false), {&result.sweep}, noise, observer);
    // The own curve is kept beside the pooled one because a later refinement measures the noise
    // about it.
    for (std::size_t i = 0; i < fits.size(); ++i) {
        result.points[i].own_fit = result.points[i].fit;
        result.points[i].fit = fits[i];
    }
    // The target follows from the pooled curves, so pooling has to come first. Without a target no
    // amplitude can be chosen, and the whole pass fails instead of returning the old amplitudes as
    // a result.
    result.target_w = flatten_target(fits, settings.target_fraction);
    if (!result.target_w)
        throw std::runtime_error("no frequency could be fitted");
    for (PointResult& r : result.points) {
        if (!r.fit)
            continue;
        // The amplitude is held at the ceiling, while the unlimited one is worked out again only
        // to tell the operator. With a ceiling of 80 % and a need of 92 %, the point gets 80 % and
        // stays below the target.
        r.ampl_after_pct = amplitude_within_ceiling(*r.fit, *result.target_w, settings);
        if (const double needed = amplitude_for_power(*r.fit, *result.target_w);
            needed > settings.ceiling_pct)
            observer.log(QStringLiteral("[Cal] %1: the target needs %2, above the ceiling of %3: held at the "
                                        "ceiling.")
                             .arg(mhz_text(r.f_mhz), notation::percent(needed),
                                  notation::percent(settings.ceiling_pct)));
    }
    // The powers before come from the readings or from the points' own curves, both set before the
    // pooling.
    result.flatness_before = flatness(powers(result.points, &PointResult::power_before_w));
    return result;
}

// Closes a run or a refinement: sums up the verified powers, then logs the result. The target, the
// flatness before and at least one verified power must be there, as their values are read without
// a check.
void finish_verified(CalibrationResult& result, const CalibrationSettings& settings,
                     CalibrationObserver& observer)
{
    const std::vector<double> after = powers(result.points, &PointResult::power_after_w);
    result.verified = true;
    result.flatness_after = flatness(after);
    result.worst_deviation = worst_deviation(after, *result.target_w);
    result.within_tolerance = *result.worst_deviation <= settings.tolerance;
    // Complete and within tolerance are separate answers. The worst deviation covers verified
    // points only, so a result can be within tolerance while a point that was never fitted keeps
    // it incomplete.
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
    observer.log(QStringLiteral("[Cal] Readings: %1.").arg(readings_text(result)));
    if (const QString incomplete = incomplete_text(result); !incomplete.isEmpty())
        observer.log(QStringLiteral("[Cal] Incomplete: %1.").arg(incomplete));
}

// Readings averaged per point when verifying: as few as keep three standard
// errors of their mean within the tolerance, at most the settings' number.
int verification_readings(const CalibrationSettings& s, double noise)
{
    // The error of a mean falls with the square root of the number of readings. With a noise of 1
    // % and a tolerance of 2 %, 3 * 0.01 / 0.02 = 1.5, squared 2.25, so 3 readings. No noise gives
    // 0, raised to 1. The clamp relies on `verify_readings` being at least 1, which the settings
    // check ensures.
    const double needed = std::ceil(std::pow(3.0 * noise / s.tolerance, 2));
    return static_cast<int>(std::clamp(needed, 1.0, static_cast<double>(s.verify_readings)));
}

// Plays the chosen points (every fitted one when none is chosen) at their new
// amplitude and reads their power, kept beside the sweep.
void verify(Bench& bench, const LUTPoints& points, CalibrationResult& result, int readings,
            ProgressClock& clock, const std::vector<bool>& chosen = {})
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        PointResult& r = result.points[i];
        // An empty `chosen` means every fitted point, which is not the same as a list of false
        // flags, for which nothing is played.
        if (!r.fit || (!chosen.empty() && !chosen[i]))
            continue;
        double sum = 0.0;
        for (int k = 0; k < readings; ++k) {
            // Only the first reading of a point asks for the phase resync; the repeats keep the
            // tone as it is.
            const double power = bench.read_at(points[i], r.ampl_after_pct, k == 0);
            // These readings stay out of the sweep, which holds the readings the curves were
            // fitted to. Those of an earlier verification are kept, and the new ones are added
            // after them.
            result.verifications.push_back(
                Reading{points[i].f_mhz, r.ampl_after_pct, power, clock.seconds()});
            sum += power;
            clock.reading_done();
        }
        // The mean replaces any earlier one. `readings` must be at least 1, as
        // `verification_readings` guarantees.
        r.power_after_w = sum / readings;
        r.readings += readings;
    }
    // One clear after the last point is enough, since each point's tone replaces the one before.
    // When a reading throws, the guard around the pass clears the tone instead.
    bench.clear_tone();
}

// Only fitted points are verified, so this count scales the estimates of the readings to come.
int fitted_count(const CalibrationResult& r)
{
    return static_cast<int>(std::count_if(r.points.begin(), r.points.end(),
                                          [](const PointResult& p) { return p.fit.has_value(); }));
}

// Whether each point's neighbours will weigh in on its curve: its readings
// alone need to know it less well.
std::vector<bool> neighbours_help(const LUTPoints& points,
                                  const std::vector<std::optional<SaturationFit>>& fits)
{
    std::vector<double> f;
    std::vector<bool> fitted;
    for (std::size_t i = 0; i < points.size(); ++i) {
        f.push_back(points[i].f_mhz);
        fitted.push_back(fits[i].has_value());
    }
    // Only the frequencies and which points have a curve matter here, not how good the curves are.
    return predictable(f, fitted);
}

// The points whose power at the target, now that it is known, the search
// did not know well enough (their readings aimed at another target) read
// there until they do.
void top_up(Bench& bench, const LUTPoints& points, const CalibrationSettings& s,
            std::vector<Measured>& measured, const NoiseEstimate& noise, ProgressClock& clock, Sweep& sweep)
{
    std::vector<std::optional<SaturationFit>> fits;
    for (const Measured& m : measured)
        fits.push_back(m.outcome.fit);
    // The target is worked out once, from the curves as the search left them, so every point is
    // topped up for the same power. The final target is computed afresh later, from the pooled
    // curves.
    const std::optional<double> target = flatten_target(fits, s.target_fraction);
    // With no target there is nothing to aim at. The pass still fails, but later, in
    // `fit_and_flatten`, after each point's reason has been logged.
    if (!target)
        return;
    const std::vector<bool> helped = neighbours_help(points, fits);
    for (std::size_t i = 0; i < points.size(); ++i) {
        PointSearch& search = measured[i].search;
        const TopUpOutcome topped =
            top_up_point(bench, points[i], s, run_top_up(s, *target, helped[i]),
                         readings_of(sweep, points[i].f_mhz), noise, measured[i].outcome, clock, sweep);
        // The search's count grows with the top-up, because `fit_and_flatten` copies it into the
        // point's result.
        search.readings += topped.taken;
        // A point whose search stopped for the top-up ends as the top-up does.
        if (search.end == RampEnd::Known || search.end == RampEnd::MostReadings)
            search.end = topped.known ? RampEnd::Known : RampEnd::MostReadings;
    }
}

// A curve moved through the mean power at the point's chosen amplitude:
// its verification, and as many readings more there as know that mean
// within the refinement's share of the tolerance (at most the
// refinement's readings more). Returns the readings it took.
int through_chosen_amplitude(Bench& bench, const LUTPoint& p, PointResult& r, const CalibrationSettings& s,
                             const NoiseEstimate& noise, int verification_readings, double target_w,
                             ProgressClock& clock, Sweep& sweep)
{
    // The same square law as for the verification, with a smaller allowed error. If the share of
    // the tolerance comes to 0.4 % and the noise is 1 %, (0.01 / 0.004) squared is 6.25, so 7
    // readings. The lower bound is the readings already taken, and it must not exceed `most.most`,
    // or the clamp is undefined.
    const TopUp most = refinement_top_up(s, target_w, verification_readings);
    const double needed = std::ceil(std::pow(noise.relative() / (most.share * s.tolerance), 2));
    const int readings = static_cast<int>(
        std::clamp(needed, static_cast<double>(verification_readings), static_cast<double>(most.most)));
    // The verification's mean is turned back into a sum so that old and new readings weigh the
    // same. Three readings with a mean of 2.0 W and one more of 2.4 W give 8.4 / 4 = 2.1 W.
    double sum = *r.power_after_w * verification_readings;
    for (int k = verification_readings; k < readings; ++k) {
        const Reading x{p.f_mhz, r.ampl_after_pct,
                        bench.read_at(p, r.ampl_after_pct, k == verification_readings), clock.seconds()};
        // The extra readings go to the sweep, not to the verifications. The pooling after a
        // refinement looks at both lists, so they still count for the point.
        sweep.push_back(x);
        clock.reading_done();
        sum += x.power_w;
    }
    // The tone is cleared only if this function played one.
    if (readings > verification_readings)
        bench.clear_tone();
    r.fit = through_reading(*r.fit, r.ampl_after_pct, sum / readings);
    // Only the new readings are returned; the verification's were added to the point's count when
    // they were taken.
    return readings - verification_readings;
}

// A point's curve after its verification. When the verification agrees
// with the curve the run fitted (within three standard errors of the two
// together), the curve fitted again with every reading the point took (the
// verification's too), read at the target until it knows the power there
// within the refinement's share of the tolerance; else (the device strays
// from the model there, or a reading strays by chance) its curve moved
// through the power read at its amplitude (`through_chosen_amplitude`).
struct Refined {
    int taken = 0;               // readings
    bool through_chosen = false; // moved through the power at its amplitude, not fitted again
};
Refined refine_curve(Bench& bench, const LUTPoint& p, PointResult& r, const CalibrationSettings& s,
                     const NoiseEstimate& noise, int verification_readings, double target_w,
                     ProgressClock& clock, Sweep& sweep, const Sweep& verified_readings)
{
    // At first only the sweep's readings, because the curve's error below must describe the curve
    // before the verification is mixed in.
    std::vector<Reading> all = readings_of(sweep, p.f_mhz);
    std::vector<double> curve_amplitudes;
    for (const Reading& x : all)
        curve_amplitudes.push_back(x.ampl_pct);
    const double curve_error = power_spread(*r.fit, curve_spread(*r.fit, curve_amplitudes), r.ampl_after_pct);
    // The relative gap between the power read and the power the curve predicts: 1.03 W where the
    // curve says 1.00 W gives 0.03.
    const double off = *r.power_after_w / saturation_power(*r.fit, r.ampl_after_pct) - 1.0;
    // The errors of the mean and of the curve, both in units of the noise, add as squares. With a
    // noise of 1 %, 4 readings and a curve error of 0.5, this is 0.01 * sqrt(0.25 + 0.25), about
    // 0.71 %. A gap of up to about 2.1 % then counts as agreement.
    const double apart =
        noise.relative()
        * std::sqrt(1.0 / static_cast<double>(verification_readings) + curve_error * curve_error);
    const std::vector<Reading> verifications = readings_of(verified_readings, p.f_mhz);
    all.insert(all.end(), verifications.begin(), verifications.end());
    if (std::fabs(off) <= 3.0 * apart) {
        // If this fit fails, or no curve is left after the top-up, control falls through to the
        // last return, which needs no new fit: it only shifts the curve the point already has.
        FitOutcome again = fit_readings(all, s.fit);
        if (again.fit) {
            const TopUpOutcome topped =
                top_up_point(bench, p, s, refinement_top_up(s, target_w, static_cast<int>(all.size())), all,
                             noise, again, clock, sweep);
            if (again.fit) {
                r.fit = again.fit;
                return {topped.taken, false};
            }
        }
    }
    // The flag makes the pooling leave this curve alone: neighbours' curves must not pull it off
    // the power just measured, nor be predicted from a point that strays from the model.
    return {through_chosen_amplitude(bench, p, r, s, noise, verification_readings, target_w, clock, sweep),
            true};
}

// A condition on a setting, with what the operator is told when it fails.
struct Rule {
    bool holds;
    QString problem;
};

} // namespace

// One amplitude per point, in the points' order. A point without a curve gives its old amplitude,
// so the list can be applied as a whole.
std::vector<double> CalibrationResult::amplitudes() const
{
    std::vector<double> a;
    for (const PointResult& p : points)
        a.push_back(p.ampl_after_pct);
    return a;
}

bool CalibrationResult::changes_points() const
{
    // The exact comparison works because a kept amplitude is a plain copy of the old one. Any
    // newly computed amplitude that differs at all, however little, counts as a change.
    return std::any_of(points.begin(), points.end(),
                       [](const PointResult& p) { return p.ampl_after_pct != p.ampl_before_pct; });
}

// Nothing is checked or played here. Each pass checks the settings itself and makes its own
// `Bench`.
Calibration::Calibration(vexa::VexaSystem system, CalibrationSettings settings, CalibrationObserver& observer)
    : system_(std::move(system))
    , settings_(std::move(settings))
    , observer_(observer)
{
}

CalibrationResult Calibration::run(const LUTPoints& points, std::stop_token stop)
{
    const CalibrationSettings& s = settings_;
    // A bad setting must stop the pass before the hardware is touched; later divisions and clamps
    // also rely on these checks.
    refuse_bad_settings(s, observer_);
    std::unique_ptr<Bench> bench;
    try {
        // The bench is made outside the guard, because the guard needs one to clear the tone and
        // restore the amplifier. A failure here therefore gets its own line, which does not claim
        // that a tone was cleared.
        bench = std::make_unique<Bench>(system_, s, observer_, stop);
    } catch (const std::exception& e) {
        observer_.log(QStringLiteral("[Cal] Failed: %1").arg(error_text(e)));
        throw;
    }
    return guarded(*bench, observer_, [&] {
        // A first guess until real counts are known: 10 points with at least 5 readings each give
        // 10 * 7 = 70. The clock also starts here, so the time reported includes opening the meter
        // and checking its sensor.
        ProgressClock clock(observer_, points.size() * (s.fit.min_readings + 2.0));
        bench->start(QStringLiteral("of %1 point(s)").arg(points.size()), points);
        std::vector<Measured> measured(points.size());
        Sweep sweep;
        Neighbours neighbours(points);
        NoiseEstimate noise(s.ramp.noise);
        std::size_t done = 0;
        // The order comes from `Neighbours`, not from the LUT, while results are stored under the
        // point's own index. The order matters: what is expected of a point rests on the points
        // fitted before it.
        for (const std::size_t i : neighbours.by_frequency()) {
            // The noise goes in by address, so each search sees the estimate as the points already
            // done have left it.
            const SearchContext context{neighbours.predicted(i), neighbours.expected_a0(i),
                                        neighbours.weakest_g(), &noise};
            measured[i].search = search_point(*bench, points[i], s, context, observer_, clock, sweep);
            const std::vector<Reading> mine = readings_of(sweep, points[i].f_mhz);
            measured[i].outcome = fit_point(mine, s.fit, &noise);
            // Only a fitted point teaches the neighbours and the noise. Its own readings join the
            // noise after its fit, so they do not affect the estimate that fit was given.
            if (const std::optional<SaturationFit>& fit = measured[i].outcome.fit) {
                neighbours.fitted(i, *fit, measured[i].search.prediction_missed);
                noise.add(*fit, mine);
            }
            ++done;
            // The mean so far is taken for each point left, plus one verification reading for
            // every point. After 4 of 10 points and 40 readings, that is 6 * 10 + 10 = 70 to come.
            const double per_point = static_cast<double>(sweep.size()) / static_cast<double>(done);
            clock.expect_more((points.size() - done) * per_point + points.size());
        }
        // The top-up must come before the fitting and flattening, which take over the fits in
        // `measured` and empty the local sweep.
        top_up(*bench, points, s, measured, noise, clock, sweep);
        CalibrationResult result = fit_and_flatten(points, std::move(sweep), s, observer_, measured);
        const int readings = verification_readings(s, noise.relative());
        clock.expect_more(fitted_count(result) * readings);
        verify(*bench, points, result, readings, clock);
        // The bench's count includes the sensor check, so it can exceed the sum of the points' own
        // counts.
        result.readings = bench->readings();
        result.seconds = clock.seconds();
        finish_verified(result, s, observer_);
        return result;
    });
}

CalibrationResult Calibration::refine(const LUTPoints& points, const CalibrationResult& previous,
                                      std::stop_token stop)
{
    // Only the number of points is compared. The caller must pass the same points in the same
    // order, as everything below matches them with the earlier result by index.
    if (!previous.verified || previous.points.size() != points.size())
        throw std::runtime_error("refinement needs the verified run of these points");
    const CalibrationSettings& s = settings_;
    refuse_bad_settings(s, observer_);
    Bench bench(system_, s, observer_, stop);
    return guarded(bench, observer_, [&] {
        // All work is done on a copy, so a cancelled or failed refinement leaves the earlier
        // result as it was.
        CalibrationResult result = previous;
        // Noise and the number of readings are fixed from the earlier run, so every point is
        // judged by the same measure.
        const NoiseEstimate noise = result_noise(previous, s);
        const int readings = verification_readings(s, noise.relative());
        ProgressClock clock(observer_, fitted_count(result) * (readings + 1.0));
        bench.start(QStringLiteral("of the refinement"), points);
        std::vector<bool> own_only(points.size(), false);
        for (std::size_t i = 0; i < points.size(); ++i) {
            PointResult& r = result.points[i];
            if (!r.fit || !r.power_after_w)
                continue;
            // The target stays that of the earlier run. A new one would shift every point and make
            // the verification's readings useless as a check of where each point stands.
            const Refined refined = refine_curve(bench, points[i], r, s, noise, readings, *result.target_w,
                                                 clock, result.sweep, result.verifications);
            r.readings += refined.taken;
            own_only[i] = refined.through_chosen;
            // The refined curve becomes the point's own before the neighbours weigh in, so the
            // pooling below starts from it.
            r.own_fit = r.fit;
            clock.expect_more((points.size() - i - 1) * (readings + 1.0));
        }
        std::vector<std::optional<SaturationFit>> fits;
        // Points without a curve keep their place in the list, which must line up with `points`
        // and `own_only`.
        for (const PointResult& r : result.points)
            fits.push_back(r.own_fit);
        fits = pool_curves(points, fits, own_only, {&result.sweep, &result.verifications}, noise, observer_);
        std::vector<bool> chosen(points.size(), false);
        for (std::size_t i = 0; i < points.size(); ++i) {
            PointResult& r = result.points[i];
            if (!r.fit || !r.power_after_w)
                continue;
            // From here the pooled curve decides. With a tolerance of 2 % the limit for staying is
            // 0.2 %: a point predicted 0.15 % off keeps its amplitude and its verified power.
            r.fit = fits[i];
            // A point the verification and its curve together put within a
            // tenth of the tolerance stays where it is.
            if (std::fabs(saturation_power(*r.fit, r.ampl_after_pct) / *result.target_w - 1.0)
                <= kUnmoved * s.tolerance)
                continue;
            chosen[i] = true;
            r.ampl_after_pct = amplitude_within_ceiling(*r.fit, *result.target_w, s);
            // The old mean belongs to the old amplitude. It is dropped so that it cannot pass for
            // a verification of the new one.
            r.power_after_w.reset();
        }
        // `chosen` has a flag for every point, so when none has to move nothing is played and the
        // earlier powers stand.
        verify(bench, points, result, readings, clock, chosen);
        // The result is a copy of the earlier one, so readings and seconds add up over the run and
        // its refinements.
        result.readings += bench.readings();
        result.seconds += clock.seconds();
        observer_.log(QStringLiteral("[Cal] Refined %1 of %2 point(s), those more than %3 from the target.")
                          .arg(std::count(chosen.begin(), chosen.end(), true))
                          .arg(points.size())
                          .arg(notation::fraction_percent(kUnmoved * s.tolerance)));
        finish_verified(result, s, observer_);
        return result;
    });
}

CalibrationResult flatten_sweep(const LUTPoints& points, const Sweep& sweep,
                                const CalibrationSettings& settings, CalibrationObserver& observer)
{
    // No pass is running here, so a bad setting is only thrown, without the console line that
    // `refuse_bad_settings` writes.
    if (const std::optional<QString> problem = settings_problem(settings))
        throw std::invalid_argument(problem->toStdString());
    observer.log(QStringLiteral("[Cal] Fitting %1 imported reading(s) for %2 point(s).")
                     .arg(sweep.size())
                     .arg(points.size()));
    // The sweep is passed by value and so copied; the caller's readings stay as they are. No
    // searches are handed over, which makes every point be fitted from its readings alone.
    CalibrationResult result = fit_and_flatten(points, sweep, settings, observer);
    observer.log(
        QStringLiteral("[Cal] Result: target %1 (%2 of the weakest peak); flatness %3 before; not verified.")
            .arg(power_text(*result.target_w), notation::fraction_percent(settings.target_fraction),
                 notation::fraction_percent(*result.flatness_before)));
    return result;
}

// An empty text means that the point is fitted and verified. Callers test for just that, so a
// point without a curve must always carry a reason, or it would count as complete.
QString incomplete_reason(const PointResult& p)
{
    if (!p.fit)
        return p.unfit_reason;
    if (!p.power_after_w)
        return QStringLiteral("not verified");
    return {};
}

QString readings_text(const CalibrationResult& result)
{
    // At least 1, so that a result without points does not divide by zero. For 47 readings of 5
    // points the text says 9.4 per point.
    const std::size_t n = std::max<std::size_t>(result.points.size(), 1);
    return QStringLiteral("%1 meter reading(s), %2 per point, in %3 s")
        .arg(result.readings)
        .arg(notation::fixed(static_cast<double>(result.readings) / static_cast<double>(n), 1),
             notation::fixed(result.seconds, 1));
}

QString sweep_comment(const CalibrationResult& result)
{
    // A count of zero meter readings is what marks a result as imported.
    if (result.readings == 0)
        return QStringLiteral("%1 point(s), imported").arg(result.points.size());
    return QStringLiteral("%1 point(s): %2; below the readings of the curves (%3), not the verification's "
                          "(%4) nor the sensor check's")
        .arg(result.points.size())
        .arg(readings_text(result))
        .arg(result.sweep.size())
        .arg(result.verifications.size());
}

QString incomplete_text(const CalibrationResult& result)
{
    // Uses the same test as the `complete` flag, so the text is empty exactly when every point is
    // done.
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
    // Adds the refused value to the message. Fractions are shown as percentages: a tolerance of
    // 1.5 reads "not 150 %".
    const auto given = [](double v) { return QStringLiteral(", not ") + QString::number(v, 'g', 6); };
    const auto fraction = [&](double v) { return given(100.0 * v) + QStringLiteral(" %"); };
    const FitRules& f = s.fit;
    const RampRules& r = s.ramp;
    // The conditions say what must hold, not what is wrong, so a NaN fails its range test and is
    // refused. Ranges without an upper end also ask for a finite value. The ceiling's test against
    // the step is negated and would let a NaN through, but the ceiling's own range comes earlier
    // in the list.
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
    // The first broken rule is the one reported, so the order of the list decides which message
    // the operator sees. All conditions and texts have been evaluated by now, and must therefore
    // cope with bad values.
    for (const Rule& rule : rules)
        if (!rule.holds)
            return rule.problem;
    return std::nullopt;
}

QString ramp_rules_text(const CalibrationSettings& s)
{
    // `arg` fills the lowest numbers first, wherever they stand in the sentence. The values below
    // must follow the numbers, not the reading order: %7 and %8 come early in the text but are
    // given last.
    return QStringLiteral(
               "steps of %1 up to the ceiling of %2; a point reads where the curve its neighbours "
               "predict tells most, until the amplitude for the target is known; the first point, and "
               "one whose readings miss that prediction by more than %7, ramps up %8 steps at a time, "
               "one at a time once its readings level off; a point's readings stop at a reading %3 "
               "below its highest, after %4 readings in a row no more than %5 above its highest, or "
               "%6 above the saturation drive that its neighbours already fitted lead to expect.")
        .arg(notation::percent(s.step_pct), notation::percent(s.ceiling_pct),
             notation::fraction_percent(s.fit.drop_margin))
        .arg(s.ramp.plateau_readings)
        .arg(notation::fraction_percent(s.ramp.noise), notation::fraction_percent(s.ramp.neighbour_margin),
             notation::fraction_percent(prediction_miss()))
        .arg(coarse_steps());
}

QString ramp_end_text(RampEnd end)
{
    // There is no default, so a compiler can warn when a new end is added without a text.
    switch (end) {
    case RampEnd::Drop:
        return QStringLiteral("a reading fell past the peak");
    case RampEnd::Plateau:
        return QStringLiteral("the readings levelled off");
    case RampEnd::Cap:
        return QStringLiteral("the cap above its neighbours' saturation drive");
    case RampEnd::Known:
        return QStringLiteral("the amplitude for the target known");
    case RampEnd::MostReadings:
        return QStringLiteral("the most readings a point takes");
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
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
    // Largest unit first: the first one not above the value is used, so 0.0123 W becomes "12.3
    // mW". The sign is ignored when choosing. The last unit takes whatever is smaller still, as in
    // "0.005 nW".
    static const Unit units[] = {{1.0, u"W"}, {1e-3, u"mW"}, {1e-6, u"\u00b5W"}, {1e-9, u"nW"}};
    // Zero is below every unit and would otherwise be shown in nW.
    if (watts == 0.0)
        return QStringLiteral("0 W");
    // The unit is chosen before rounding to four digits, so 0.99996 W is shown as "1000 mW".
    for (const Unit& u : units)
        if (std::fabs(watts) >= u.scale || u.scale == 1e-9)
            return QString::number(watts / u.scale, 'g', 4) + u' ' + QString::fromUtf16(u.name);
    return {};
}

} // namespace cal
