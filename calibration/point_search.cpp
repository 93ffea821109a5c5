#include "calibration/point_search.h"

#include "calibration/flatten.h"
#include "calibration/neighbour_pool.h"
#include "common/format.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace cal {
namespace {

// The first readings of a predicted point, as shares of the A0 predicted for
// it: from the middle of the rise to the peak, where g and A0 show apart.
constexpr double kPlanned[] = {0.5, 0.7, 0.85, 0.95};
// The shares of the fit's A0 that a further reading may take: never the
// peak itself, so that a curve fitted a little high stays below it.
constexpr double kCandidates[] = {0.5, 0.6, 0.7, 0.8, 0.9, 0.95};
// A reading this far from the power predicted for it misses the prediction:
// more than the smooth drift between neighbours and the meter's noise explain.
constexpr double kMiss = 0.2;
// While the target is not known, a point's readings stop once the fit knows
// the power at the amplitudes for the targets it may get within this share
// of the tolerance (one standard error); once the target is known, the
// points read at its amplitude until the power there is known within the
// smaller share, leaving the rest of the tolerance to the verification's
// noise and the refinement.
constexpr double kKnownShare = 0.4;
constexpr double kTargetShare = 0.22;
// The refinement reads a point at the target until its power there is known
// within this share of the tolerance (one standard error), taking at most
// this many times a point's most readings more: at 1 % noise, about
// thirty readings know the power within a sixth of the tolerance.
constexpr double kRefinedShare = 0.1;
constexpr int kRefinedMoreReadings = 2;
// A point takes at most this many readings more than a fit's fewest for its
// curve, known or not; one whose neighbours cannot weigh in on its curve
// (the band's two end points on each side) this many more at the target:
// at 1 % noise they were the worst points of a run as often as not.
constexpr int kMostReadingsAbove = 3;
constexpr int kUnhelpedMoreReadings = 2;
// The coarse ramp's step, in steps of the settings.
constexpr int kCoarseSteps = 4;
// Predictions look this many points away for neighbours that are no outliers.
constexpr std::ptrdiff_t kSmoothReach = 3;
// The prior noise counts as if seen on this many degrees of freedom.
constexpr double kPriorDegrees = 4.0;
// Readings that pass the peak by this share show the curve's fall; readings
// that stop short of it show only its bend, which a line or a clipped meter
// can fake, and must follow the curve within this many times the noise.
constexpr double kPassedPeak = 0.02;
constexpr double kOffCurve = 3.0;

std::vector<double> amplitudes_of(const std::vector<Reading>& readings)
{
    std::vector<double> a;
    for (const Reading& r : readings)
        a.push_back(r.ampl_pct);
    return a;
}

// The A0 that puts a reading on a curve of peak g (nothing when the reading
// is at or above g, or dark).
std::optional<double> a0_through(double g, double ampl_pct, double power_w)
{
    if (!(power_w > 0.0) || !(power_w < g) || !(ampl_pct > 0.0))
        return std::nullopt;
    return std::numbers::pi / 2.0 * ampl_pct / std::asin(std::sqrt(power_w / g));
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

    // The last reading was a new highest (or none came yet).
    bool rising() const { return since_higher_ == 0; }

private:
    const CalibrationSettings& s_;
    double highest_ = -INFINITY;
    int since_higher_ = 0;
};

// One point's readings as they come, and the rules that end them.
class Search {
public:
    Search(Bench& bench, const LUTPoint& p, const CalibrationSettings& s, const SearchContext& context,
           CalibrationObserver& observer, ProgressClock& clock, Sweep& sweep)
        : bench_(bench)
        , p_(p)
        , s_(s)
        , context_(context)
        , observer_(observer)
        , clock_(clock)
        , sweep_(sweep)
        , limit_(ramp_limit(s, context.expected_a0))
    {
    }

    PointSearch run()
    {
        if (!(context_.predicted && follow_prediction()) && ramp())
            place_until_known(std::nullopt);
        bench_.clear_tone();
        result_.readings = static_cast<int>(mine_.size());
        return result_;
    }

private:
    double read(double ampl)
    {
        const double power = bench_.read_at(p_, ampl, mine_.empty());
        const Reading r{p_.f_mhz, ampl, power, clock_.seconds()};
        sweep_.push_back(r);
        mine_.push_back(r);
        clock_.reading_done();
        result_.top_pct = std::max(result_.top_pct, ampl);
        return power;
    }

    std::optional<SaturationFit> own_fit() const { return fit_point(mine_, s_.fit, context_.noise).fit; }

    double noise(const std::optional<SaturationFit>& fit) const
    {
        return context_.noise ? context_.noise->relative(fit, mine_) : s_.ramp.noise;
    }

    bool known(const std::optional<SaturationFit>& fit) const
    {
        if (!fit || static_cast<int>(mine_.size()) < s_.fit.min_readings)
            return false;
        return target_spread(*fit, amplitudes_of(mine_), s_.target_fraction, context_.weakest_g) * noise(fit)
               <= kKnownShare * s_.tolerance;
    }

    bool fitted(const std::optional<SaturationFit>& fit) const
    {
        return fit && static_cast<int>(mine_.size()) >= s_.fit.min_readings;
    }

    bool most_readings_taken() const { return static_cast<int>(mine_.size()) >= most_readings(s_.fit); }

    // The highest reading shown again and again: a meter that clips, whose
    // readings cannot show the curve's peak.
    bool stuck() const
    {
        const auto top = std::max_element(mine_.begin(), mine_.end(), [](const Reading& x, const Reading& y) {
            return x.power_w < y.power_w;
        });
        return top != mine_.end() && std::count_if(mine_.begin(), mine_.end(), [&](const Reading& r) {
                                         return r.power_w == top->power_w;
                                     }) >= s_.fit.clipped_repeats;
    }

    // Readings where they tell most, until the amplitude for the target is
    // known or the point has taken its most readings. Without a curve to
    // place them on (neither its own fit nor a guide) it stops. A point
    // that follows its neighbours' prediction stops at its first trusted
    // fit: the slope of its curve needs little precision, the power at the
    // target much, and the target is known only once every point is
    // fitted; its top-up reads there (`top_up_point`).
    void place_until_known(const std::optional<SaturationFit>& guide)
    {
        for (;;) {
            const std::optional<SaturationFit> fit = own_fit();
            if (known(fit) || (guide && fitted(fit))) {
                result_.end = known(fit) ? RampEnd::Known : RampEnd::MostReadings;
                return;
            }
            if (most_readings_taken() || stuck() || !(fit || guide)) {
                result_.end = stuck() ? RampEnd::Plateau : RampEnd::MostReadings;
                return;
            }
            read(most_informative(fit ? *fit : *guide));
        }
    }

    // The planned readings, then the most informative ones, while the
    // readings agree with the prediction. False when one misses it.
    bool follow_prediction()
    {
        SaturationFit guide = *context_.predicted;
        for (double share : kPlanned) {
            const double ampl = std::min(share * guide.a0_pct, limit_);
            if (!mine_.empty() && ampl <= mine_.back().ampl_pct)
                break;
            const double power = read(ampl);
            if (std::fabs(power / saturation_power(guide, ampl) - 1.0) > kMiss) {
                missed(ampl, power, saturation_power(guide, ampl));
                return false;
            }
            // A reading that puts the peak lower keeps the next ones below it.
            if (const std::optional<double> a0 = a0_through(guide.g_w, ampl, power))
                guide.a0_pct = std::min(guide.a0_pct, *a0);
        }
        place_until_known(guide);
        return true;
    }

    void missed(double ampl, double power, double expected)
    {
        result_.prediction_missed = true;
        observer_.log(
            QStringLiteral("[Cal] %1: %2 at %3%, where its neighbours predict %4: a ramp instead.")
                .arg(mhz_text(p_.f_mhz), power_text(power), notation::fixed(ampl, 2), power_text(expected)));
    }

    // The amplitude whose reading would leave the smallest error at the
    // targets, among shares of the curve's A0 up to its peak and the limit.
    double most_informative(const SaturationFit& curve) const
    {
        std::vector<double> a = amplitudes_of(mine_);
        a.push_back(0.0);
        double best = std::min(kCandidates[0] * curve.a0_pct, limit_);
        double least = INFINITY;
        for (double share : kCandidates) {
            a.back() = std::min(share * curve.a0_pct, limit_);
            const double spread = target_spread(curve, a, s_.target_fraction, context_.weakest_g);
            if (spread < least) {
                least = spread;
                best = a.back();
            }
        }
        return best;
    }

    // Up from the bottom in coarse steps; once the readings show the bend,
    // the steps stop at the fitted peak, and the ramp ends when the
    // amplitude for the target is known or a stop rule ends it. True when
    // the readings passed the peak and more may be placed on their curve.
    bool ramp()
    {
        result_.ramped = true;
        // Coarse, but fine enough below a low limit to leave a fit its readings.
        const double coarse =
            std::clamp(limit_ / (s_.fit.min_readings + 2), s_.step_pct, kCoarseSteps * s_.step_pct);
        RampWatch watch(s_);
        for (double ampl = 0.0;;) {
            // Fine steps once the readings level off, as a clipping meter's do.
            double next = ampl + (watch.rising() ? coarse : s_.step_pct);
            if (known(own_fit())) {
                result_.end = RampEnd::Known;
                return false;
            }
            // Any curve through the readings, trusted or not, keeps the steps below its peak.
            if (const std::optional<SaturationFit> bend = fit_readings(mine_, s_.fit).fit)
                next = std::min(next, std::max(ampl + s_.step_pct, bend->a0_pct));
            const bool last = next >= limit_ - 1e-9;
            ampl = last ? limit_ : next;
            if (const std::optional<RampEnd> end = watch.take(read(ampl))) {
                result_.end = *end;
                return *end == RampEnd::Drop;
            }
            if (last) {
                result_.end = limit_ < s_.ceiling_pct ? RampEnd::Cap : RampEnd::Ceiling;
                return false;
            }
        }
    }

    Bench& bench_;
    const LUTPoint& p_;
    const CalibrationSettings& s_;
    const SearchContext& context_;
    CalibrationObserver& observer_;
    ProgressClock& clock_;
    Sweep& sweep_;
    const double limit_;
    std::vector<Reading> mine_;
    PointSearch result_;
};

} // namespace

int most_readings(const FitRules& rules)
{
    return rules.min_readings + kMostReadingsAbove;
}

Neighbours::Neighbours(const LUTPoints& points)
    : points_(points)
    , order_(frequency_order(points.size(), [&](std::size_t i) { return points[i].f_mhz; }))
    , rank_(points.size())
    , fits_(points.size())
    , outlier_(points.size(), false)
{
    for (std::size_t k = 0; k < order_.size(); ++k)
        rank_[order_[k]] = k;
}

void Neighbours::fitted(std::size_t i, const SaturationFit& fit, bool outlier)
{
    fits_[i] = fit;
    outlier_[i] = outlier;
}

double Neighbours::f(std::size_t rank) const
{
    return points_[order_[rank]].f_mhz;
}

std::optional<SaturationFit> Neighbours::at(std::ptrdiff_t rank) const
{
    if (rank < 0 || rank >= static_cast<std::ptrdiff_t>(order_.size()))
        return std::nullopt;
    return fits_[order_[static_cast<std::size_t>(rank)]];
}

namespace {

// A value on the line through (f_next, next) and (f_beyond, beyond), at f.
double on_line(double f, double f_next, double next, double f_beyond, double beyond)
{
    return next + (next - beyond) * (f - f_next) / (f_next - f_beyond);
}

} // namespace

std::optional<double> Neighbours::expected_a0(std::size_t i) const
{
    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(rank_[i]);
    const auto side = [&](std::ptrdiff_t next, std::ptrdiff_t beyond) -> std::optional<double> {
        const std::optional<SaturationFit> a_next = at(next);
        if (!a_next)
            return std::nullopt;
        const std::optional<SaturationFit> a_beyond = at(beyond);
        if (!a_beyond || f(static_cast<std::size_t>(beyond)) == f(static_cast<std::size_t>(next)))
            return a_next->a0_pct;
        return std::max(a_next->a0_pct,
                        on_line(points_[i].f_mhz, f(static_cast<std::size_t>(next)), a_next->a0_pct,
                                f(static_cast<std::size_t>(beyond)), a_beyond->a0_pct));
    };
    return std::max(side(k - 1, k - 2), side(k + 1, k + 2));
}

std::optional<std::ptrdiff_t> Neighbours::nearest_smooth(std::ptrdiff_t from, std::ptrdiff_t step) const
{
    // An unfitted point ends the search: what lies beyond it is too far.
    for (std::ptrdiff_t k = from + step, n = 0; n < kSmoothReach && at(k); k += step, ++n)
        if (!outlier_[order_[static_cast<std::size_t>(k)]])
            return k;
    return std::nullopt;
}

std::optional<SaturationFit> Neighbours::predicted(std::size_t i) const
{
    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(rank_[i]);
    for (const std::ptrdiff_t step : {-1, 1}) {
        const std::optional<std::ptrdiff_t> next = nearest_smooth(k, step);
        if (!next) {
            // An outlier next to it predicts its own curve.
            if (const std::optional<SaturationFit> beside = at(k + step))
                return SaturationFit{beside->g_w, beside->a0_pct, 0.0};
            continue;
        }
        const SaturationFit a = *at(*next);
        const std::optional<std::ptrdiff_t> beyond = nearest_smooth(*next, step);
        const double f_next = f(static_cast<std::size_t>(*next));
        if (!beyond || f(static_cast<std::size_t>(*beyond)) == f_next)
            return SaturationFit{a.g_w, a.a0_pct, 0.0};
        const SaturationFit b = *at(*beyond);
        const double f_beyond = f(static_cast<std::size_t>(*beyond));
        const double g = on_line(points_[i].f_mhz, f_next, a.g_w, f_beyond, b.g_w);
        const double a0 = on_line(points_[i].f_mhz, f_next, a.a0_pct, f_beyond, b.a0_pct);
        // A line that runs to nothing predicts nothing: the neighbour's own curve then.
        if (!(g > 0.0) || !(a0 > 0.0))
            return SaturationFit{a.g_w, a.a0_pct, 0.0};
        return SaturationFit{g, a0, 0.0};
    }
    return std::nullopt;
}

std::optional<double> Neighbours::weakest_g() const
{
    std::optional<double> weakest;
    for (const std::optional<SaturationFit>& fit : fits_)
        if (fit && (!weakest || fit->g_w < *weakest))
            weakest = fit->g_w;
    return weakest;
}

NoiseEstimate::NoiseEstimate(double prior)
    : squares_(kPriorDegrees * prior * prior)
    , degrees_(kPriorDegrees)
{
}

namespace {

struct Residuals {
    double squares = 0.0;
    double degrees = 0.0;
};

Residuals relative_residuals(const SaturationFit& fit, const std::vector<Reading>& readings)
{
    Residuals r;
    for (const Reading& x : readings) {
        const double model = saturation_power(fit, x.ampl_pct);
        if (model > 0.0)
            r.squares += std::pow(x.power_w / model - 1.0, 2);
    }
    r.degrees = std::max(0.0, static_cast<double>(readings.size()) - 2.0);
    return r;
}

} // namespace

void NoiseEstimate::add(const SaturationFit& fit, const std::vector<Reading>& readings)
{
    const Residuals r = relative_residuals(fit, readings);
    squares_ += r.squares;
    degrees_ += r.degrees;
}

double NoiseEstimate::relative(const std::optional<SaturationFit>& fit,
                               const std::vector<Reading>& readings) const
{
    const Residuals r = fit ? relative_residuals(*fit, readings) : Residuals{};
    return std::sqrt((squares_ + r.squares) / (degrees_ + r.degrees));
}

double amplitude_within_ceiling(const SaturationFit& fit, double target_w, const CalibrationSettings& s)
{
    return std::min(amplitude_for_power(fit, target_w), s.ceiling_pct);
}

double ramp_limit(const CalibrationSettings& s, std::optional<double> expected_a0)
{
    return expected_a0 ? std::min(s.ceiling_pct, (1.0 + s.ramp.neighbour_margin) * *expected_a0)
                       : s.ceiling_pct;
}

PointSearch search_point(Bench& bench, const LUTPoint& p, const CalibrationSettings& s,
                         const SearchContext& context, CalibrationObserver& observer, ProgressClock& clock,
                         Sweep& sweep)
{
    return Search(bench, p, s, context, observer, clock, sweep).run();
}

TopUpOutcome top_up_point(Bench& bench, const LUTPoint& p, const CalibrationSettings& s, const TopUp& top_up,
                          std::vector<Reading> mine, const NoiseEstimate& noise, FitOutcome& outcome,
                          ProgressClock& clock, Sweep& sweep)
{
    TopUpOutcome result;
    while (outcome.fit) {
        const double ampl = amplitude_within_ceiling(*outcome.fit, top_up.target_w, s);
        const CurveSpread spread = curve_spread(*outcome.fit, amplitudes_of(mine));
        if (static_cast<int>(mine.size()) >= s.fit.min_readings
            && power_spread(*outcome.fit, spread, ampl) * noise.relative(outcome.fit, mine)
                   <= top_up.share * s.tolerance) {
            result.known = true;
            break;
        }
        if (static_cast<int>(mine.size()) >= top_up.most)
            break;
        const Reading r{p.f_mhz, ampl, bench.read_at(p, ampl, result.taken == 0), clock.seconds()};
        sweep.push_back(r);
        mine.push_back(r);
        clock.reading_done();
        ++result.taken;
        if (FitOutcome again = fit_point(mine, s.fit, &noise); again.fit)
            outcome = std::move(again);
    }
    if (result.taken > 0)
        bench.clear_tone();
    return result;
}

TopUp run_top_up(const CalibrationSettings& s, double target_w, bool neighbours_help)
{
    return TopUp{target_w, kTargetShare,
                 most_readings(s.fit) + (neighbours_help ? 0 : kUnhelpedMoreReadings)};
}

TopUp refinement_top_up(const CalibrationSettings& s, double target_w, int readings)
{
    return TopUp{target_w, kRefinedShare, readings + kRefinedMoreReadings * most_readings(s.fit)};
}

double coarse_step_pct(const CalibrationSettings& s)
{
    return kCoarseSteps * s.step_pct;
}

int coarse_steps()
{
    return kCoarseSteps;
}

double prediction_miss()
{
    return kMiss;
}

FitOutcome fit_point(const std::vector<Reading>& readings, const FitRules& rules, const NoiseEstimate* noise)
{
    FitOutcome outcome = fit_readings(readings, rules);
    if (!outcome.fit || !noise)
        return outcome;
    const double hi =
        std::max_element(readings.begin(), readings.end(), [](const Reading& x, const Reading& y) {
            return x.ampl_pct < y.ampl_pct;
        })->ampl_pct;
    if (hi >= (1.0 + kPassedPeak) * outcome.fit->a0_pct)
        return outcome;
    const Residuals r = relative_residuals(*outcome.fit, readings);
    const double rms = std::sqrt(r.squares / static_cast<double>(readings.size()));
    if (rms > kOffCurve * noise->relative())
        return {std::nullopt,
                QStringLiteral("the readings below the peak do not follow a saturation curve (residual %1, "
                               "noise %2)")
                    .arg(notation::fraction_percent(rms), notation::fraction_percent(noise->relative()))};
    return outcome;
}

double target_spread(const SaturationFit& fit, const std::vector<double>& ampl_pct, double fraction,
                     std::optional<double> weakest_g)
{
    const CurveSpread spread = curve_spread(fit, ampl_pct);
    const double own = fraction * fit.g_w;
    const double weakest = fraction * std::min(fit.g_w, weakest_g.value_or(fit.g_w));
    return std::max(power_spread(fit, spread, amplitude_for_power(fit, own)),
                    power_spread(fit, spread, amplitude_for_power(fit, weakest)));
}

} // namespace cal
