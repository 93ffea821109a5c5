// What the panel shows of a result, computed apart from its widgets.
#pragma once

#include "calibration/calibration.h"

#include <QString>
#include <QVector>

namespace calpanel {

// Measured relative efficiency per fitted point: power over the largest
// fitted peak power of the run, before (at the old amplitude) and after (the
// verification; absent before a verification), by frequency.
struct EfficiencySeries {
    QVector<double> f_mhz, before, f_after_mhz, after;
};
EfficiencySeries efficiency_series(const cal::CalibrationResult& result);

// The result in one line: target, flatness before and after, worst point.
QString result_summary(const cal::CalibrationResult& result, double tolerance);

// "1:05", "0:42"; "--:--" when not known.
QString time_left_text(double seconds);

// True when the points still are those the result was measured on (same
// count, same frequencies), so its amplitudes may be applied.
bool same_points(const cal::CalibrationResult& result, const LUTPoints& points);

} // namespace calpanel
