// The "Measure && flatten…" button of the Tuning tab and what its panel may
// reach of the main window.
#include "app/compensation_tool.h"

#include "app/session_controller.h"
#include "calpanel/calibration_panel.h"
#include "tuning/point_edit.h"
#include "tuning/value_rules.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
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

} // namespace

QPushButton* CompensationTool::_build_measure_flatten_button(QWidget* parent)
{
    btn_measure_flatten = new QPushButton(QStringLiteral("Measure && flatten…"), parent);
    btn_measure_flatten->setObjectName(QStringLiteral("btn_measure_flatten"));
    btn_measure_flatten->setToolTip(QStringLiteral(
        "Measure each point's saturation curve with a power meter and flatten the efficiency."));
    connect(btn_measure_flatten, &QPushButton::clicked, this, &CompensationTool::on_measure_flatten);
    return btn_measure_flatten;
}

void CompensationTool::on_measure_flatten()
{
    if (!_cal_panel) {
        CalibrationHost host;
        host.system = vexa;
        host.points = [this] { return _active_points(); };
        host.wavelength_nm = [this] { return spin_wl_nm->value(); };
        host.apply_amplitudes = [this](const std::vector<double>& a, const QString& text) {
            set_amplitudes(*this, a, text);
        };
        host.log = [this](const QString& line) { log->log(line); };
        host.tone_timer = _tone_debounce;
        _cal_panel = new CalibrationPanel(std::move(host), this);
    }
    _cal_panel->show();
    _cal_panel->raise();
    _cal_panel->activateWindow();
}
