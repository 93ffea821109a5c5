// "2) Tuning" tab: its frame, the control-point table and the selected-point editor.
#include "app/compensation_tool.h"

#include "app/session_controller.h"

#include "common/format.h"

#include "tuning/cell_number.h"
#include "tuning/point_edit.h"
#include "tuning/point_table.h"
#include "tuning/value_rules.h"
#include "tuning/wheel_fine_adjust.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kAmplitudeSliderMax = 10000; // 100.00 %
constexpr int kPhaseSliderMax = 18000;     // 180.00 degrees
constexpr int kEditorColumnSpacing = 14;

QTableWidget* make_point_table(QWidget* parent)
{
    auto* table = new QTableWidget(0, tuning::kColumnCount, parent);
    table->setObjectName(QStringLiteral("tbl"));
    table->setAccessibleName(QStringLiteral("Control points"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Freq (MHz)"), QStringLiteral("Ampl (%)"), QStringLiteral("Phase (deg)")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab moves on to the next control, as everywhere else; the arrow keys move between cells.
    table->setTabKeyNavigation(false);
    return table;
}

QSlider* make_point_slider(const QString& name, int minimum, int maximum, int tick_interval, QWidget* parent)
{
    auto* slider = new QSlider(Qt::Vertical, parent);
    slider->setObjectName(name);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(10);
    slider->setPageStep(100);
    slider->setTickPosition(QSlider::TicksRight);
    slider->setTickInterval(tick_interval);
    slider->setValue(0);
    return slider;
}

QLabel* make_centred_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Holds a value label at the size of its widest value. A label that may change size asks the whole
// tab to lay out anew on every new value, and the tab widget then repaints every control on the
// tab: with the size held, a slider step repaints the label alone.
void hold_size_for(QLabel* label, const QString& widest)
{
    const QString text = label->text();
    label->setText(widest);
    label->setFixedSize(label->sizeHint());
    label->setText(text);
}

// Title, slider and value label, stacked and centred.
QVBoxLayout* make_editor_column(const QString& title, QSlider* slider, QLabel* value_label, QWidget* parent)
{
    auto* column = new QVBoxLayout();
    column->setAlignment(Qt::AlignHCenter);
    QLabel* title_label = make_centred_label(title, parent);
    title_label->setBuddy(slider);
    column->addWidget(title_label);
    column->addWidget(slider, 1, Qt::AlignHCenter);
    column->addWidget(value_label);
    return column;
}

// Shows the point on the editor: both sliders, whose range ends hold a value beyond them, quietly
// (a slider moved here is no edit), and both labels with the exact values.
void show_point_editor(CompensationTool& tool, const LUTPoint& p)
{
    {
        const QSignalBlocker block_ampl(tool.sld_ampl);
        const QSignalBlocker block_phase(tool.sld_phase);
        tool.sld_ampl->setValue(
            tuning::to_slider(p.ampl_pct, tool.sld_ampl->minimum(), tool.sld_ampl->maximum()));
        tool.sld_phase->setValue(
            tuning::to_slider(p.phase_deg, tool.sld_phase->minimum(), tool.sld_phase->maximum()));
    }
    tool.lbl_ampl->setText(notation::percent(p.ampl_pct));
    tool.lbl_phase->setText(tuning::phase_label_text(p.phase_deg));
}

// The operator's edit of one value of a point: one undoable step, which shows itself
// (_show_points). A value that changes nothing is no step; the point is shown all the same, and
// its tone played again, as after any edit. Returns the value stored.
double edit_value(CompensationTool& tool, int row, int column, double value, session::EditGesture gesture)
{
    const double before = tuning::column_field(tool._active_points()[static_cast<std::size_t>(row)], column);
    const double stored = tool.session->doc().edit_point(row, column, value, gesture);
    if (std::bit_cast<std::uint64_t>(stored) == std::bit_cast<std::uint64_t>(before))
        tool._show_points(row, -1);
    return stored;
}

// A slider move edits the selected point.
void apply_slider_edit(CompensationTool& tool, int column, double value)
{
    const std::optional<int> row = tool._selected_index();
    if (!row || static_cast<std::size_t>(*row) >= tool._active_points().size())
        return;
    const QSlider* slider = column == tuning::kColumnAmplitude ? tool.sld_ampl : tool.sld_phase;
    edit_value(tool, *row, column, value,
               slider->isSliderDown() ? session::EditGesture::SliderDrag : session::EditGesture::SliderStep);
}

} // namespace

void CompensationTool::_build_tab_tuning()
{
    auto* page = new QWidget(tabs);
    auto* page_layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("Tuning"), page);
    auto* group_layout = new QVBoxLayout(group);

    _build_control_row(group_layout);
    _build_rf_drive_group(group_layout);
    _build_interp_group(group_layout);

    tbl = make_point_table(group);

    auto* editor = new QGroupBox(QStringLiteral("Selected point edit"), group);
    auto* editor_layout = new QVBoxLayout(editor);
    sld_ampl = make_point_slider(QStringLiteral("sld_ampl"), 0, kAmplitudeSliderMax, 500, editor);
    sld_phase =
        make_point_slider(QStringLiteral("sld_phase"), -kPhaseSliderMax, kPhaseSliderMax, 3000, editor);
    lbl_ampl = make_centred_label(notation::percent(0.0), editor);
    lbl_ampl->setObjectName(QStringLiteral("lbl_ampl"));
    lbl_phase = make_centred_label(tuning::phase_label_text(0.0), editor);
    lbl_phase->setObjectName(QStringLiteral("lbl_phase"));
    hold_size_for(lbl_ampl, notation::percent(-100.0));
    hold_size_for(lbl_phase, tuning::phase_label_text(-180.0));
    auto* editor_row = new QHBoxLayout();
    editor_row->addLayout(make_editor_column(QStringLiteral("Amplitude"), sld_ampl, lbl_ampl, editor), 1);
    editor_row->addSpacing(kEditorColumnSpacing);
    editor_row->addLayout(make_editor_column(QStringLiteral("Phase"), sld_phase, lbl_phase, editor), 1);
    editor_layout->addLayout(editor_row, 1);

    auto* middle_row = new QHBoxLayout();
    middle_row->addWidget(tbl, 2);
    middle_row->addWidget(editor, 1);
    middle_row->addWidget(_build_plot_canvas(), 2);
    group_layout->addLayout(middle_row);

    page_layout->addWidget(group);
    page_layout->addStretch(1);
    tabs->addTab(page, QStringLiteral("2) Tuning"));

    _connect_rf_signals();
    _connect_interp_signals();
    connect(tbl, &QTableWidget::itemSelectionChanged, this, &CompensationTool::on_point_selected);
    connect(tbl, &QTableWidget::itemChanged, this, &CompensationTool::on_table_item_changed);
    connect(sld_ampl, &QSlider::valueChanged, this, &CompensationTool::on_point_ampl_changed);
    connect(sld_phase, &QSlider::valueChanged, this, &CompensationTool::on_point_phase_changed);
    // A press starts a drag: everything until the next press merges into one step.
    for (QSlider* slider : {sld_ampl, sld_phase})
        connect(slider, &QSlider::sliderPressed, &session->doc(), &session::TuningSession::begin_drag);
    connect(&session->doc(), &session::TuningSession::pointsChanged, this, &CompensationTool::_show_points);
    sld_ampl->installEventFilter(_wheel_filter);
    sld_phase->installEventFilter(_wheel_filter);
}

LUTPoints& CompensationTool::_active_points()
{
    return lut_points_global;
}

std::optional<int> CompensationTool::_selected_index() const
{
    if (!tbl)
        return std::nullopt;
    const QModelIndexList rows = tbl->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.front().row();
}

void CompensationTool::_show_points(int row, int selected)
{
    const LUTPoints& points = _active_points();
    if (row < 0) {
        {
            const QScopedValueRollback<bool> quiet(_table_updating, true);
            {
                const QSignalBlocker silent(tbl);
                tbl->clearSelection();
            }
            tuning::fill_point_rows(tbl, points);
        }
        // Selecting runs the selection handler: sliders, labels, plot and tone show the point.
        if (selected >= 0 && selected < tbl->rowCount())
            tbl->selectRow(selected);
        else
            _update_plot();
        return;
    }
    const LUTPoint& p = points[static_cast<std::size_t>(row)];
    {
        const QScopedValueRollback<bool> quiet(_table_updating, true);
        for (int column = 0; column < tuning::kColumnCount; ++column)
            if (QTableWidgetItem* cell = tbl->item(row, column))
                cell->setText(tuning::cell_text(p, column));
    }
    if (_selected_index() == row) {
        show_point_editor(*this, p);
        _tone_debounce->start();
    }
    _update_plot();
}

void CompensationTool::on_point_selected()
{
    const std::optional<int> row = _selected_index();
    session->doc().set_selected_row(row);
    const LUTPoints& points = _active_points();
    if (!row || static_cast<std::size_t>(*row) >= points.size())
        return;
    show_point_editor(*this, points[static_cast<std::size_t>(*row)]);
    _update_plot();
    _tone_debounce->start();
}

void CompensationTool::on_table_item_changed(QTableWidgetItem* item)
{
    if (_table_updating || !item)
        return;
    const int row = item->row();
    const int column = item->column();
    const LUTPoints& points = _active_points();
    if (row < 0 || static_cast<std::size_t>(row) >= points.size() || column < 0
        || column >= tuning::kColumnCount)
        return;
    const LUTPoint& p = points[static_cast<std::size_t>(row)];

    const QString typed_text = item->text();
    const std::optional<double> typed = tuning::parse_cell_number(typed_text);
    if (!typed) {
        const QScopedValueRollback<bool> raised(_table_updating, true);
        item->setText(tuning::cell_text(p, column));
        return;
    }
    const double stored = edit_value(*this, row, column, *typed, session::EditGesture::Cell);
    // The cell keeps the text as typed while the point holds the stored value, clamped or floored
    // values included; only a phase that the wrap moved shows as stored.
    if (column != tuning::kColumnPhase || std::fabs(stored - *typed) <= tuning::kPhaseRewriteTolerance) {
        const QScopedValueRollback<bool> raised(_table_updating, true);
        item->setText(typed_text);
    }
}

void CompensationTool::on_point_ampl_changed(int v)
{
    apply_slider_edit(*this, tuning::kColumnAmplitude, tuning::from_slider(v));
}

void CompensationTool::on_point_phase_changed(int v)
{
    apply_slider_edit(*this, tuning::kColumnPhase, tuning::from_slider(v));
}
