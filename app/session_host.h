// What the session controller needs of the main window, and nothing more: where its boxes and
// shortcuts go, the console, the controls that hold the session's settings and what puts the
// session's RF levels on the synthesiser. The points and styles are shown by the window itself,
// from the document's signals.
#pragma once

#include "common/log_sink.h"

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSlider;
class QSpinBox;
class QWidget;

namespace session {
struct RfDrive;
} // namespace session

// The controls whose values are the session's settings: read as the operator changes them, set
// when a session is opened or restored.
struct SessionSettingsControls {
    QDoubleSpinBox* f_min_mhz = nullptr;
    QDoubleSpinBox* f_max_mhz = nullptr;
    QSpinBox* points = nullptr;
    QDoubleSpinBox* start_ampl_pct = nullptr;
    QComboBox* ao_model = nullptr; // its items are the AO models a session may name
    QDoubleSpinBox* wavelength_nm = nullptr;
    QSlider* dds = nullptr; // the RF drive sliders, in tenths of a percent
    QSlider* ch1 = nullptr;
    QSlider* ch2 = nullptr;
    QPushButton* sync_wipers = nullptr;
    QDoubleSpinBox* store_timeout_s = nullptr;
};

struct SessionHost {
    // The main window: parent of the session's message boxes and file dialogs, holder of its
    // shortcuts; the undo keys in its spin boxes go to the session.
    QWidget* window = nullptr;
    LogSink log; // the console
    SessionSettingsControls settings;
    // The RF drive sliders show `rf` and the whole RF state goes on the synthesiser, a refused
    // level or mode as its console line.
    std::function<void(const session::RfDrive& rf)> apply_rf_levels;
};
