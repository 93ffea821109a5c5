// The data of a calibration sweep.
#pragma once

#include <vector>

namespace cal {

// One meter reading: the tone's frequency and amplitude, the power read and
// when (seconds since the sweep began).
struct Reading {
    double f_mhz = 0.0;
    double ampl_pct = 0.0;
    double power_w = 0.0;
    double t_s = 0.0;
    bool operator==(const Reading&) const = default;
};

using Sweep = std::vector<Reading>;

} // namespace cal
