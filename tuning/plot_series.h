// What the response plot draws, computed apart from the drawing: the series of the control
// points and of the rendered table, and the arrow under the selected point.
#pragma once

#include "lut/lut_point.h"

#include <vexalib/vexalib.h>

#include <QVector>

namespace tuning {

struct PlotSeries {
    QVector<double> freq;
    QVector<double> ampl;
    QVector<double> phase;
};

// The points' frequencies, amplitudes and phases, in the order given.
PlotSeries control_series(const LUTPoints& points);

// Every step-th entry of the table, step = max(1, size / max_samples), so a series stays below
// twice max_samples samples whatever the table's size. Empty for an empty table.
PlotSeries sample_table(const vexa::CompensationTable& table, int max_samples = TABLE_RENDER_SIZE);

// A downward arrow at frequency x from `tail` to `base`, in amplitude units.
struct ArrowGeometry {
    double x = 0.0;
    double tail = 0.0;
    double base = 0.0;
};

// Base 2 % and tail 12 % of the way up the amplitude axis' range [lowest, highest]; a range of
// exactly 0 counts as 1.
ArrowGeometry arrow_geometry(double x, double lowest, double highest);

// The frequency of the selected point of the list (the table row, not its place in frequency
// order), or `fallback` when the list has no such point.
double arrow_frequency(const LUTPoints& points, int selected, double fallback);

} // namespace tuning
