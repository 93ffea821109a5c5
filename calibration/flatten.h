// Choosing the amplitudes that give every frequency the same power.
#pragma once

#include "calibration/saturation_fit.h"

#include <optional>
#include <vector>

namespace cal {

// T = fraction * the smallest g among the fitted curves; nothing when none is
// fitted.
std::optional<double> flatten_target(const std::vector<std::optional<SaturationFit>>& fits, double fraction);

// The amplitude that gives power T on the curve,
//     A = (2 A0 / pi) * asin(sqrt(T / g)),
// never above A0 (a target at or above g gives A0).
double amplitude_for_power(const SaturationFit& fit, double target_w);

// The curve moved to pass through a verification reading (power read at
// amplitude A): its g is scaled, its A0 kept. A reading at A = 0 or of no
// power gives the curve back unchanged.
SaturationFit through_reading(const SaturationFit& fit, double ampl_pct, double power_w);

// (max - min) / mean of the powers; 0 for fewer than two.
double flatness(const std::vector<double>& power_w);

// The largest |P - T| / T.
double worst_deviation(const std::vector<double>& power_w, double target_w);

} // namespace cal
