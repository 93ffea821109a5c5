// A session's RF state on the synthesiser, and the synthesiser left safe.
#include "synth/device_state.h"

namespace {

// Sends one level and lets `refused` decide what a failure means. Without a handler the exception
// goes on to the caller and the remaining steps are not run; with one, the handler gets the level
// and the error, and the sequence continues unless the handler itself throws.
void set_level(RfLevel level, const std::function<void()>& send, const RfLevelRefused& refused)
{
    try {
        send();
    } catch (const std::exception& e) {
        if (!refused)
            throw;
        refused(level, e);
    }
}

} // namespace

void apply_rf_state(vexa::SignalPath& sp, const RfLevels& levels, const RfLevelRefused& refused)
{
    set_level(
        RfLevel::Dds, [&] { sp.UpdateDDSPowerLevel(vexa::Percent(levels.dds_pct)); }, refused);
    set_level(
        RfLevel::Channel1,
        [&] {
            sp.UpdateRFAmplitude(vexa::SignalPath::AmplitudeControl_WIPER_1, vexa::Percent(levels.ch1_pct),
                                 vexa::RFChannel(1));
        },
        refused);
    set_level(
        RfLevel::Channel2,
        [&] {
            sp.UpdateRFAmplitude(vexa::SignalPath::AmplitudeControl_WIPER_2, vexa::Percent(levels.ch2_pct),
                                 vexa::RFChannel(2));
        },
        refused);
    // The modes are set directly, not through set_level(), so a failure here leaves the function
    // even when `refused` is given, with the amplitude source not yet switched.
    sp.EnableImagePathCompensation(vexa::Compensation_BYPASS, vexa::Compensation_BYPASS);
    sp.SwitchRFAmplitudeControlSource(vexa::SignalPath::AmplitudeControl_INDEPENDENT);
}

void leave_safe_and_disconnect(vexa::VexaSystem& system, ToneAtExit tone) noexcept
{
    if (!system.IsSystem())
        return;
    // Clearing needs the open link, so it comes before Disconnect. KeptPlaying skips only this
    // step.
    if (tone == ToneAtExit::Cleared) {
        try {
            vexa::SignalPath(system).ClearTone();
        } catch (const std::exception&) {
            // The link is closed all the same: a device that refuses now is not reached by retrying.
        }
    }
    // A separate try, so a failed ClearTone() does not keep the link from being closed.
    try {
        system.Disconnect();
    } catch (const std::exception&) {
    }
}
