// Measure and flatten, and the flatness check, of a session, shared by aoc and the Python module.
#include "cli/flatten_run.h"

#include "session/amplitudes.h"
#include "synth/device_state.h"

#include <stdexcept>
#include <string>

namespace aoc {

void require_points(const session::SessionData& data, const char* verb)
{
    if (data.points.empty())
        throw std::runtime_error(std::string("the session has no points to ") + verb);
}

void put_session_rf_state(const vexa::VexaSystem& system, const session::SessionData& data)
{
    vexa::SignalPath sp(system);
    const session::RfDrive& rf = data.settings.rf;
    apply_rf_state(sp, {rf.dds_pct, rf.ch1_pct, rf.ch2_pct});
    vexa::SystemFunc(system).EnableAmplifier(false);
}

FlattenRun flatten_session(const vexa::VexaSystem& system, const session::SessionData& data,
                           cal::CalibrationSettings settings, cal::CalibrationObserver& observer,
                           std::stop_token stop)
{
    require_points(data);
    settings.wavelength_nm = data.settings.ao.wavelength_nm;
    settings.amplifier_found_on = false;
    put_session_rf_state(system, data);
    cal::Calibration calibration(system, settings, observer);
    FlattenRun run{calibration.run(data.points, stop), false};
    if (run.result.verified && !run.result.within_tolerance) {
        run.result = calibration.refine(data.points, run.result, stop);
        run.refined = true;
    }
    return run;
}

cal::FlatnessCheck check_session(const vexa::VexaSystem& system, const session::SessionData& data,
                                 cal::CalibrationSettings settings, cal::CalibrationObserver& observer,
                                 std::stop_token stop)
{
    require_points(data, "check");
    settings.amplifier_found_on = false;
    put_session_rf_state(system, data);
    return cal::check_flatness(system, settings, data.points, observer, stop);
}

session::SessionData with_flattened_amplitudes(const session::SessionData& data,
                                               const cal::CalibrationResult& result)
{
    // The value rules the window's undoable step applies; a file has no undo history to keep.
    session::SessionData flattened = data;
    flattened.points = session::with_amplitudes(data.points, result.amplitudes());
    return flattened;
}

} // namespace aoc
