// The "Measure && flatten…" button of the Tuning tab and what its panel may reach of the window.
#include "app/calibration_hook.h"

#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "calpanel/calibration_panel.h"
#include "tuning/point_edit.h"
#include "tuning/value_rules.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>

namespace {

// Sets the new amplitudes as one undoable step of the session, then shows
// them: the cells, the selected point's slider and label, the plot. The tone
// stays off until the next selection or edit: the run has just cleared it.
void set_amplitudes(CompensationTool& t, const std::vector<double>& amplitudes, const QString& text)
{
    t.session->doc().set_amplitudes(amplitudes, text);
    const LUTPoints& points = t._active_points();
    {
        const QScopedValueRollback table_guard(t._table_updating, true);
        for (std::size_t i = 0; i < points.size(); ++i)
            if (QTableWidgetItem* cell = t.tbl->item(static_cast<int>(i), tuning::kColumnAmplitude))
                cell->setText(tuning::cell_text(points[i], tuning::kColumnAmplitude));
    }
    if (const std::optional<int> row = t._selected_index();
        row && static_cast<std::size_t>(*row) < points.size()) {
        const QScopedValueRollback slider_guard(t._slider_updating, true);
        const LUTPoint& p = points[static_cast<std::size_t>(*row)];
        t.sld_ampl->setValue(tuning::to_slider(p.ampl_pct, t.sld_ampl->minimum(), t.sld_ampl->maximum()));
        t.lbl_ampl->setText(tuning::percent_label_text(p.ampl_pct));
    }
    t._update_plot();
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
