// What the panel needs of the main window, and nothing more.
#pragma once

#include "common/log_sink.h"
#include "lut/lut_point.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QTimer;

struct CalibrationHost {
    vexa::VexaSystem system;               // the connected system, or the no-device marker
    std::function<LUTPoints()> points;     // the points under edit, as they stand
    std::function<double()> wavelength_nm; // the Setup tab's wavelength
    // Sets every point's amplitude (list order) as one undoable step named `text`.
    std::function<void(const std::vector<double>& amplitudes, const QString& text)> apply_amplitudes;
    LogSink log;                  // the console
    QTimer* tone_timer = nullptr; // kept silent while a run plays its own tones
    // The amplifier as the window shows it when a run starts (nothing: not
    // known); the run leaves it so, or off when not known.
    std::function<std::optional<bool>()> amplifier_on;
    // A run has switched the amplifier: the window shows the device's state.
    std::function<void(bool amplifier_on)> device_state_changed;
};
