// Measure and flatten of a session, shared by aoc flatten and the Python module.
#include "cli/flatten_run.h"

#include "cli/systems.h"
#include "session/tuning_session.h"

#include <stdexcept>

namespace aoc {

std::optional<SettingProblem> calibration_settings_problem(const cal::CalibrationSettings& s)
{
    if (!(s.step_pct > 0.0 && s.step_pct <= 100.0))
        return SettingProblem{QStringLiteral("step"),
                              QStringLiteral("must be more than 0 and at most 100 %")};
    if (!(s.ceiling_pct > 0.0 && s.ceiling_pct <= 100.0))
        return SettingProblem{QStringLiteral("ceiling"),
                              QStringLiteral("must be more than 0 and at most 100 %")};
    if (s.settle.count() < 0)
        return SettingProblem{QStringLiteral("settle"), QStringLiteral("must be 0 ms or more")};
    if (!(s.target_fraction > 0.0 && s.target_fraction <= 1.0))
        return SettingProblem{QStringLiteral("target"),
                              QStringLiteral("must be more than 0 and at most 100 %")};
    if (!(s.tolerance > 0.0))
        return SettingProblem{QStringLiteral("tolerance"), QStringLiteral("must be more than 0 %")};
    return std::nullopt;
}

void require_points(const session::SessionData& data)
{
    if (data.points.empty())
        throw std::runtime_error("the session has no points to flatten");
}

FlattenRun flatten_session(const vexa::VexaSystem& system, const session::SessionData& data,
                           cal::CalibrationSettings settings, cal::CalibrationObserver& observer,
                           std::stop_token stop)
{
    require_points(data);
    settings.wavelength_nm = data.settings.ao.wavelength_nm;
    apply_rf_drive(system, data.settings.rf);
    cal::Calibration calibration(system, settings, observer);
    FlattenRun run{calibration.run(data.points, stop), false};
    if (run.result.verified && !run.result.within_tolerance) {
        run.result = calibration.refine(data.points, run.result, stop);
        run.refined = true;
    }
    return run;
}

session::SessionData with_flattened_amplitudes(const session::SessionData& data,
                                               const cal::CalibrationResult& result)
{
    // The session's own value rules and undo text, as the window applies a result.
    session::TuningSession doc;
    doc.load(data);
    doc.set_amplitudes(result.amplitudes(), QStringLiteral("Measure and flatten"));
    return doc.data();
}

} // namespace aoc
