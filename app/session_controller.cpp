// The tuning session in the main window: undo and redo, session files, autosave and recovery.
#include "app/session_controller.h"

#include "common/accessible_names.h"
#include "common/error_text.h"
#include "common/prompts.h"
#include "session/autosave.h"
#include "session/session_file.h"
#include "tuning/value_rules.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

namespace {

const QString kSessionFilter = QStringLiteral("Tuning sessions (*.aocsession);;All files (*.*)");
const QString kDefaultSessionFile = QStringLiteral("tuning.aocsession");
// How long "Autosave works again." stays in view.
constexpr int kResumedNoticeMs = 10000;

QPushButton* make_button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

QAction* add_shortcut(QWidget& window, const char* name, const QList<QKeySequence>& keys)
{
    // The window owns the action. An action's shortcuts work only once it is added to a widget,
    // and the window context lets them fire whichever child has the focus.
    auto* action = new QAction(&window);
    action->setObjectName(QLatin1String(name));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action);
    return action;
}

QStringList ao_model_names(const QComboBox* box)
{
    // open_session passes this list to check_ao_model, so a file's model is checked against what
    // the box offers.
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    return names;
}

// A setting as the session keeps it: its own value for as long as the control shows that value
// (rounded to a box's decimals or a slider's steps), the control's once the operator changes it.
// An opened 100.12345 MHz stays 100.12345, not the 100.123 its box shows.
double kept_value(double session_value, double control_value, double session_value_shown)
{
    // An exact comparison of doubles is intended: callers put the session value through the same
    // rounding as the control, so an untouched control matches exactly.
    return control_value == session_value_shown ? session_value : control_value;
}

double box_value(const QDoubleSpinBox* box, double session_value)
{
    // As QDoubleSpinBox::setValue rounds and bounds a value.
    const double shown = std::clamp(QString::number(session_value, 'f', box->decimals()).toDouble(),
                                    box->minimum(), box->maximum());
    // With three decimals, a session value of 100.12345 gives shown = 100.123. While the box reads
    // 100.123 the result is 100.12345; once it is stepped to 100.124 the result is 100.124. The
    // clamp does the same for a value beyond the range: 250 in a box that ends at 200 is shown as
    // 200, and 250 is kept.
    return kept_value(session_value, box->value(), shown);
}

double rf_value(const QSlider* slider, double session_pct)
{
    // The session's percentage goes to a slider position and back, which gives what an untouched
    // slider would report. A percentage between two steps therefore survives until the slider is
    // moved.
    return kept_value(session_pct, tuning::rf_from_slider(slider->value()),
                      tuning::rf_from_slider(tuning::rf_to_slider(session_pct)));
}

// The box finds a model in any letter case: "none" shows as "None".
QString model_name(const QComboBox* box, const QString& session_model)
{
    const QString shown = box->currentText();
    // The session's spelling wins while both name the same model, so merely showing "none" as
    // "None" does not count as a change.
    return shown.compare(session_model, Qt::CaseInsensitive) == 0 ? session_model : shown;
}

QString when(const session::LeftWork& work)
{
    return work.saved_at().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString left_work_text(const session::LeftWork& work)
{
    const QString of = work.origin().isEmpty()
                           ? QString()
                           : QStringLiteral(" of %1").arg(QFileInfo(work.origin()).fileName());
    const QString read_only = work.read_only() ? QStringLiteral(", read-only") : QString();
    // The several-argument form of arg fills the markers in one pass, so a "%2" inside a file name
    // is not taken for a marker. It accepts strings alone, hence the conversion of the point
    // count.
    return QStringLiteral("Unsaved tuning%1 from %2 (%3 points%4)")
        .arg(of, when(work), QString::number(work.data().points.size()), read_only);
}

QString session_label_text(const QString& file, bool unsaved)
{
    const QString name = file.isEmpty() ? QStringLiteral("untitled") : QFileInfo(file).fileName();
    return QStringLiteral("Session: %1%2")
        .arg(name, unsaved ? QStringLiteral(" (unsaved changes)") : QString());
}

} // namespace

SessionController::SessionController(QObject* parent)
    : QObject(parent)
{
}

SessionController::~SessionController()
{
    // The autosave exists once attach has run; a controller that was never attached has nothing to
    // finish.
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
    // The clicks and the undo stack's signals are connected later, in attach, so the starting
    // state and tool tips are set by hand here.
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
    // Both slots use host_ and autosave_, which attach fills in, so attach has to run before the
    // operator can click.
    connect(open, &QPushButton::clicked, this, &SessionController::open_session);
    connect(save, &QPushButton::clicked, this, &SessionController::save_session);
}

void SessionController::build_recovery_bar(QBoxLayout* page, QWidget* parent)
{
    recovery_bar_ = new QFrame(parent);
    // The style sheet below selects by this name. Without the selector the background would spread
    // to the labels, box and buttons inside the frame.
    recovery_bar_->setObjectName(QStringLiteral("recovery_bar"));
    recovery_bar_->setFrameShape(QFrame::StyledPanel);
    recovery_bar_->setStyleSheet(QStringLiteral("#recovery_bar { background: #fff4c2; }"));
    auto* row = new QHBoxLayout(recovery_bar_);
    recovery_text_ = new QLabel(recovery_bar_);
    recovery_text_->setObjectName(QStringLiteral("lbl_recovery"));
    // With several left, the operator picks the one the buttons act on.
    left_work_label_ = new QLabel(QStringLiteral("Tuning to restore or discard:"), recovery_bar_);
    left_work_choice_ = new NamedComboBox(recovery_bar_);
    left_work_choice_->setObjectName(QStringLiteral("cmb_left_work"));
    // Entries contain file names and can be long; the cap keeps the box from pushing the buttons
    // out of the row.
    left_work_choice_->setMaximumWidth(480);
    left_work_label_->setBuddy(left_work_choice_);
    left_work_label_->hide();
    left_work_choice_->hide();
    QPushButton* restore = make_button(QStringLiteral("Restore"), "btn_restore_session", recovery_bar_);
    QPushButton* discard = make_button(QStringLiteral("Discard"), "btn_discard_session", recovery_bar_);
    row->addWidget(recovery_text_, 1);
    row->addWidget(left_work_label_);
    row->addWidget(left_work_choice_);
    row->addWidget(restore);
    row->addWidget(discard);
    // The bar stays hidden until show_left_work finds something to offer.
    recovery_bar_->hide();
    page->addWidget(recovery_bar_);
    connect(restore, &QPushButton::clicked, this, &SessionController::restore_left_work);
    connect(discard, &QPushButton::clicked, this, &SessionController::discard_left_work);
}

void SessionController::build_status(QTabWidget* tabs)
{
    auto* corner = new QWidget(tabs);
    auto* row = new QHBoxLayout(corner);
    row->setContentsMargins(8, 0, 4, 0);
    row->setSpacing(8);
    session_label_ = new QLabel(corner);
    session_label_->setObjectName(QStringLiteral("lbl_session"));
    // Flush with the window's edge, its unsaved mark growing to the left (the label keeps one width).
    session_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    autosave_notice_ = new QLabel(corner);
    autosave_notice_->setObjectName(QStringLiteral("lbl_autosave"));
    autosave_notice_->setStyleSheet(
        QStringLiteral("#lbl_autosave { background: #fff4c2; padding: 2px 6px; }"));
    autosave_notice_->hide();
    notice_timer_ = new QTimer(autosave_notice_);
    notice_timer_->setSingleShot(true);
    notice_timer_->setInterval(kResumedNoticeMs);
    connect(notice_timer_, &QTimer::timeout, autosave_notice_, &QWidget::hide);
    row->addWidget(autosave_notice_);
    row->addWidget(session_label_);
    tabs->setCornerWidget(corner, Qt::TopRightCorner);
}

// ---------------------------------------------------------------- attach

void SessionController::attach(SessionHost host)
{
    host_ = std::move(host);
    connect_settings();
    capture_settings();
    // What the window starts with is nothing to keep: unsaved work is what changes from here on.
    doc_.mark_saved();

    QUndoStack* stack = doc_.undo_stack();
    for (auto signal : {&QUndoStack::canUndoChanged, &QUndoStack::canRedoChanged})
        connect(stack, signal, this, &SessionController::update_undo_buttons);
    for (auto signal : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        connect(stack, signal, this, &SessionController::update_undo_buttons);
    connect(btn_undo_, &QPushButton::clicked, this, &SessionController::undo);
    connect(btn_redo_, &QPushButton::clicked, this, &SessionController::redo);
    QWidget& window = *host_.window;
    act_undo_ = add_shortcut(window, "act_undo", {QKeySequence(Qt::CTRL | Qt::Key_Z)});
    act_redo_ =
        add_shortcut(window, "act_redo",
                     {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(act_undo_, &QAction::triggered, this, &SessionController::undo);
    connect(act_redo_, &QAction::triggered, this, &SessionController::redo);
    // A spin box's text field takes these keys for its own undo even with nothing typed to undo.
    // Both see them: the field as the focus widget, the box when the field passes them on.
    for (QAbstractSpinBox* box : window.findChildren<QAbstractSpinBox*>()) {
        box->installEventFilter(this);
        if (auto* edit = box->findChild<QLineEdit*>())
            edit->installEventFilter(this);
    }
    window.installEventFilter(this);
    connect(add_shortcut(window, "act_open_session", {QKeySequence(Qt::CTRL | Qt::Key_O)}),
            &QAction::triggered, this, &SessionController::open_session);
    connect(add_shortcut(window, "act_save_session", {QKeySequence(Qt::CTRL | Qt::Key_S)}),
            &QAction::triggered, this, &SessionController::save_session);

    connect(&doc_, &session::TuningSession::documentChanged, this, &SessionController::show_settings);

    connect(&doc_, &session::TuningSession::changed, this, &SessionController::update_session_label);
    connect(stack, &QUndoStack::cleanChanged, this, &SessionController::update_session_label);
    update_session_label();

    autosave_ = std::make_unique<session::Autosave>(doc_, session::state_folder());
    connect(autosave_.get(), &session::Autosave::stopped, this, &SessionController::autosave_stopped);
    connect(autosave_.get(), &session::Autosave::resumed, this, &SessionController::autosave_resumed);
    connect(autosave_.get(), &session::Autosave::written, this, [this](quint64 job) {
        if (job > restored_before_job_)
            remove_restored_files();
    });
    if (!autosave_->off_reason().isEmpty())
        autosave_stopped(autosave_->off_reason());
    offer_left_work();
}

bool SessionController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_.window && event->type() == QEvent::Close && autosave_ && !may_close()) {
        event->ignore();
        return true;
    }
    if (event->type() != QEvent::ShortcutOverride || !act_undo_)
        return QObject::eventFilter(watched, event);
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (auto* box = qobject_cast<QAbstractSpinBox*>(watched))
        edit = box->findChild<QLineEdit*>();
    if (!edit)
        return QObject::eventFilter(watched, event);
    const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
    const bool window_undo = act_undo_->shortcuts().contains(keys) && !edit->isUndoAvailable();
    const bool window_redo = act_redo_->shortcuts().contains(keys) && !edit->isRedoAvailable();
    if (!window_undo && !window_redo)
        return QObject::eventFilter(watched, event);
    // Not accepted: the shortcut goes to the window.
    event->ignore();
    return true;
}

// The settings around the points follow their widgets into the session.
void SessionController::connect_settings()
{
    const SessionSettingsControls& c = host_.settings;
    // The sender is captured by pointer so that capture_setting can tell which control changed and
    // leave the other settings alone.
    for (QDoubleSpinBox* box :
         {c.f_min_mhz, c.f_max_mhz, c.start_ampl_pct, c.wavelength_nm, c.store_timeout_s})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this, box] { capture_setting(box); });
    connect(c.points, &QSpinBox::valueChanged, this, [this, box = c.points] { capture_setting(box); });
    connect(c.ao_model, &QComboBox::currentTextChanged, this,
            [this, box = c.ao_model] { capture_setting(box); });
    for (QSlider* slider : {c.dds, c.ch1, c.ch2})
        connect(slider, &QSlider::valueChanged, this, [this, slider] { capture_setting(slider); });
    connect(c.sync_wipers, &QPushButton::toggled, this,
            [this, button = c.sync_wipers] { capture_setting(button); });
}

void SessionController::capture_settings()
{
    const SessionSettingsControls& c = host_.settings;
    // Each call starts from the document as the call before left it, so the results add up to a
    // full set. Values a control shows merely rounded keep their session precision.
    for (const QObject* control : std::initializer_list<const QObject*>{
             c.f_min_mhz, c.f_max_mhz, c.points, c.start_ampl_pct, c.ao_model, c.wavelength_nm, c.dds, c.ch1,
             c.ch2, c.sync_wipers, c.store_timeout_s})
        capture_setting(control);
}

// One control's setting, alone: while a session is shown, the controls not yet set show the
// session before it.
void SessionController::capture_setting(const QObject* control)
{
    const SessionSettingsControls& c = host_.settings;
    // A copy of the session's settings, in which the chain below replaces the one field belonging
    // to the control.
    session::Settings s = doc_.data().settings;
    if (control == c.f_min_mhz)
        s.starting.f_min_mhz = box_value(c.f_min_mhz, s.starting.f_min_mhz);
    else if (control == c.f_max_mhz)
        s.starting.f_max_mhz = box_value(c.f_max_mhz, s.starting.f_max_mhz);
    else if (control == c.points)
        s.starting.points = c.points->value();
    else if (control == c.start_ampl_pct)
        s.starting.start_ampl_pct = box_value(c.start_ampl_pct, s.starting.start_ampl_pct);
    else if (control == c.ao_model)
        s.ao.model = model_name(c.ao_model, s.ao.model);
    else if (control == c.wavelength_nm)
        s.ao.wavelength_nm = box_value(c.wavelength_nm, s.ao.wavelength_nm);
    else if (control == c.dds)
        s.rf.dds_pct = rf_value(c.dds, s.rf.dds_pct);
    else if (control == c.ch1)
        s.rf.ch1_pct = rf_value(c.ch1, s.rf.ch1_pct);
    else if (control == c.ch2)
        s.rf.ch2_pct = rf_value(c.ch2, s.rf.ch2_pct);
    else if (control == c.sync_wipers)
        s.rf.sync_wipers = c.sync_wipers->isChecked();
    else if (control == c.store_timeout_s)
        s.store_timeout_s = box_value(c.store_timeout_s, s.store_timeout_s);
    // All four groups are handed back, but just the one holding the changed field differs from
    // what the document had.
    doc_.set_starting(s.starting);
    doc_.set_ao(s.ao);
    doc_.set_rf(s.rf);
    doc_.set_store_timeout(s.store_timeout_s);
}

// ---------------------------------------------------------------- showing the session

// The boxes show the settings of a session opened or restored (or of its undo), quietly. The RF
// levels act on the synthesiser and are applied apart (host_.apply_rf_levels).
void SessionController::show_settings()
{
    const SessionSettingsControls& c = host_.settings;
    const session::Settings s = doc_.data().settings;
    // The blockers last until the function returns, so filling in a box is not taken for an edit
    // and sent back through capture_setting.
    const QSignalBlocker b1(c.f_min_mhz), b2(c.f_max_mhz), b3(c.points), b4(c.start_ampl_pct), b5(c.ao_model),
        b6(c.wavelength_nm), b7(c.store_timeout_s);
    // setValue rounds and bounds what is shown. The document keeps the exact number, and box_value
    // later recognises the shown one as unchanged.
    c.f_min_mhz->setValue(s.starting.f_min_mhz);
    c.f_max_mhz->setValue(s.starting.f_max_mhz);
    c.points->setValue(s.starting.points);
    c.start_ampl_pct->setValue(s.starting.start_ampl_pct);
    // MatchFixedString ignores letter case, which model_name relies on too: "none" finds "None". A
    // name that is not in the list gives -1, and the first entry is shown.
    const int model = c.ao_model->findText(s.ao.model, Qt::MatchFixedString);
    c.ao_model->setCurrentIndex(model >= 0 ? model : 0);
    c.wavelength_nm->setValue(s.ao.wavelength_nm);
    c.store_timeout_s->setValue(s.store_timeout_s);
}

void SessionController::update_undo_buttons()
{
    // Does nothing until build_undo_buttons has made the buttons.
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
    // The button is disabled when there is nothing to undo, but the shortcut's action stays
    // enabled, so the check is needed here.
    if (!stack->canUndo())
        return;
    // Logged before the step: afterwards undoText names the next step down the stack, not the one
    // just undone.
    host_.log(QStringLiteral("[Edit] Undo: %1").arg(stack->undoText()));
    doc_.undo();
}

void SessionController::redo()
{
    const QUndoStack* stack = doc_.undo_stack();
    if (!stack->canRedo())
        return;
    // Logged first for the same reason as in undo: the redo text moves on once the step is done.
    host_.log(QStringLiteral("[Edit] Redo: %1").arg(stack->redoText()));
    doc_.redo();
}

// ---------------------------------------------------------------- session files

void SessionController::open_session()
{
    const QString fn =
        prompts().open_file_name(host_.window, QStringLiteral("Open session"), QString(), kSessionFilter);
    if (fn.isEmpty())
        return;
    session::SessionData data;
    try {
        data = session::read_session(fn);
        session::check_ao_model(data, ao_model_names(host_.settings.ao_model));
    } catch (const std::exception& e) {
        host_.log(QStringLiteral("[Session] Open error: %1").arg(error_text(e)));
        prompts().critical(host_.window, QStringLiteral("Open session error"), error_text(e));
        return;
    }
    // Opening clears the history and the autosave: unsaved work would be gone when the window closes.
    if (doc_.has_unsaved_work()
        && !set_aside_current_work(QStringLiteral("Open error"), QStringLiteral("Open session error"),
                                   QStringLiteral("the session was not opened")))
        return;
    // Said before the window shows the session, whose drawing writes lines of its own.
    host_.log(QStringLiteral("[Session] Opened %1 (%2 points).").arg(fn).arg(data.points.size()));
    doc_.load(data);
    set_session_file(fn);
    host_.apply_rf_levels(doc_.data().settings.rf);
    autosave_->update_now();
    offer_left_work();
}

void SessionController::save_session()
{
    const QString proposed = session_file_.isEmpty() ? kDefaultSessionFile : session_file_;
    QString fn =
        prompts().save_file_name(host_.window, QStringLiteral("Save session"), proposed, kSessionFilter);
    if (fn.isEmpty())
        return;
    // Every control is read once more, so the file holds what the window shows.
    capture_settings();
    try {
        session::write_session(fn, doc_.data());
    } catch (const std::exception& e) {
        host_.log(QStringLiteral("[Session] Save error: %1").arg(error_text(e)));
        prompts().critical(host_.window, QStringLiteral("Save session error"), error_text(e));
        return;
    }
    // Reached only when the file was written; after an error the work still counts as unsaved and
    // the old session name stays.
    doc_.mark_saved();
    set_session_file(fn);
    autosave_->update_now();
    // The saved file now holds the restored tuning, so left files kept back after a failed
    // autosave are no longer the only copy on disk.
    remove_restored_files();
    host_.log(QStringLiteral("[Session] Saved %1.").arg(fn));
}

void SessionController::set_session_file(const QString& file)
{
    session_file_ = file;
    // The autosave carries the file name along, so that tuning left behind can be described by its
    // session file and restore_left_work can take the name up again.
    autosave_->set_origin(file);
    update_session_label();
}

// The title of the window stays the tool's name; the session is named in the row below the tabs.
void SessionController::update_session_label()
{
    if (!session_label_)
        return;
    // A fixed size, as wide as with the unsaved mark whether it shows or not: the label sits in
    // the tab widget's corner, and any new text of a label that can change its size lays out and
    // repaints the whole tab widget, at every edit and undo that marks the work saved or unsaved.
    // Measured once per file name, not at every edit.
    if (!label_sized_for_ || *label_sized_for_ != session_file_) {
        session_label_->setText(session_label_text(session_file_, true));
        session_label_->setFixedSize(session_label_->sizeHint());
        label_sized_for_ = session_file_;
    }
    session_label_->setText(session_label_text(session_file_, doc_.has_unsaved_work()));
    session_label_->setToolTip(session_file_.isEmpty() ? QStringLiteral("Not saved to a session file yet")
                                                       : session_file_);
}

// ---------------------------------------------------------------- autosave

// Said once per outage: in the console with the reason, and beside the tabs (the reason in its tip)
// for as long as it lasts.
void SessionController::autosave_stopped(const QString& why)
{
    host_.log(QStringLiteral("[Session] Autosave is off: %1").arg(why));
    // If autosave fails again within 10 s of recovering, the timer from the "works again" notice
    // is still running and would hide this one.
    notice_timer_->stop();
    autosave_notice_->setText(QStringLiteral("Autosave is off"));
    autosave_notice_->setToolTip(
        QStringLiteral("Autosave is off: %1. Save the session to keep your work.").arg(why));
    autosave_notice_->show();
}

// Closing keeps unsaved work only in the autosave (the next start offers it): where that cannot be
// written (a full or read-only state folder), the work would be gone without a word.
bool SessionController::may_close()
{
    if (!doc_.has_unsaved_work() || autosave_->flush())
        return true;
    const QString why =
        autosave_->off_reason().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(autosave_->off_reason());
    if (prompts().question(
            host_.window, QStringLiteral("Unsaved tuning"),
            QStringLiteral("The unsaved tuning cannot be kept for the next start: autosave is "
                           "off%1.\n\nClose and lose it? Answer No and save the session to keep "
                           "it.")
                .arg(why))) {
        host_.log(QStringLiteral("[Session] Closed with unsaved tuning that autosave could not keep."));
        return true;
    }
    return false;
}

void SessionController::autosave_resumed()
{
    host_.log(QStringLiteral("[Session] Autosave works again."));
    autosave_notice_->setText(QStringLiteral("Autosave works again."));
    // Clears the reason for the outage, which would otherwise remain in the tip beside the good
    // news.
    autosave_notice_->setToolTip(QString());
    autosave_notice_->show();
    notice_timer_->start();
}

// ---------------------------------------------------------------- recovery

void SessionController::offer_left_work()
{
    // Work already listed, or restored but still kept on disk, is named to the autosave so that
    // the same file is not offered twice.
    QStringList held;
    for (const auto* list : {&left_work_, &restored_work_})
        for (const auto& work : *list)
            held << work->path();
    for (auto& work : autosave_->claim_left_work(held))
        left_work_.push_back(std::move(work));
    // Newest first, so the single-entry text and the preselected entry refer to the latest work.
    // The stable sort keeps the order of entries with equal times.
    std::stable_sort(left_work_.begin(), left_work_.end(),
                     [](const auto& a, const auto& b) { return a->saved_at() > b->saved_at(); });
    show_left_work();
}

void SessionController::show_left_work()
{
    if (left_work_.empty()) {
        recovery_bar_->hide();
        return;
    }
    // One entry is described in the label itself. With two or more the label gives the number, and
    // the box lists them.
    const bool several = left_work_.size() > 1;
    recovery_text_->setText(several ? QStringLiteral("%1 unsaved tunings were left.").arg(left_work_.size())
                                    : left_work_text(*left_work_.front()));
    {
        // Kept quiet while the list is rebuilt. After clear, the first item added becomes current,
        // so index 0, the newest, is preselected. Box positions match positions in left_work_,
        // which take_chosen_left_work depends on.
        const QSignalBlocker quiet(left_work_choice_);
        left_work_choice_->clear();
        for (const auto& work : left_work_)
            left_work_choice_->addItem(left_work_text(*work));
    }
    left_work_label_->setVisible(several);
    left_work_choice_->setVisible(several);
    recovery_bar_->show();
}

std::unique_ptr<session::LeftWork> SessionController::take_chosen_left_work()
{
    const int chosen = left_work_.size() > 1 ? left_work_choice_->currentIndex() : 0;
    // Covers a box with nothing selected (-1) and an empty list, where chosen is 0 and the size is
    // 0 too.
    if (chosen < 0 || std::size_t(chosen) >= left_work_.size())
        return nullptr;
    // Ownership passes to the caller. The move leaves a null entry, so it is erased at once,
    // before anything walks the list; the box is out of step until offer_left_work redraws it.
    std::unique_ptr<session::LeftWork> work = std::move(left_work_[std::size_t(chosen)]);
    left_work_.erase(left_work_.begin() + chosen);
    return work;
}

// The window's unsaved work, which a restore or an open replaces, goes to a left file of its own and
// is offered beside the others: undo alone would lose it when the window closes.
bool SessionController::set_aside_current_work(const QString& failure, const QString& title,
                                               const QString& refused)
{
    try {
        autosave_->set_aside(doc_.data(), session_file_);
    } catch (const std::exception& e) {
        const QString why =
            QStringLiteral("The unsaved tuning of this window could not be set aside, so %1: %2")
                .arg(refused, error_text(e));
        host_.log(QStringLiteral("[Session] %1: %2").arg(failure, why));
        prompts().critical(host_.window, title, why);
        return false;
    }
    host_.log(QStringLiteral("[Session] Set the unsaved tuning of this window aside (%1 points); it is "
                             "offered with the unsaved tunings.")
                  .arg(doc_.data().points.size()));
    return true;
}

void SessionController::restore_left_work()
{
    if (left_work_.empty())
        return;
    if (doc_.has_unsaved_work()
        && !set_aside_current_work(QStringLiteral("Restore error"), QStringLiteral("Restore error"),
                                   QStringLiteral("nothing was restored")))
        return;
    std::unique_ptr<session::LeftWork> work = take_chosen_left_work();
    if (!work)
        return;
    const session::SessionData data = work->data();
    host_.log(QStringLiteral("[Session] Restored unsaved tuning from %1 (%2 points).")
                  .arg(when(*work))
                  .arg(data.points.size()));
    doc_.restore(data, QStringLiteral("Restore unsaved tuning"));
    set_session_file(work->origin());
    host_.apply_rf_levels(doc_.data().settings.rf);
    // The work now lives in this window's autosave; the old file goes once that is written.
    if (autosave_->flush())
        work->remove();
    else
        keep_until_written_elsewhere(std::move(work));
    offer_left_work();
}

// A restore whose autosave write failed (a full disk): the left file is the only copy on disk.
void SessionController::keep_until_written_elsewhere(std::unique_ptr<session::LeftWork> work)
{
    // Remembers the latest job so far. The written handler in attach waits for a higher number
    // before it removes the file.
    restored_before_job_ = autosave_->last_job();
    host_.log(QStringLiteral("[Session] %1 is kept until the autosave or a session file holds the "
                             "restored tuning.")
                  .arg(work->path()));
    // Held here, the file is also among the paths offer_left_work excludes, so it is not offered
    // again while it waits.
    restored_work_.push_back(std::move(work));
}

void SessionController::remove_restored_files()
{
    // Called once a newer autosave job or a saved session file holds the restored tuning. With
    // nothing waiting, the loop does nothing.
    for (auto& work : restored_work_)
        work->remove();
    restored_work_.clear();
}

void SessionController::discard_left_work()
{
    std::unique_ptr<session::LeftWork> work = take_chosen_left_work();
    // Null when nothing is chosen or the list is empty, and then no file is touched.
    if (!work)
        return;
    host_.log(QStringLiteral("[Session] Discarded unsaved tuning from %1.").arg(when(*work)));
    // A failed removal is reported in the console without a dialog, and the entry is off the list
    // either way.
    if (!work->remove())
        host_.log(QStringLiteral("[Session] %1 could not be removed; the next start offers it again.")
                      .arg(work->path()));
    // Redraws the bar for the entries that remain, or hides it after the last one.
    offer_left_work();
}
