// What the panel shows of a result, computed apart from its widgets.
#pragma once

#include "calibration/calibration.h"

#include <QString>
#include <QVector>

#include <optional>
#include <vector>

namespace calpanel {

// Measured relative efficiency per fitted point: power over the largest
// fitted peak power of the run, before (at the old amplitude) and after (the
// verification; absent before a verification), by frequency.
struct EfficiencySeries {
    QVector<double> f_mhz, before, f_after_mhz, after;
};
EfficiencySeries efficiency_series(const cal::CalibrationResult& result);

// The result in one line: target, flatness before and after, worst point,
// the readings and time it took, and the points left as they were, with why.
QString result_summary(const cal::CalibrationResult& result, double tolerance);

// A point's meter readings for the result table: "6", "9 (ramped: its
// prediction missed)", "8 (ramped)"; "–" for an imported sweep.
QString readings_cell(const cal::PointResult& point);

// True when the points still are those the result was measured on (same
// count, same frequencies), so its amplitudes may be applied.
bool same_points(const cal::CalibrationResult& result, const LUTPoints& points);

// What applying a result does to the points as they stand now: each point
// still as the run found it (frequency, amplitude and phase) takes the
// result's amplitude; a point edited during the run keeps the edit.
struct ApplyPlan {
    std::vector<double> amplitudes; // of every point, in list order
    std::vector<std::size_t> kept;  // the points edited during the run, in list order
};
// Nothing when the list itself changed (count or frequencies).
std::optional<ApplyPlan> plan_apply(const cal::CalibrationResult& result, const LUTPoints& run_points,
                                    const LUTPoints& now);

// "1 point(s) edited during the run kept the edit: 100.000000 MHz, ...".
QString kept_edits_text(const LUTPoints& now, const std::vector<std::size_t>& kept);

} // namespace calpanel
