// What the point table's cells and the point editor's labels show, and how an edited value is
// stored in its point.
#pragma once

#include "lut/lut_point.h"

#include <QString>

namespace tuning {

enum PointColumn : int {
    kColumnFrequency = 0,
    kColumnAmplitude = 1,
    kColumnPhase = 2,
    kColumnCount = 3,
};

// A phase cell typed with a value the wrap moves by more than this is rewritten.
inline constexpr double kPhaseRewriteTolerance = 1e-6;

// "100.000000", "60.00", "-12.35": frequency with 6 decimals, amplitude and phase with 2.
QString cell_text(const LUTPoint& point, int column);

// The field a column shows: frequency, amplitude or phase (the last for any other column too).
double& column_field(LUTPoint& point, int column);
double column_field(const LUTPoint& point, int column);

// Stores the value in the column's field under that field's rule (frequency floor, amplitude
// clamp, phase wrap) and returns what was stored. Other columns change nothing and give NaN.
double store_in_column(LUTPoint& point, int column, double value);

// "-200.00 °".
QString phase_label_text(double phase_deg);

} // namespace tuning
