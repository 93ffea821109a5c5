// Starting LUT arithmetic: evenly spaced control points, 0 % at both ends.
#pragma once

#include "lut/lut_point.h"

#include <vector>

namespace lut {

// n frequencies from f_min towards f_max: f_min + (f_max - f_min) * (i / (n - 1)), the fraction
// taken first so that the first point lies exactly at f_min. f_min above f_max gives descending
// frequencies; equal ends give n equal frequencies. One point sits at f_min; n <= 0 gives none.
std::vector<double> starting_frequencies(double f_min, double f_max, int n);

// One point per frequency, in order: amplitude 0 at the first and the last point and start_ampl
// at every other one; phase i from `phases` (one per frequency), 0 where it holds none.
LUTPoints make_starting_points(const std::vector<double>& freqs_mhz, double start_ampl,
                               const std::vector<double>& phases_deg);

} // namespace lut
