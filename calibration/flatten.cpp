/*
 * Picks one power that the fitted curves can share, inverts each curve to the amplitude that gives
 * it, rescales a curve from a measured power, and sums up how even a set of powers is; the
 * functions keep no state.
 */
#include "calibration/flatten.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace cal {

std::optional<double> flatten_target(const std::vector<std::optional<SaturationFit>>& fits, double fraction)
{
    std::optional<double> weakest;
    for (const std::optional<SaturationFit>& f : fits)
        if (f && (!weakest || f->g_w < *weakest))
            weakest = f->g_w;
    if (!weakest)
        return std::nullopt;
    return fraction * *weakest;
}

double amplitude_for_power(const SaturationFit& fit, double target_w)
{
    if (target_w >= fit.g_w)
        return fit.a0_pct;
    // A negative target counts as zero, since the square root would otherwise give NaN.
    const double ratio = std::max(0.0, target_w / fit.g_w);
    // Takes the rising side of the curve: half the peak power gives asin(sqrt(0.5)) = pi/4, so A0
    // / 2.
    return std::min(fit.a0_pct, 2.0 * fit.a0_pct / std::numbers::pi * std::asin(std::sqrt(ratio)));
}

SaturationFit through_reading(const SaturationFit& fit, double ampl_pct, double power_w)
{
    const double model = saturation_power(fit, ampl_pct);
    // Written as negated tests so that NaN also returns the curve unchanged.
    if (!(model > 0.0) || !(power_w > 0.0))
        return fit;
    SaturationFit moved = fit;
    // Power is proportional to g, so a reading of 0.9 where the curve gives 1.0 lowers g by a
    // tenth.
    moved.g_w = fit.g_w * power_w / model;
    return moved;
}

double flatness(const std::vector<double>& power_w)
{
    if (power_w.size() < 2)
        return 0.0;
    const auto [lo, hi] = std::minmax_element(power_w.begin(), power_w.end());
    const double mean =
        std::accumulate(power_w.begin(), power_w.end(), 0.0) / static_cast<double>(power_w.size());
    return (*hi - *lo) / mean;
}

double worst_deviation(const std::vector<double>& power_w, double target_w)
{
    double worst = 0.0;
    for (double p : power_w)
        worst = std::max(worst, std::fabs(p - target_w) / target_w);
    return worst;
}

} // namespace cal
