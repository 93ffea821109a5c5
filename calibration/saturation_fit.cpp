#include "calibration/saturation_fit.h"

#include "calibration/calibration.h"
#include "common/format.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace cal {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;
// Points of the coarse scan over A0; fine enough that no two minima of the
// squared error share a cell once A0 is above the lowest amplitude.
constexpr int kScanPoints = 512;
// Readings that rise less than this share of their level are flat: a meter
// stuck at the top of its range, or light that never reaches the sensor.
constexpr double kFlatRise = 0.1;
// A curve must leave less than this share of the readings' spread about their
// mean unexplained, else they do not follow a saturation curve.
constexpr double kCurveShare = 0.5;
// Within this share of A0 the curve is within 0.1 % of its peak: a reading
// there shows neither rise nor fall. The ramp must pass the peak by more,
// and the rise needs readings below the peak by more.
constexpr double kNearPeak = 0.02;
// Readings the rise needs below the peak: with fewer, a coarse step cannot
// tell the peak from an alias of it.
constexpr int kMinBelowPeak = 3;
// A top read again and again is a clip when the readings below it lead to a
// peak higher than it by more than this share (or to none).
constexpr double kClipHeadroom = 0.05;
// A curve fitted to readings below its peak: A0 is searched up to this many
// times the highest amplitude read, and the readings must reach this share of
// it. Below that share the readings rise almost as A^2, and g and A0 trade
// against each other.
constexpr int kBendReach = 4;
constexpr double kBendShare = 0.8;

// The least-squares curve for one A0: g in closed form, its squared error.
struct Profile {
    double a0 = 0.0;
    double g = 0.0;
    double sse = INFINITY;
};

class Readings {
public:
    // `w`: each reading's weight in the squared error (1 / its variance, up to a factor).
    Readings(const std::vector<double>& a, const std::vector<double>& p, const std::vector<double>& w)
        : a_(a)
        , p_(p)
        , w_(w)
    {
    }

    Profile at(double a0) const
    {
        double ss = 0.0, sp = 0.0;
        for (std::size_t i = 0; i < a_.size(); ++i) {
            const double s = shape(a_[i], a0);
            ss += w_[i] * s * s;
            sp += w_[i] * s * p_[i];
        }
        Profile f{a0, ss > 0.0 ? sp / ss : 0.0, 0.0};
        for (std::size_t i = 0; i < a_.size(); ++i) {
            const double r = f.g * shape(a_[i], a0) - p_[i];
            f.sse += w_[i] * r * r;
        }
        return f;
    }

    // d(sse)/d(A0) at the best g, up to the positive factor 1 / (sum w s^2)^2:
    // with s_i = sin^2((pi/2) A_i / A0), sse = sum w p^2 - (sum w s p)^2 / sum w s^2.
    double slope(double a0) const
    {
        double ss = 0.0, sp = 0.0, dss = 0.0, dsp = 0.0;
        for (std::size_t i = 0; i < a_.size(); ++i) {
            const double phi = kHalfPi * a_[i] / a0;
            const double s = std::sin(phi) * std::sin(phi);
            const double ds = -std::sin(2.0 * phi) * phi / a0; // d(sin^2 phi)/dA0
            ss += w_[i] * s * s;
            sp += w_[i] * s * p_[i];
            dss += w_[i] * 2.0 * s * ds;
            dsp += w_[i] * ds * p_[i];
        }
        return -sp * (2.0 * dsp * ss - sp * dss);
    }

    // Sum of the squared deviations from the mean: what a constant leaves.
    double spread() const
    {
        double mean = 0.0, total = 0.0;
        for (std::size_t i = 0; i < p_.size(); ++i) {
            mean += w_[i] * p_[i];
            total += w_[i];
        }
        mean /= total;
        double s = 0.0;
        for (std::size_t i = 0; i < p_.size(); ++i)
            s += w_[i] * (p_[i] - mean) * (p_[i] - mean);
        return s;
    }

private:
    static double shape(double a, double a0)
    {
        const double s = std::sin(kHalfPi * a / a0);
        return s * s;
    }

    const std::vector<double>& a_;
    const std::vector<double>& p_;
    const std::vector<double>& w_;
};

// The A0 in [lo, hi] where the slope changes sign, to the last bits.
double slope_root(const Readings& r, double lo, double hi)
{
    for (int i = 0; i < 200 && hi - lo > 1e-14 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        (r.slope(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The minimum near scan cell k: the bracket on either side of it whose
// slope changes sign from falling to rising.
Profile polish(const Readings& r, const std::vector<double>& scan, std::size_t k)
{
    const double left = r.slope(scan[k - 1]), mid = r.slope(scan[k]), right = r.slope(scan[k + 1]);
    if (left < 0.0 && mid > 0.0)
        return r.at(slope_root(r, scan[k - 1], scan[k]));
    if (mid <= 0.0 && right > 0.0)
        return r.at(slope_root(r, scan[k], scan[k + 1]));
    return r.at(scan[k]);
}

FitOutcome refused(const QString& reason)
{
    return {std::nullopt, reason};
}

const QString kFlat = QStringLiteral("flat readings (no rise to a peak)");

bool flat(const std::vector<double>& p)
{
    const auto [least, most] = std::minmax_element(p.begin(), p.end());
    return *most - *least <= kFlatRise * std::max(std::fabs(*most), std::fabs(*least));
}

// A meter past its range shows one value, its top, however the light grows;
// a meter with few digits may show its top a few times at a real peak. The
// readings below the top tell them apart: past a clip they still rise.
bool clipped(const std::vector<double>& a, const std::vector<double>& p, double top, int repeats)
{
    if (std::count(p.begin(), p.end(), top) < repeats)
        return false;
    std::vector<double> a_below, p_below;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i] < top) {
            a_below.push_back(a[i]);
            p_below.push_back(p[i]);
        }
    const FitOutcome below = fit_saturation_curve(a_below, p_below);
    return !below.fit || below.fit->g_w > (1.0 + kClipHeadroom) * top;
}

bool all_finite(const std::vector<double>& v)
{
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// dP/dg and dP/dA0 of the curve at an amplitude.
std::pair<double, double> power_gradient(const SaturationFit& fit, double ampl_pct)
{
    const double phi = kHalfPi * ampl_pct / fit.a0_pct;
    return {std::sin(phi) * std::sin(phi), -fit.g_w * std::sin(2.0 * phi) * phi / fit.a0_pct};
}

} // namespace

namespace {

// The checks every fit makes before its search; a reason when one fails.
std::optional<QString> unfit_readings(const std::vector<double>& ampl_pct, const std::vector<double>& power_w)
{
    if (ampl_pct.size() != power_w.size())
        return QStringLiteral("%1 amplitude(s) for %2 reading(s)").arg(ampl_pct.size()).arg(power_w.size());
    if (ampl_pct.size() < 3)
        return QStringLiteral("too few readings (%1)").arg(ampl_pct.size());
    if (!all_finite(ampl_pct) || !all_finite(power_w))
        return QStringLiteral("a reading is not a number");
    if (flat(power_w))
        return kFlat;
    return std::nullopt;
}

double lowest_lit(const std::vector<double>& ampl_pct)
{
    double lo = INFINITY;
    for (double a : ampl_pct)
        if (a > 0.0)
            lo = std::min(lo, a);
    return lo;
}

// The least-squares curve with A0 in [lo, hi], or why the readings have none:
// a coarse scan of `cells` points, then the root of the derivative.
FitOutcome search_a0(const std::vector<double>& ampl_pct, const std::vector<double>& power_w,
                     const std::vector<double>& weights, bool relative, double lo, double hi, int cells)
{
    if (!(lo < hi))
        return refused(QStringLiteral("the fit does not converge"));
    const Readings readings(ampl_pct, power_w, weights);
    std::vector<double> scan(static_cast<std::size_t>(cells));
    Profile best;
    std::size_t k = 0;
    for (std::size_t i = 0; i < scan.size(); ++i) {
        scan[i] = lo + (hi - lo) * static_cast<double>(i) / (cells - 1);
        const Profile f = readings.at(scan[i]);
        if (f.sse < best.sse) {
            best = f;
            k = i;
        }
    }
    if (!(best.sse < kCurveShare * readings.spread()))
        return refused(QStringLiteral("the readings do not follow a saturation curve"));
    if (!(best.g > 0.0) || k == 0)
        return refused(QStringLiteral("the fit does not converge"));
    if (k < scan.size() - 1)
        best = polish(readings, scan, k);
    // Relative to the highest reading, not to g: a curve run off to a huge g
    // would make any misfit look small. Relative weights make it relative
    // to each reading already.
    const double top = relative ? 1.0 : *std::max_element(power_w.begin(), power_w.end());
    const double rms = std::sqrt(best.sse / static_cast<double>(power_w.size()));
    return {SaturationFit{best.g, best.a0, rms / top}, {}};
}

// The fit, unless the readings reach too little of the curve: below `reach`
// times A0 at the top ("no peak below"), or too few readings below the peak
// to tell it from an alias of it.
FitOutcome reaching(FitOutcome outcome, const std::vector<double>& ampl_pct, double reach)
{
    if (!outcome.fit)
        return outcome;
    const double a0 = outcome.fit->a0_pct;
    const double hi = *std::max_element(ampl_pct.begin(), ampl_pct.end());
    if (hi < reach * a0)
        return refused(QStringLiteral("no peak below %1").arg(notation::percent(hi)));
    const auto below =
        std::count_if(ampl_pct.begin(), ampl_pct.end(), [&](double a) { return a < (1.0 - kNearPeak) * a0; });
    if (below < kMinBelowPeak)
        return refused(QStringLiteral("steps too coarse for the peak (%1 reading(s) below it)").arg(below));
    return outcome;
}

} // namespace

FitOutcome fit_saturation_curve(const std::vector<double>& ampl_pct, const std::vector<double>& power_w)
{
    if (const std::optional<QString> why = unfit_readings(ampl_pct, power_w))
        return refused(*why);
    const double hi = *std::max_element(ampl_pct.begin(), ampl_pct.end());
    const std::vector<double> unweighted(ampl_pct.size(), 1.0);
    return reaching(search_a0(ampl_pct, power_w, unweighted, false, lowest_lit(ampl_pct), hi, kScanPoints),
                    ampl_pct, 1.0 + kNearPeak);
}

FitOutcome fit_saturation_bend(const std::vector<double>& ampl_pct, const std::vector<double>& power_w,
                               NoiseModel noise)
{
    if (const std::optional<QString> why = unfit_readings(ampl_pct, power_w))
        return refused(*why);
    const double hi = *std::max_element(ampl_pct.begin(), ampl_pct.end());
    std::vector<double> weights(ampl_pct.size(), 1.0);
    if (noise == NoiseModel::Relative) {
        // A dark reading weighs as one at a thousandth of the highest.
        const double floor = 1e-3 * *std::max_element(power_w.begin(), power_w.end());
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = 1.0 / std::pow(std::max(power_w[i], floor), 2);
    }
    return reaching(search_a0(ampl_pct, power_w, weights, noise == NoiseModel::Relative, lowest_lit(ampl_pct),
                              kBendReach * hi, kBendReach * kScanPoints),
                    ampl_pct, kBendShare);
}

CurveSpread curve_spread(const SaturationFit& fit, const std::vector<double>& ampl_pct)
{
    // Each reading's noise is relative: weights 1 / P^2 on the Jacobian of (g, A0).
    double jgg = 0.0, jga = 0.0, jaa = 0.0;
    for (double a : ampl_pct) {
        const auto [dg, da] = power_gradient(fit, a);
        const double p = saturation_power(fit, a);
        if (!(p > 0.0))
            continue;
        jgg += dg * dg / (p * p);
        jga += dg * da / (p * p);
        jaa += da * da / (p * p);
    }
    const double det = jgg * jaa - jga * jga;
    if (!(det > 1e-12 * jgg * jaa))
        return {};
    return CurveSpread{jaa / det, -jga / det, jgg / det, true};
}

double power_spread(const SaturationFit& fit, const CurveSpread& spread, double ampl_pct)
{
    if (!spread.known)
        return INFINITY;
    const auto [dg, da] = power_gradient(fit, ampl_pct);
    const double var = dg * dg * spread.gg + 2.0 * dg * da * spread.ga + da * da * spread.aa;
    const double p = saturation_power(fit, ampl_pct);
    return p > 0.0 ? std::sqrt(std::max(0.0, var)) / p : INFINITY;
}

double saturation_power(const SaturationFit& fit, double ampl_pct)
{
    const double s = std::sin(kHalfPi * ampl_pct / fit.a0_pct);
    return fit.g_w * s * s;
}

std::vector<Reading> readings_up_to_peak(std::vector<Reading> ramp, double drop_margin)
{
    std::stable_sort(ramp.begin(), ramp.end(),
                     [](const Reading& x, const Reading& y) { return x.ampl_pct < y.ampl_pct; });
    // The curve falls the margin below its peak only (2/pi) asin(sqrt(margin))
    // of A0 past it, so a reading lower by the margin but closer than that
    // above the highest's amplitude shows the meter's noise (readings
    // repeated at one amplitude, as a top-up's), not overdrive.
    const double reach =
        1.0 + 2.0 / std::numbers::pi * std::asin(std::sqrt(std::clamp(drop_margin, 0.0, 1.0)));
    double running_max = -INFINITY;
    double running_max_ampl = 0.0;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        if (ramp[i].power_w > running_max) {
            running_max = ramp[i].power_w;
            running_max_ampl = ramp[i].ampl_pct;
        }
        if (ramp[i].power_w < (1.0 - drop_margin) * running_max
            && ramp[i].ampl_pct > reach * running_max_ampl) {
            ramp.resize(i + 1);
            break;
        }
    }
    return ramp;
}

namespace {

using CurveFitter = FitOutcome (*)(const std::vector<double>&, const std::vector<double>&);

FitOutcome fit_checked(const std::vector<Reading>& ramp, const FitRules& rules, CurveFitter fitter)
{
    const std::vector<Reading> used = readings_up_to_peak(ramp, rules.drop_margin);
    std::vector<double> a, p;
    for (const Reading& r : used) {
        a.push_back(r.ampl_pct);
        p.push_back(r.power_w);
    }
    const double peak = p.empty() ? -INFINITY : *std::max_element(p.begin(), p.end());
    if (!p.empty() && peak < rules.min_peak_w)
        return refused(QStringLiteral("no light"));
    if (static_cast<int>(used.size()) < rules.min_readings) {
        // A ramp that levelled off at once saw nothing rise: say that, not the count.
        if (used.size() > 1 && flat(p))
            return refused(kFlat);
        return refused(QStringLiteral("too few readings (%1)").arg(used.size()));
    }
    // Readings that never rose are flat, not clipped, however often they repeat.
    if (flat(p))
        return refused(kFlat);
    if (clipped(a, p, peak, rules.clipped_repeats))
        return refused(QStringLiteral("readings stuck at %1: the meter's range clips").arg(power_text(peak)));
    FitOutcome outcome = fitter(a, p);
    if (outcome.fit && outcome.fit->residual > rules.max_residual)
        return refused(
            QStringLiteral("poor fit (residual %1 %)").arg(100.0 * outcome.fit->residual, 0, 'f', 1));
    return outcome;
}

} // namespace

FitOutcome fit_ramp(const std::vector<Reading>& ramp, const FitRules& rules)
{
    return fit_checked(ramp, rules, fit_saturation_curve);
}

FitOutcome fit_readings(const std::vector<Reading>& readings, const FitRules& rules)
{
    return fit_checked(readings, rules, [](const std::vector<double>& a, const std::vector<double>& p) {
        return fit_saturation_bend(a, p, NoiseModel::Relative);
    });
}

} // namespace cal
