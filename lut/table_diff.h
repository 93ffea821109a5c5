// Where two compensation tables differ, entry by entry: what `aoc diff` reports and the Python
// module's diff() returns.
#pragma once

#include <vexalib/vexalib.h>

#include <cstddef>

namespace lut {

// The largest difference of one feature and the entry where it lies (the first such entry).
struct LargestDifference {
    double value = 0.0;
    std::size_t index = 0;
};

struct TableDiff {
    bool same_shape = true; // same size and span: entries compared one by one
    std::size_t differing = 0;
    LargestDifference amplitude;
    LargestDifference phase;

    // True when the shapes differ or some entry differs beyond the tolerances.
    bool differ() const { return !same_shape || differing > 0; }
};

// Phases a whole turn apart are the same phase on the device: |a - b| taken to the nearest turn.
double phase_difference(double a, double b);

// Tables of the same size and span compared entry by entry; an entry differs when its amplitude
// differs by more than `amp_tol` (percent) or its phase by more than `phase_tol` (degrees). Tables
// of different shapes are not compared further (only same_shape is false).
TableDiff compare_tables(const vexa::CompensationTable& a, const vexa::CompensationTable& b, double amp_tol,
                         double phase_tol);

} // namespace lut
