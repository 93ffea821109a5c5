// The "Measure && flatten…" button of the Tuning tab and what its panel may reach of the window.
#include "app/calibration_hook.h"

#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "calpanel/calibration_panel.h"

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// Sets the new amplitudes as one undoable step of the session, which shows itself like every step.
// The tone stays off until the next selection or edit: the run has just cleared it.
void set_amplitudes(CompensationTool& t, const std::vector<double>& amplitudes, const QString& text)
{
    t.session->doc().set_amplitudes(amplitudes, text);
    t._tone_debounce->stop();
}

CalibrationPanel* make_panel(CompensationTool& t)
{
    CalibrationHost host;
    host.device = t.device_owner;
    host.points = [&t] { return t._active_points(); };
    host.wavelength_nm = [&t] { return t.spin_wl_nm->value(); };
    host.apply_amplitudes = [&t](const std::vector<double>& a, const QString& text) {
        set_amplitudes(t, a, text);
    };
    host.log = [&t](const QString& line) { t.log->log(line); };
    host.amplifier_on = [&t] { return t.tgl_amp_enable->isChecked(); };
    // The toggle shows what the device does; it was done there already, so it is not sent again.
    host.device_state_changed = [&t](bool amplifier_on) {
        const QSignalBlocker quiet(t.tgl_amp_enable);
        t.tgl_amp_enable->setChecked(amplifier_on);
    };
    return new CalibrationPanel(std::move(host), &t);
}

CalibrationPanel* find_panel(CompensationTool& t)
{
    return t.findChild<CalibrationPanel*>(QStringLiteral("_cal_panel"), Qt::FindDirectChildrenOnly);
}

void show_panel(CompensationTool& t)
{
    CalibrationPanel* panel = find_panel(t);
    if (!panel)
        panel = make_panel(t);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

} // namespace

QPushButton* make_measure_flatten_button(CompensationTool& tool, QWidget* parent)
{
    auto* button = new QPushButton(QStringLiteral("Measure && flatten…"), parent);
    button->setObjectName(QStringLiteral("btn_measure_flatten"));
    button->setToolTip(QStringLiteral(
        "Measure each point's saturation curve with a power meter and flatten the efficiency."));
    QObject::connect(button, &QPushButton::clicked, &tool, [&tool] { show_panel(tool); });
    return button;
}

void tear_down_measure_flatten(CompensationTool& tool)
{
    delete find_panel(tool);
}
