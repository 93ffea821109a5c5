// What the panel needs of the main window, and nothing more.
#pragma once

#include "common/log_sink.h"
#include "lut/lut_point.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DeviceOwner;

struct CalibrationHost {
    // The synthesiser (a connected system or the no-device marker); a run leases it whole.
    std::shared_ptr<DeviceOwner> device;
    std::function<LUTPoints()> points;     // the points under edit, as they stand
    std::function<double()> wavelength_nm; // the Setup tab's wavelength
    // Sets every point's amplitude (list order) as one undoable step named `text`.
    std::function<void(const std::vector<double>& amplitudes, const QString& text)> apply_amplitudes;
    LogSink log; // the console
    // How a run finds the amplifier (the window's Amplifier toggle); the run leaves it so.
    std::function<bool()> amplifier_on;
    // The run changed the device's state: the amplifier is on or off now. Shown, never sent again.
    std::function<void(bool amplifier_on)> device_state_changed;
};
