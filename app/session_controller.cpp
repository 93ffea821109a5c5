// The tuning session in the main window: undo and redo, session files, autosave and recovery.
#include "app/session_controller.h"

#include "app/compensation_tool.h"
#include "common/error_text.h"
#include "common/prompts.h"
#include "session/autosave.h"
#include "session/session_file.h"
#include "tuning/point_edit.h"
#include "tuning/point_table.h"
#include "tuning/value_rules.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QUndoStack>

#include <cmath>

namespace {

const QString kSessionFilter = QStringLiteral("Tuning sessions (*.aocsession);;All files (*.*)");

// RF drive sliders count tenths of a percent.
int rf_slider_value(double percent)
{
    return int(std::lround(percent * 10.0));
}

QPushButton* make_button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QAction* add_shortcut(QWidget& window, const char* name, const QList<QKeySequence>& keys)
{
    auto* action = new QAction(&window);
    action->setObjectName(QLatin1String(name));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action);
    return action;
}

QStringList ao_model_names(const QComboBox* box)
{
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    return names;
}

} // namespace

SessionController::SessionController(CompensationTool& tool)
    : QObject(&tool)
    , tool_(tool)
{
}

SessionController::~SessionController()
{
    if (autosave_)
        autosave_->finish();
}

// ---------------------------------------------------------------- builders

void SessionController::build_undo_buttons(QBoxLayout* row, QWidget* parent)
{
    btn_undo_ = make_button(QStringLiteral("Undo"), "btn_undo", parent);
    btn_redo_ = make_button(QStringLiteral("Redo"), "btn_redo", parent);
    row->addWidget(btn_undo_);
    row->addWidget(btn_redo_);
    update_undo_buttons();
}

void SessionController::build_file_buttons(QBoxLayout* row, QWidget* parent)
{
    QPushButton* open = make_button(QStringLiteral("Open session\u2026"), "btn_open_session", parent);
    QPushButton* save = make_button(QStringLiteral("Save session\u2026"), "btn_save_session", parent);
    open->setToolTip(
        QStringLiteral("Open a tuning session (.aocsession): points, styles and settings (Ctrl+O)"));
    save->setToolTip(QStringLiteral("Save the tuning session (.aocsession) to resume it later (Ctrl+S)"));
    row->addWidget(open);
    row->addWidget(save);
    connect(open, &QPushButton::clicked, this, &SessionController::open_session);
    connect(save, &QPushButton::clicked, this, &SessionController::save_session);
}

void SessionController::build_recovery_bar(QBoxLayout* page, QWidget* parent)
{
    recovery_bar_ = new QFrame(parent);
    recovery_bar_->setObjectName(QStringLiteral("recovery_bar"));
    recovery_bar_->setFrameShape(QFrame::StyledPanel);
    recovery_bar_->setStyleSheet(QStringLiteral("#recovery_bar { background: #fff4c2; }"));
    auto* row = new QHBoxLayout(recovery_bar_);
    recovery_text_ = new QLabel(recovery_bar_);
    recovery_text_->setObjectName(QStringLiteral("lbl_recovery"));
    QPushButton* restore = make_button(QStringLiteral("Restore"), "btn_restore_session", recovery_bar_);
    QPushButton* discard = make_button(QStringLiteral("Discard"), "btn_discard_session", recovery_bar_);
    row->addWidget(recovery_text_, 1);
    row->addWidget(restore);
    row->addWidget(discard);
    recovery_bar_->hide();
    page->addWidget(recovery_bar_);
    connect(restore, &QPushButton::clicked, this, &SessionController::restore_left_work);
    connect(discard, &QPushButton::clicked, this, &SessionController::discard_left_work);
}

// ---------------------------------------------------------------- attach

void SessionController::attach()
{
    connect_settings();
    capture_settings();

    QUndoStack* stack = doc_.undo_stack();
    for (auto signal : {&QUndoStack::canUndoChanged, &QUndoStack::canRedoChanged})
        connect(stack, signal, this, &SessionController::update_undo_buttons);
    for (auto signal : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        connect(stack, signal, this, &SessionController::update_undo_buttons);
    connect(btn_undo_, &QPushButton::clicked, this, &SessionController::undo);
    connect(btn_redo_, &QPushButton::clicked, this, &SessionController::redo);
    connect(add_shortcut(tool_, "act_undo", {QKeySequence(Qt::CTRL | Qt::Key_Z)}), &QAction::triggered, this,
            &SessionController::undo);
    connect(
        add_shortcut(tool_, "act_redo",
                     {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}),
        &QAction::triggered, this, &SessionController::redo);
    connect(add_shortcut(tool_, "act_open_session", {QKeySequence(Qt::CTRL | Qt::Key_O)}),
            &QAction::triggered, this, &SessionController::open_session);
    connect(add_shortcut(tool_, "act_save_session", {QKeySequence(Qt::CTRL | Qt::Key_S)}),
            &QAction::triggered, this, &SessionController::save_session);

    // A press starts a drag: everything until the next press merges into one step.
    for (QSlider* slider : {tool_.sld_ampl, tool_.sld_phase})
        connect(slider, &QSlider::sliderPressed, &doc_, &session::TuningSession::begin_drag);

    connect(&doc_, &session::TuningSession::pointReplayed, this, &SessionController::show_point);
    connect(&doc_, &session::TuningSession::pointsReplayed, this, &SessionController::show_points);
    connect(&doc_, &session::TuningSession::stylesReplayed, this, [this] {
        show_styles();
        tool_._update_plot();
    });
    connect(&doc_, &session::TuningSession::documentReplayed, this, &SessionController::show_document);

    autosave_ = std::make_unique<session::Autosave>(doc_, session::state_folder());
    connect(autosave_.get(), &session::Autosave::failed, this, [this](const QString& why) {
        tool_.log->log(QStringLiteral("[Session] Autosave failed: %1").arg(why));
    });
    offer_left_work();
}

// The settings around the points follow their widgets into the session.
void SessionController::connect_settings()
{
    const auto capture = [this] { capture_settings(); };
    for (QDoubleSpinBox* box :
         {tool_.spin_fmin, tool_.spin_fmax, tool_.spin_start_ampl, tool_.spin_wl_nm, tool_.spin_timeout})
        connect(box, &QDoubleSpinBox::valueChanged, this, capture);
    connect(tool_.spin_points, &QSpinBox::valueChanged, this, capture);
    connect(tool_.ao_model, &QComboBox::currentTextChanged, this, capture);
    for (QSlider* slider : {tool_.sld_dds, tool_.sld_w1, tool_.sld_w2})
        connect(slider, &QSlider::valueChanged, this, capture);
    connect(tool_.btn_sync_wipers, &QPushButton::toggled, this, capture);
}

void SessionController::capture_settings()
{
    doc_.set_starting({tool_.spin_fmin->value(), tool_.spin_fmax->value(), tool_.spin_points->value(),
                       tool_.spin_start_ampl->value()});
    doc_.set_ao({tool_.ao_model->currentText(), tool_.spin_wl_nm->value()});
    doc_.set_rf({tool_.sld_dds->value() / 10.0, tool_.sld_w1->value() / 10.0, tool_.sld_w2->value() / 10.0,
                 tool_.btn_sync_wipers->isChecked()});
    doc_.set_store_timeout(tool_.spin_timeout->value());
}

// ---------------------------------------------------------------- showing the session

void SessionController::show_point(int row)
{
    const LUTPoint& p = doc_.data().points[std::size_t(row)];
    {
        const QScopedValueRollback<bool> quiet(tool_._table_updating, true);
        for (int column = 0; column < tuning::kColumnCount; ++column)
            if (QTableWidgetItem* cell = tool_.tbl->item(row, column))
                cell->setText(tuning::cell_text(p, column));
    }
    if (tool_._selected_index() == row) {
        {
            const QSignalBlocker block_ampl(tool_.sld_ampl);
            const QSignalBlocker block_phase(tool_.sld_phase);
            tool_.sld_ampl->setValue(
                tuning::to_slider(p.ampl_pct, tool_.sld_ampl->minimum(), tool_.sld_ampl->maximum()));
            tool_.sld_phase->setValue(
                tuning::to_slider(p.phase_deg, tool_.sld_phase->minimum(), tool_.sld_phase->maximum()));
        }
        tool_.lbl_ampl->setText(tuning::percent_label_text(p.ampl_pct));
        tool_.lbl_phase->setText(tuning::phase_label_text(p.phase_deg));
        tool_._tone_debounce->start();
    }
    tool_._update_plot();
}

void SessionController::show_points(int selected_row)
{
    {
        const QScopedValueRollback<bool> quiet(tool_._table_updating, true);
        {
            const QSignalBlocker silent(tool_.tbl);
            tool_.tbl->clearSelection();
        }
        tuning::fill_point_rows(tool_.tbl, doc_.data().points);
    }
    // Selecting runs the selection handler: sliders, labels, plot and tone show the point.
    if (selected_row >= 0 && selected_row < tool_.tbl->rowCount())
        tool_.tbl->selectRow(selected_row);
    else
        tool_._update_plot();
}

void SessionController::show_styles()
{
    const QSignalBlocker block_amp(tool_.cmb_amp_interp);
    const QSignalBlocker block_phase(tool_.cmb_phase_interp);
    tool_.cmb_amp_interp->setCurrentIndex(tool_._interp_index_for_value(tool_.amp_interp_style));
    tool_.cmb_phase_interp->setCurrentIndex(tool_._interp_index_for_value(tool_.phase_interp_style));
}

void SessionController::show_settings()
{
    const session::Settings s = doc_.data().settings;
    const QSignalBlocker b1(tool_.spin_fmin), b2(tool_.spin_fmax), b3(tool_.spin_points),
        b4(tool_.spin_start_ampl), b5(tool_.ao_model), b6(tool_.spin_wl_nm), b7(tool_.spin_timeout);
    tool_.spin_fmin->setValue(s.starting.f_min_mhz);
    tool_.spin_fmax->setValue(s.starting.f_max_mhz);
    tool_.spin_points->setValue(s.starting.points);
    tool_.spin_start_ampl->setValue(s.starting.start_ampl_pct);
    const int model = tool_.ao_model->findText(s.ao.model, Qt::MatchFixedString);
    tool_.ao_model->setCurrentIndex(model >= 0 ? model : 0);
    tool_.spin_wl_nm->setValue(s.ao.wavelength_nm);
    tool_.spin_timeout->setValue(s.store_timeout_s);
}

// The sliders show the session's levels, then its whole RF state goes on the synthesiser at once
// (image path in bypass included), a refused level with its slider's usual line. Sync is switched
// off while the wipers move apart and on again last, so each wiper gets its own level before sync
// brings them together.
void SessionController::apply_rf_levels()
{
    const session::RfDrive rf = doc_.data().settings.rf;
    tool_.btn_sync_wipers->setChecked(false);
    {
        const QScopedValueRollback<bool> quiet(tool_._rf_quiet, true);
        tool_.sld_dds->setValue(rf_slider_value(rf.dds_pct));
        tool_.sld_w1->setValue(rf_slider_value(rf.ch1_pct));
        tool_.sld_w2->setValue(rf_slider_value(rf.ch2_pct));
    }
    tool_._apply_rf_state();
    tool_.btn_sync_wipers->setChecked(rf.sync_wipers);
}

void SessionController::show_document(int selected_row)
{
    show_settings();
    show_styles();
    show_points(selected_row);
}

void SessionController::update_undo_buttons()
{
    if (!btn_undo_)
        return;
    const QUndoStack* stack = doc_.undo_stack();
    btn_undo_->setEnabled(stack->canUndo());
    btn_redo_->setEnabled(stack->canRedo());
    btn_undo_->setToolTip(stack->canUndo() ? QStringLiteral("Undo: %1 (Ctrl+Z)").arg(stack->undoText())
                                           : QStringLiteral("Nothing to undo"));
    btn_redo_->setToolTip(stack->canRedo() ? QStringLiteral("Redo: %1 (Ctrl+Shift+Z)").arg(stack->redoText())
                                           : QStringLiteral("Nothing to redo"));
}

// ---------------------------------------------------------------- undo and redo

void SessionController::undo()
{
    const QUndoStack* stack = doc_.undo_stack();
    if (!stack->canUndo())
        return;
    tool_.log->log(QStringLiteral("[Edit] Undo: %1").arg(stack->undoText()));
    doc_.undo();
}

void SessionController::redo()
{
    const QUndoStack* stack = doc_.undo_stack();
    if (!stack->canRedo())
        return;
    tool_.log->log(QStringLiteral("[Edit] Redo: %1").arg(stack->redoText()));
    doc_.redo();
}

// ---------------------------------------------------------------- session files

void SessionController::open_session()
{
    const QString fn =
        prompts().open_file_name(&tool_, QStringLiteral("Open session"), QString(), kSessionFilter);
    if (fn.isEmpty())
        return;
    session::SessionData data;
    try {
        data = session::read_session(fn);
        session::check_ao_model(data, ao_model_names(tool_.ao_model));
    } catch (const std::exception& e) {
        tool_.log->log(QStringLiteral("[Session] Open error: %1").arg(error_text(e)));
        prompts().critical(&tool_, QStringLiteral("Open session error"), error_text(e));
        return;
    }
    doc_.load(data);
    tool_.log->log(QStringLiteral("[Session] Opened %1 (%2 points).").arg(fn).arg(data.points.size()));
    show_document(data.points.empty() ? -1 : 0);
    apply_rf_levels();
    autosave_->update_now();
}

void SessionController::save_session()
{
    QString fn = prompts().save_file_name(&tool_, QStringLiteral("Save session"),
                                          QStringLiteral("tuning.aocsession"), kSessionFilter);
    if (fn.isEmpty())
        return;
    capture_settings();
    try {
        session::write_session(fn, doc_.data());
    } catch (const std::exception& e) {
        tool_.log->log(QStringLiteral("[Session] Save error: %1").arg(error_text(e)));
        prompts().critical(&tool_, QStringLiteral("Save session error"), error_text(e));
        return;
    }
    doc_.mark_saved();
    autosave_->update_now();
    tool_.log->log(QStringLiteral("[Session] Saved %1.").arg(fn));
}

// ---------------------------------------------------------------- recovery

QString SessionController::left_work_time() const
{
    return left_work_->saved_at().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void SessionController::offer_left_work()
{
    left_work_ = autosave_->claim_left_work();
    if (!left_work_) {
        recovery_bar_->hide();
        return;
    }
    recovery_text_->setText(QStringLiteral("Unsaved tuning from %1 (%2 points)")
                                .arg(left_work_time())
                                .arg(left_work_->data().points.size()));
    recovery_bar_->show();
}

void SessionController::close_left_work()
{
    left_work_->remove();
    left_work_.reset();
    offer_left_work();
}

void SessionController::restore_left_work()
{
    if (!left_work_)
        return;
    const session::SessionData data = left_work_->data();
    doc_.restore(data, QStringLiteral("Restore unsaved tuning"));
    tool_.log->log(QStringLiteral("[Session] Restored unsaved tuning from %1 (%2 points).")
                       .arg(left_work_time())
                       .arg(data.points.size()));
    show_document(data.points.empty() ? -1 : 0);
    apply_rf_levels();
    // The work now lives in this instance's autosave; the old file goes once that is written.
    autosave_->flush();
    close_left_work();
}

void SessionController::discard_left_work()
{
    if (!left_work_)
        return;
    tool_.log->log(QStringLiteral("[Session] Discarded unsaved tuning from %1.").arg(left_work_time()));
    close_left_work();
}
