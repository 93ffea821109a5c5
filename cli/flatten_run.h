// Measure and flatten of a session on a connected synthesiser: what `aoc flatten` runs, and the
// Python module's flatten() with it.
#pragma once

#include "calibration/calibration.h"
#include "session/session_data.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <optional>
#include <stop_token>

namespace aoc {

// A setting of a run out of its range: which one ("step", "ceiling", "settle", "target",
// "tolerance") and the rule it breaks ("must be more than 0 and at most 100 %").
struct SettingProblem {
    QString setting;
    QString rule;
};

// The first setting out of its range, or nothing when every one is usable.
std::optional<SettingProblem> calibration_settings_problem(const cal::CalibrationSettings& settings);

// Throws "the session has no points to flatten" for a session without points.
void require_points(const session::SessionData& data);

struct FlattenRun {
    cal::CalibrationResult result;
    bool refined = false; // the result is that of the refinement pass
};

// The session's RF drive levels on the system (apply_rf_drive), then the engine's run on its
// points at its wavelength, and one refinement pass when a verified run misses the tolerance.
// Throws what require_points and the engine throw (the tone is then cleared).
FlattenRun flatten_session(const vexa::VexaSystem& system, const session::SessionData& data,
                           cal::CalibrationSettings settings, cal::CalibrationObserver& observer,
                           std::stop_token stop = {});

// The session with the result's amplitudes, under the session's value rules, as the window applies
// a result. Throws std::invalid_argument when the result is of another number of points.
session::SessionData with_flattened_amplitudes(const session::SessionData& data,
                                               const cal::CalibrationResult& result);

} // namespace aoc
