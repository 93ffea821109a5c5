// A calibration's amplitudes applied to a session's points.
#pragma once

#include "lut/lut_point.h"

#include <vector>

namespace session {

// `points` with the amplitudes set in list order under the amplitude's value rule
// (tuning/point_edit.h), a negative zero stored as zero; a value the rule leaves without a
// finite result keeps that point's own amplitude. What an applied calibration changes, whether the window
// takes it as an undoable step or `aoc flatten` writes it to a file. Throws std::invalid_argument when the
// count differs from the number of points.
LUTPoints with_amplitudes(const LUTPoints& points, const std::vector<double>& amplitudes);

} // namespace session
