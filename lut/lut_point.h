// One control point of the LUT under edit.
#pragma once

#include <vector>

struct LUTPoint {
    double f_mhz = 0.0;     // frequency, MHz
    double ampl_pct = 0.0;  // amplitude, percent
    double phase_deg = 0.0; // phase, degrees
};

using LUTPoints = std::vector<LUTPoint>;

// Number of entries of every table the tool renders.
inline constexpr int TABLE_RENDER_SIZE = 1024;
