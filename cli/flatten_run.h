// Measure and flatten, and the flatness check, of a session on a connected synthesiser: what
// `aoc flatten` and `aoc check` run, and the Python module's flatten() and check() with them.
#pragma once

#include "calibration/calibration.h"
#include "calibration/flatness_check.h"
#include "session/session_data.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <stop_token>

namespace aoc {

// Throws "the session has no points to <verb>" for a session without points.
void require_points(const session::SessionData& data, const char* verb = "flatten");

// The session's RF state on the system (apply_rf_state: its levels, the image path in bypass) with
// the amplifier off: how a pass of `aoc` finds the device.
void put_session_rf_state(const vexa::VexaSystem& system, const session::SessionData& data);

struct FlattenRun {
    cal::CalibrationResult result;
    bool refined = false; // the result is that of the refinement pass
};

// The session's RF state on the system (apply_rf_state: its levels, the image path in bypass) with
// the amplifier off, then the engine's run on its points at its wavelength, and one refinement
// pass when a verified run misses the tolerance; the run leaves the amplifier off. The caller
// holds the device (a lease of its owner). Throws what require_points and the engine throw (the
// tone is then cleared).
FlattenRun flatten_session(const vexa::VexaSystem& system, const session::SessionData& data,
                           cal::CalibrationSettings settings, cal::CalibrationObserver& observer,
                           std::stop_token stop = {});

// The session's points checked at their amplitudes and phases (cal::check_flatness), on the
// session's RF state with the amplifier off; the check leaves it off and changes no point. The
// wavelength is the settings' own (the caller's default: the session's). The caller holds the
// device. Throws "the session has no points to check" and what the engine throws (the tone is
// then cleared).
cal::FlatnessCheck check_session(const vexa::VexaSystem& system, const session::SessionData& data,
                                 cal::CalibrationSettings settings, cal::CalibrationObserver& observer,
                                 std::stop_token stop = {});

// The session with the result's amplitudes, under the session's value rules, as the window applies
// a result. Throws std::invalid_argument when the result is of another number of points.
session::SessionData with_flattened_amplitudes(const session::SessionData& data,
                                               const cal::CalibrationResult& result);

} // namespace aoc
