// The tuning session in the main window: undo and redo from the keyboard and the buttons, session
// files through the prompts, the session's name, autosave and the recovery bar, on a disk with room
// and on a full one.
#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "lut/sorted_points.h"
#include "session/autosave.h"
#include "session/session_file.h"
#include "session/session_render.h"
#include "support/session_checks.h"
#include "support/state_folder.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <functional>
#include <optional>

namespace {

// Table columns as cell() and type() take them. Column 0 is the frequency, which
// window_renders_as_the_session_does edits by its bare number.
constexpr int kAmpl = 1;
constexpr int kPhase = 2;

// Has no anchors because matches() puts it in the middle of longer patterns. It checks the shape
// of the digits, not their ranges, so 99:99:99 would match too.
const QString kTime = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");

// The pattern is a regular expression that has to cover the whole text, so literal parentheses
// need escaping by the caller. For example, "from <time> \\(8 points\\)" matches "from 2001-02-03
// 04:05:06 (8 points)" but not the same text with a word after it.
bool matches(const QString& pattern, const QString& text)
{
    // QString::replace works in place, hence the copy of the const pattern.
    return QRegularExpression(QLatin1Char('^') + QString(pattern).replace(QStringLiteral("<time>"), kTime)
                              + QLatin1Char('$'))
        .match(text)
        .hasMatch();
}

// A shown, active main window without a device, holding a generated starting LUT (16 points) with
// row 0 selected and no undo history.
struct Window {
    // Members are built in this order and destroyed in reverse, so the recorder exists before the
    // tool is made and is still there while the tool is torn down. Keep it above the tool.
    PromptRecorder prompts;
    std::unique_ptr<CompensationTool> tool = make_tool(vexa::VexaSystem::NoDevice());
    // Number of console messages at the last mark(); new_lines() returns what came after them.
    qsizetype console_mark = 0;

    // Pass false for a window that starts with an empty table, as the recovery tests need: undoing
    // a restore there must lead back to no points at all.
    explicit Window(bool generate = true)
    {
        // Key shortcuts and focus need a shown window, and activate() waits for this one to become
        // active.
        tool->show();
        if (generate) {
            tool->on_generate_LUT();
            // Generating is an undo step itself. Dropping it makes a test's first edit step 1 and
            // lets the Undo button start disabled.
            doc().undo_stack()->clear();
        }
        // Puts the messages of start-up and Generate behind the mark.
        mark();
    }

    // Goes through the tool at each call, so it must not be used after a test has reset the tool.
    session::TuningSession& doc() { return tool->session->doc(); }
    void mark()
    {
        // A tone still pending from earlier steps would make a later isActive() check true for the
        // wrong reason, and could add console lines after the mark.
        tool->_tone_debounce->stop();
        console_mark = console_messages(tool->console).size();
    }
    // Does not move the mark: successive calls return a growing list until mark() is called again,
    // which is why tests count 1, then 4 lines from one mark.
    QStringList new_lines() const { return console_messages(tool->console).mid(console_mark); }
    // The number held by the window, as opposed to cell(), which reads the text shown. It is a
    // reference into the window's points, so take it afresh after a step that replaces them.
    const LUTPoint& point(int row) const { return tool->lut_points_global[std::size_t(row)]; }
    QString cell(int row, int column) const { return tool->tbl->item(row, column)->text(); }
    // Sets the item's text directly, which signals a change without opening an editor. The row has
    // to exist, since item() gives null outside the table. For the editor itself see
    // cell_editor_keeps_its_own_undo.
    void type(int row, int column, const QString& text) { tool->tbl->item(row, column)->setText(text); }
    // Gives null for an unknown name; label() and left_entries() instead use what they find at
    // once, so their widgets must exist.
    QPushButton* button(const char* name) const { return tool->findChild<QPushButton*>(QLatin1String(name)); }
    QString label(const char* name) const { return tool->findChild<QLabel*>(QLatin1String(name))->text(); }
    QFrame* bar() const { return tool->findChild<QFrame*>(QStringLiteral("recovery_bar")); }
    QComboBox* left_choice() const { return tool->findChild<QComboBox*>(QStringLiteral("cmb_left_work")); }
    QStringList left_entries() const
    {
        QStringList entries;
        for (int i = 0; i < left_choice()->count(); ++i)
            entries << left_choice()->itemText(i);
        return entries;
    }
    // Restores the left work whose entry matches `pattern` (see matches()).
    void restore(const QString& pattern)
    {
        // The entries are read before anything is chosen. If several match, the last one is
        // selected, so patterns should tell the entries apart, for example by file name or point
        // count.
        const QStringList entries = left_entries();
        for (int i = 0; i < entries.size(); ++i)
            if (matches(pattern, entries[i]))
                left_choice()->setCurrentIndex(i);
        // Without a match the box keeps its former entry, and the click would restore the wrong
        // work. On failure QVERIFY2 returns from this helper alone: the failure is recorded, the
        // button is not clicked, and the calling test runs on.
        QVERIFY2(matches(pattern, left_choice()->currentText()), qPrintable(entries.join('\n')));
        QTest::mouseClick(button("btn_restore_session"), Qt::LeftButton);
    }
    QString autosave_path() const { return tool->session->autosave()->path(); }
    // Call this before sending shortcuts or checking focus: Qt delivers window shortcuts to the
    // active window.
    bool activate() { return QTest::qWaitForWindowActive(tool.get()); }
    void drag(QSlider* slider, std::initializer_list<int> values)
    {
        // Holding the slider down around the values makes them one gesture, as with a mouse:
        // press, moves, release. Without it each setValue would look like a separate change.
        // Values are in the slider's own units, hundredths of a percent for the amplitude.
        slider->setSliderDown(true);
        for (int v : values)
            slider->setValue(v);
        slider->setSliderDown(false);
    }
};

} // namespace

// Each test that makes a window declares its StateFolder first. Locals die in reverse order, so
// the folder is still in place when a closing window leaves or removes its autosave. Inner blocks
// end a window's life where a test needs the next start to find what it left.
class TestSessionWindow : public QObject {
    Q_OBJECT

private slots:
    void undo_and_redo_from_the_keyboard_anywhere();
    void cell_editor_keeps_its_own_undo();
    void drag_is_one_step_with_buttons_naming_it();
    void undo_of_the_selected_point_plays_its_tone();
    void generate_and_style_steps();
    void save_and_open_session();
    void session_is_named_and_saved_where_it_came_from();
    void opened_settings_keep_their_exact_values();
    void settings_changed_after_a_save_are_kept();
    void refused_session_changes_nothing();
    void failed_save_says_why();
    void window_renders_as_the_session_does();
    void autosave_follows_edits_within_two_seconds();
    void left_work_is_offered_restored_and_undone();
    void restore_over_unsaved_work_sets_it_aside();
    void open_over_unsaved_work_sets_it_aside();
    void restore_on_a_full_disk_keeps_the_left_file();
    void left_work_is_offered_where_no_lock_can_be_made();
    void discarded_work_is_gone();
    void clean_exit_removes_the_autosave();
    void closing_over_work_autosave_cannot_keep_asks_data();
    void closing_over_work_autosave_cannot_keep_asks();
    void instances_keep_their_own_autosaves();
};

// One edit, row 4 from 60 to 42 %, is the sole step in the history. Each key press below therefore
// flips the amplitude between those two values, and the value tells whether the shortcut reached
// the window from the widget that got the key.
void TestSessionWindow::undo_and_redo_from_the_keyboard_anywhere()
{
    StateFolder state;
    Window w;
    QVERIFY(w.activate());
    w.type(3, kAmpl, QStringLiteral("42"));
    QCOMPARE(w.point(3).ampl_pct, 42.0);
    w.mark();

    QTest::keyClick(w.tool->tbl, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.point(3).ampl_pct, 60.0);
    QCOMPARE(w.cell(3, kAmpl), QStringLiteral("60.00"));
    // The line names the step as it was made, 60.00 to 42.00, although the undo has just gone the
    // other way.
    QCOMPARE(w.new_lines().first(), QStringLiteral("[Edit] Undo: Amplitude of row 4: 60.00 \u2192 42.00 %"));
    // Filtered by tag because an undo also logs other lines, such as the rebuilt table.
    QCOMPARE(w.new_lines().filter(QStringLiteral("[Edit]")).size(), 1);

    // Redo by both keys, from whichever widget holds the focus.
    w.tool->sld_dds->setFocus();
    QTest::keyClick(w.tool->sld_dds, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.point(3).ampl_pct, 42.0);
    QCOMPARE(w.cell(3, kAmpl), QStringLiteral("42.00"));
    QTest::keyClick(w.tool->cmb_amp_interp, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.point(3).ampl_pct, 60.0);
    // Ctrl+Shift+Z is the second redo key, next to Ctrl+Y above.
    QTest::keyClick(w.tool->cmb_amp_interp, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.point(3).ampl_pct, 42.0);
    QCOMPARE(w.new_lines().filter(QStringLiteral("[Edit] Redo: Amplitude of row 4")).size(), 2);
    // Nothing more to redo: no line.
    QTest::keyClick(w.tool->tbl, Qt::Key_Y, Qt::ControlModifier);
    // Still undo, redo, undo, redo: the extra Ctrl+Y added nothing.
    QCOMPARE(w.new_lines().filter(QStringLiteral("[Edit]")).size(), 4);

    // From the boxes of the Setup tab and the time-out box too, with nothing typed there.
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{
             w.tool->spin_fmin, w.tool->spin_points, w.tool->spin_wl_nm, w.tool->spin_timeout}) {
        // A box on a hidden tab cannot take the focus, so the tab that contains it is brought to
        // the front first. A box that is in no tab leaves the current one as it is.
        for (int i = 0; i < w.tool->tabs->count(); ++i)
            if (w.tool->tabs->widget(i)->isAncestorOf(box))
                w.tool->tabs->setCurrentIndex(i);
        box->setFocus();
        // Guards the key checks that follow: without focus they would say nothing about the box's
        // own handling of Ctrl+Z.
        QVERIFY(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        // QVERIFY2 instead of QCOMPARE, so that a failure names the box of this round.
        QVERIFY2(w.point(3).ampl_pct == 60.0, qPrintable(box->objectName()));
        QTest::keyClick(box, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY2(w.point(3).ampl_pct == 42.0, qPrintable(box->objectName()));
    }

    // What is typed in a box is taken back first, as in a cell editor; then the window's step.
    w.tool->tabs->setCurrentIndex(0);
    w.tool->spin_fmin->setFocus();
    w.tool->spin_fmin->selectAll();
    // The typed digit replaces the selected text and the value follows while typing, so it is 5
    // before Enter or a change of focus.
    QTest::keyClicks(w.tool->spin_fmin, QStringLiteral("5"));
    QCOMPARE(w.tool->spin_fmin->value(), 5.0);
    QTest::keyClick(w.tool->spin_fmin, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.tool->spin_fmin->value(), 100.0);
    // The first Ctrl+Z went to the typed text alone; the table edit is still in place.
    QCOMPARE(w.point(3).ampl_pct, 42.0);
    // With the typing taken back, the same key in the same box now reaches the session's step.
    QTest::keyClick(w.tool->spin_fmin, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.point(3).ampl_pct, 60.0);
}

// The phase edit on row 3 is bait: if the editor let Ctrl+Z through to the window, that phase
// would fall back from 10 and an [Edit] line would appear. The cell being edited is a different
// one, so the two undos cannot be confused.
void TestSessionWindow::cell_editor_keeps_its_own_undo()
{
    StateFolder state;
    Window w;
    QVERIFY(w.activate());
    w.type(2, kPhase, QStringLiteral("10"));
    QTableWidgetItem* item = w.tool->tbl->item(5, kAmpl);
    w.tool->tbl->setCurrentItem(item);
    w.tool->tbl->editItem(item);
    // An open cell editor is a child of the table's viewport, not of the table item.
    auto* editor = w.tool->tbl->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("33"));
    QCOMPARE(editor->text(), QStringLiteral("33"));
    w.mark();
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    // Back to the text the editor opened with. The 33 was never committed, so the session has no
    // step for it.
    QCOMPARE(editor->text(), QStringLiteral("60.00"));
    QCOMPARE(w.point(2).phase_deg, 10.0); // the session's step is untouched
    QVERIFY(w.new_lines().filter(QStringLiteral("[Edit]")).isEmpty());
}

// Builds three steps on row 2 and walks back through them: a drag from 60.00 to 72.30, a drag to
// 69.00, and a burst of four notches to 69.40. The tooltips show which step each button would act
// on next.
void TestSessionWindow::drag_is_one_step_with_buttons_naming_it()
{
    StateFolder state;
    Window w;
    QPushButton* undo = w.button("btn_undo");
    QPushButton* redo = w.button("btn_redo");
    QVERIFY(undo && redo);
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    w.tool->tbl->selectRow(1);
    // Five slider values, but one step: its text runs from the value before the drag, 60.00, to
    // the last one, 7230 or 72.30 %.
    w.drag(w.tool->sld_ampl, {6010, 6100, 6500, 7000, 7230});
    QCOMPARE(w.point(1).ampl_pct, 72.3);
    QCOMPARE(w.doc().undo_stack()->count(), 1);
    QVERIFY(undo->isEnabled());
    QCOMPARE(undo->toolTip(), QStringLiteral("Undo: Amplitude of row 2: 60.00 \u2192 72.30 % (Ctrl+Z)"));

    // A second drag is a second step; wheel notches in a burst are one more.
    w.drag(w.tool->sld_ampl, {7000, 6900});
    // Each notch adds 0.10 %, so four take 69.00 to 69.40. They must follow one another quickly to
    // merge into one step.
    for (int i = 0; i < 4; ++i)
        w.tool->sld_ampl->triggerAction(QSlider::SliderSingleStepAdd);
    QCOMPARE(w.point(1).ampl_pct, 69.4);
    QCOMPARE(w.doc().undo_stack()->count(), 3);

    QTest::mouseClick(undo, Qt::LeftButton);
    // The first click takes back the burst and the second the second drag, which leaves the first
    // drag's 72.30.
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(w.point(1).ampl_pct, 72.3);
    QCOMPARE(w.tool->sld_ampl->value(), 7230);
    QCOMPARE(w.tool->lbl_ampl->text(), QStringLiteral("72.30 %"));
    QVERIFY(redo->isEnabled());
    // Redo offers the step undone last, the second drag from 72.30 to 69.00, not the burst that
    // ended at 69.40.
    QCOMPARE(redo->toolTip(),
             QStringLiteral("Redo: Amplitude of row 2: 72.30 \u2192 69.00 % (Ctrl+Shift+Z)"));
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(w.point(1).ampl_pct, 60.0);
    QVERIFY(!undo->isEnabled());
    QCOMPARE(undo->toolTip(), QStringLiteral("Nothing to undo"));
}

// Two edits, one on the selected row and one on another, are undone newest first. Row 10 therefore
// comes back before row 5, and only the latter may start the tone timer.
void TestSessionWindow::undo_of_the_selected_point_plays_its_tone()
{
    StateFolder state;
    Window w;
    w.tool->tbl->selectRow(4);
    w.type(4, kPhase, QStringLiteral("-30"));
    w.type(9, kPhase, QStringLiteral("45"));
    // Also stops a tone the edits themselves may have started, so the isActive() checks speak of
    // the undos alone.
    w.mark();
    w.tool->session->undo(); // row 9, not selected: no tone
    QCOMPARE(w.cell(9, kPhase), QStringLiteral("0.00"));
    QVERIFY(!w.tool->_tone_debounce->isActive());
    QCOMPARE(w.new_lines().filter(QStringLiteral("[LUT] Build table:")).size(), 1); // the plot follows
    w.tool->session->undo(); // row 4, selected: sliders, label and tone follow
    QCOMPARE(w.tool->sld_phase->value(), 0);
    QCOMPARE(w.tool->lbl_phase->text(), QStringLiteral("0.00 \u00B0"));
    // The timer is checked, not the tone: undo schedules it and the debounce plays it later.
    QVERIFY(w.tool->_tone_debounce->isActive());
}

// Two steps on top of a cell edit: Generate, which replaces 16 points by 8, and a change of phase
// style. Undoing them in turn has to bring back the table, the selection, the sliders and the
// style box together.
void TestSessionWindow::generate_and_style_steps()
{
    StateFolder state;
    Window w;
    w.type(6, kAmpl, QStringLiteral("12.5"));
    w.tool->tbl->selectRow(6);
    // A copy, since Generate replaces the points it is later compared with.
    const LUTPoints before = w.tool->lut_points_global;
    w.tool->spin_points->setValue(8);
    w.tool->on_generate_LUT();
    QCOMPARE(w.tool->tbl->rowCount(), 8);
    w.tool->cmb_phase_interp->setCurrentIndex(4);
    // The box's index and the library's style value are separate things, so the stored style is
    // compared with the enum and not with 4.
    QCOMPARE(w.tool->phase_interp_style, int(vexa::InterpolationStyle_BSPLINE));
    QCOMPARE(w.doc().undo_stack()->undoText(), QStringLiteral("Phase style: Linear \u2192 B-Spline"));

    w.tool->session->undo();
    QCOMPARE(w.tool->cmb_phase_interp->currentText(), QStringLiteral("Linear"));
    QCOMPARE(w.tool->phase_interp_style, int(vexa::InterpolationStyle_LINEAR));
    w.mark();
    w.tool->session->undo();
    QCOMPARE(w.new_lines().first(), QStringLiteral("[Edit] Undo: Generate 8 points"));
    QVERIFY(same_points(w.tool->lut_points_global, before));
    QCOMPARE(w.tool->tbl->rowCount(), 16);
    // The selection comes back with the points: row 7, selected before Generate, and its 12.50 %
    // on the slider as 1250.
    QCOMPARE(w.tool->_selected_index(), std::optional<int>(6));
    QCOMPARE(w.tool->sld_ampl->value(), 1250);
    QCOMPARE(w.cell(6, kAmpl), QStringLiteral("12.50"));
    w.tool->session->redo();
    QCOMPARE(w.tool->tbl->rowCount(), 8);
    // Redo goes to the selection that followed Generate, the first row, not to the row selected
    // just now.
    QCOMPARE(w.tool->_selected_index(), std::optional<int>(0));
}

// Saves a session with a point, a style, a Setup value and an RF level changed, alters each of
// them again, and opens the file. What shows afterwards must come from the file, in the widgets as
// well as in the data.
void TestSessionWindow::save_and_open_session()
{
    StateFolder state;
    QTemporaryDir files;
    Window w;
    QVERIFY(w.activate());
    w.type(2, kAmpl, QStringLiteral("33.3"));
    w.tool->cmb_amp_interp->setCurrentIndex(0);
    w.tool->spin_fmin->setValue(90.5);
    w.tool->sld_dds->setValue(420);
    const QString path = files.filePath(QStringLiteral("bench7.aocsession"));
    w.prompts.next_save_file_name = path;
    w.mark();
    QTest::keyClick(w.tool->tbl, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.prompts.save_dialog_captions.last(), QStringLiteral("Save session"));
    QCOMPARE(w.new_lines(), QStringList{QStringLiteral("[Session] Saved %1.").arg(path)});
    QVERIFY(!w.doc().has_unsaved_work());
    const session::SessionData saved = session::read_session(path);
    QVERIFY(same_session(saved, w.doc().data()));
    QCOMPARE(saved.settings.starting.f_min_mhz, 90.5);
    // The RF sliders count tenths of a percent, so 420 is 42.0 %; the amplitude slider counts
    // hundredths.
    QCOMPARE(saved.settings.rf.dds_pct, 42.0);

    // Change everything, then open the file again.
    w.type(2, kAmpl, QStringLiteral("80"));
    w.tool->cmb_amp_interp->setCurrentIndex(3);
    w.tool->spin_fmin->setValue(120.0);
    w.tool->sld_dds->setValue(100);
    // The saved session has the wipers unsynced. Switching sync on here gives the opening
    // something to turn off, and so the console line checked below.
    w.tool->btn_sync_wipers->setChecked(true);
    // Moves the selection off the first row, so that its return there on opening can be seen.
    w.tool->tbl->selectRow(5);
    w.prompts.next_open_file_name = path;
    w.mark();
    QTest::mouseClick(w.button("btn_open_session"), Qt::LeftButton);
    QCOMPARE(w.prompts.open_dialog_captions.last(), QStringLiteral("Open session"));
    // The changes are set aside first (see open_over_unsaved_work_sets_it_aside).
    QCOMPARE(w.new_lines().value(1), QStringLiteral("[Session] Opened %1 (16 points).").arg(path));
    QVERIFY(w.new_lines().contains(QStringLiteral("[Wipers] Sync DISABLED")));
    QVERIFY(same_points(w.tool->lut_points_global, saved.points));
    QCOMPARE(w.cell(2, kAmpl), QStringLiteral("33.30"));
    QCOMPARE(w.tool->cmb_amp_interp->currentText(), QStringLiteral("Spot"));
    QCOMPARE(w.tool->amp_interp_style, int(vexa::InterpolationStyle_SPOT));
    QCOMPARE(w.tool->spin_fmin->value(), 90.5);
    QCOMPARE(w.tool->sld_dds->value(), 420);
    QCOMPARE(w.tool->lbl_dds->text(), QStringLiteral("42.00 %"));
    QVERIFY(!w.tool->btn_sync_wipers->isChecked());
    QCOMPARE(w.tool->_selected_index(), std::optional<int>(0));
    // Opening selects the first point, and its tone is scheduled as for a selection made by hand.
    QVERIFY(w.tool->_tone_debounce->isActive());
    QVERIFY(!w.button("btn_undo")->isEnabled()); // opening clears the history
    QVERIFY(!w.doc().has_unsaved_work());
}

void TestSessionWindow::session_is_named_and_saved_where_it_came_from()
{
    StateFolder state;
    QTemporaryDir files;
    const QString bench = files.filePath(QStringLiteral("bench7.aocsession"));
    const QString other = files.filePath(QStringLiteral("other.aocsession"));
    session::SessionData other_data;
    other_data.points = {{100.0, 10.0, 0.0}, {120.0, 50.0, 0.0}};
    session::write_session(other, other_data);
    // Declared before the window because the save prompt below captures it by reference; it must
    // outlive anything that can still call the prompt.
    QStringList proposed;
    Window w;
    QVERIFY(w.activate());
    // Replaces the save prompt after the window and its recorder exist, since this test needs the
    // file name the dialog is offered, not just an answer to it.
    prompts().save_file_name = [&](QWidget*, const QString&, const QString& file, const QString&) {
        proposed << file;
        return bench;
    };
    QCOMPARE(w.label("lbl_session"), QStringLiteral("Session: untitled"));
    w.type(2, kAmpl, QStringLiteral("33.3"));
    QCOMPARE(w.label("lbl_session"), QStringLiteral("Session: untitled (unsaved changes)"));
    QTest::keyClick(w.tool->tbl, Qt::Key_S, Qt::ControlModifier);
    // A session without a file is offered a bare default name; once opened from a file, it is
    // offered that file's full path.
    QCOMPARE(proposed, QStringList{QStringLiteral("tuning.aocsession")});
    QCOMPARE(w.label("lbl_session"), QStringLiteral("Session: bench7.aocsession"));

    // After Open, Save proposes the file opened.
    w.prompts.next_open_file_name = other;
    // The session was saved just before, so opening has no unsaved work to set aside.
    QTest::keyClick(w.tool->tbl, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(w.label("lbl_session"), QStringLiteral("Session: other.aocsession"));
    w.type(1, kAmpl, QStringLiteral("20"));
    QCOMPARE(w.label("lbl_session"), QStringLiteral("Session: other.aocsession (unsaved changes)"));
    QTest::keyClick(w.tool->tbl, Qt::Key_S, Qt::ControlModifier);
    // The prompt still answers bench7, so this save writes there. The check concerns the proposal
    // alone.
    QCOMPARE(proposed.last(), other);
    // The session's name goes to the label; the window title does not change with it.
    QCOMPARE(w.tool->windowTitle(), QStringLiteral("AO Device Compensation Tool"));
}

// Widgets round what they show, so reading the settings back from them would change a file that
// was merely opened and saved. The test opens such values, saves them untouched, then changes two
// widgets and expects those two settings alone to differ.
void TestSessionWindow::opened_settings_keep_their_exact_values()
{
    StateFolder state;
    QTemporaryDir files;
    Window w;
    session::SessionData exact = w.doc().data();
    // Finer than the boxes' decimals and the RF sliders' tenths of a percent.
    exact.settings.starting = {100.12345, 139.98765, 16, 33.3333};
    exact.settings.ao.wavelength_nm = 1064.0625;
    exact.settings.rf = {42.04, 12.345, 7.77, false};
    exact.settings.store_timeout_s = 30.25;
    const QString opened = files.filePath(QStringLiteral("exact.aocsession"));
    const QString saved = files.filePath(QStringLiteral("saved.aocsession"));
    session::write_session(opened, exact);
    w.prompts.next_open_file_name = opened;
    w.tool->session->open_session();
    // The box shows three decimals of 100.12345, while the session keeps the full value, as the
    // saved file proves.
    QCOMPARE(w.tool->spin_fmin->value(), 100.123);
    w.prompts.next_save_file_name = saved;
    w.tool->session->save_session();
    QVERIFY(same_settings(session::read_session(saved).settings, exact.settings));

    // A box the operator changes takes the value it shows; the others keep theirs.
    w.tool->spin_fmin->setValue(101.5);
    w.tool->sld_w1->setValue(200);
    w.tool->session->save_session();
    // Starts from the exact values, so a setting rounded as a side effect of changing another one
    // fails the comparison.
    session::Settings expected = exact.settings;
    expected.starting.f_min_mhz = 101.5;
    expected.rf.ch1_pct = 20.0;
    QVERIFY(same_settings(session::read_session(saved).settings, expected));
}

// Points and styles are not all there is to keep: a setting changed after a save is unsaved work,
// which the autosave keeps when the window closes.
void TestSessionWindow::settings_changed_after_a_save_are_kept()
{
    // Each change touches a single setting through its widget, and the text names it when a check
    // fails.
    const std::pair<const char*, std::function<void(CompensationTool&)>> changes[] = {
        {"Setup box", [](CompensationTool& t) { t.spin_wl_nm->setValue(1064.0); }},
        {"RF level", [](CompensationTool& t) { t.sld_w1->setValue(333); }},
        {"time-out", [](CompensationTool& t) { t.spin_timeout->setValue(90.0); }},
    };
    // A fresh state folder for each round, so that the count of one autosave below is not
    // disturbed by the round before.
    for (const auto& [what, change] : changes) {
        StateFolder state;
        QTemporaryDir files;
        // Outlives the window, whose data is gone by the time the left file is read.
        session::SessionData kept;
        {
            Window w;
            w.type(1, kAmpl, QStringLiteral("20"));
            w.prompts.next_save_file_name = files.filePath(QStringLiteral("s.aocsession"));
            // Saving clears the unsaved state of the edit before it, which leaves the setting as
            // the sole reason for unsaved work.
            w.tool->session->save_session();
            change(*w.tool);
            QVERIFY2(w.doc().has_unsaved_work(), what);
            QCOMPARE(w.label("lbl_session"), QStringLiteral("Session: s.aocsession (unsaved changes)"));
            // Writes now instead of after the autosave's delay.
            QVERIFY(w.tool->session->autosave()->flush());
            QVERIFY2(QFileInfo::exists(w.autosave_path()), what);
            kept = w.doc().data();
        }
        // Exactly one file: the window is gone, but since its work was unsaved its autosave stays.
        QCOMPARE(state.autosaves().size(), 1);
        const session::SessionData left =
            session::read_session(state.folder() + '/' + state.autosaves().front());
        QVERIFY2(same_session(left, kept), what);
    }
}

void TestSessionWindow::refused_session_changes_nothing()
{
    StateFolder state;
    QTemporaryDir files;
    Window w;
    w.type(1, kAmpl, QStringLiteral("20"));
    session::SessionData bad;
    bad.points = {{100.0, 10.0, 0.0}, {120.0, 50.0, 0.0}};
    // Starts from the JSON of a valid session and spoils one value, so the refusal can have no
    // other cause than that value.
    QJsonObject json = QJsonDocument::fromJson(session::session_json(bad)).object();
    QJsonArray points = json[QStringLiteral("points")].toArray();
    QJsonObject p1 = points[1].toObject();
    p1[QStringLiteral("ampl_pct")] = 150;
    points[1] = p1;
    // Qt's JSON classes hand out copies: the changed point has to go back into the array, and the
    // array back into the object, or the file would still be valid.
    json[QStringLiteral("points")] = points;
    const QString path = files.filePath(QStringLiteral("bad.aocsession"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(json).toJson());
    file.close();

    const LUTPoints before = w.tool->lut_points_global;
    w.prompts.next_open_file_name = path;
    w.mark();
    w.tool->session->open_session();
    const QString why = QStringLiteral("points[1].ampl_pct: 150.0 is outside 0.0 to 100.0");
    // The list has to match as a whole, so the unsaved edit was not set aside for a file that is
    // then refused.
    QCOMPARE(w.new_lines(), QStringList{QStringLiteral("[Session] Open error: ") + why});
    QCOMPARE(w.prompts.boxes.back().kind, QStringLiteral("critical"));
    QCOMPARE(w.prompts.boxes.back().title, QStringLiteral("Open session error"));
    QCOMPARE(w.prompts.boxes.back().text, why);
    QVERIFY(same_points(w.tool->lut_points_global, before));
    // Still the one edit: a successful opening would have cleared the history.
    QCOMPARE(w.doc().undo_stack()->count(), 1);
}

void TestSessionWindow::failed_save_says_why()
{
    StateFolder state;
    Window w;
    w.type(1, kAmpl, QStringLiteral("20"));
    w.prompts.next_save_file_name = QStringLiteral("/nonexistent-folder/s.aocsession");
    w.mark();
    w.tool->session->save_session();
    QCOMPARE(w.new_lines().size(), 1);
    // Only the start of the message is fixed here; the reason after the colon is left open.
    QVERIFY(w.new_lines().first().startsWith(
        QStringLiteral("[Session] Save error: Could not write /nonexistent-folder/s.aocsession: ")));
    QCOMPARE(w.prompts.boxes.back().title, QStringLiteral("Save session error"));
    QVERIFY(w.doc().has_unsaved_work());
}

// Compares two ways from points to table: the window's own, and the session's rendering without a
// window. They have to agree entry by entry, or a session rendered elsewhere would differ from
// what the window plays.
void TestSessionWindow::window_renders_as_the_session_does()
{
    StateFolder state;
    Window w;
    w.type(0, 0, QStringLiteral("141")); // out of frequency order
    w.type(7, kPhase, QStringLiteral("-120"));
    w.tool->cmb_amp_interp->setCurrentIndex(4);
    const vexa::CompensationTable window_table =
        w.tool->_points_to_table_applyfunction(lut::sorted_by_frequency(w.tool->lut_points_global));
    const vexa::CompensationTable session_table = session::render_session_table(w.doc().data(), {});
    // Checked first, because the loop indexes both tables by the window's size.
    QCOMPARE(session_table.Size(), window_table.Size());
    for (std::size_t i = 0; i < window_table.Size(); ++i) {
        QCOMPARE(session_table[i].Amplitude().value, window_table[i].Amplitude().value);
        QCOMPARE(session_table[i].Phase().value, window_table[i].Phase().value);
    }
}

void TestSessionWindow::autosave_follows_edits_within_two_seconds()
{
    StateFolder state;
    Window w;
    w.type(3, kAmpl, QStringLiteral("42"));
    const QString path = w.tool->session->autosave()->path();
    QCOMPARE(QFileInfo(path).absolutePath(), state.folder());
    // Neither flush() nor a save is called: the edit alone has to bring the file about. Existence
    // and content are waited for separately, each with its own two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(session::read_session(path).points[3].ampl_pct, 42.0, 2000);
    // Back to what was saved (here: the start): nothing unsaved, no autosave.
    w.tool->session->undo();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 2000);
}

// The first window leaves an edit of each kind behind: a cell, a drag, a style, a Setup box and an
// RF level. The second has to offer them as one piece of work, restore them together, and take the
// points back with one undo.
void TestSessionWindow::left_work_is_offered_restored_and_undone()
{
    StateFolder state;
    session::SessionData left;
    {
        Window a;
        a.type(3, kAmpl, QStringLiteral("42"));
        a.drag(a.tool->sld_phase, {1000, 2500});
        a.tool->cmb_phase_interp->setCurrentIndex(1);
        a.tool->spin_wl_nm->setValue(1064.0);
        a.tool->sld_w2->setValue(310);
        left = a.doc().data();
    } // closed with unsaved work
    QCOMPARE(state.autosaves().size(), 1);

    Window b(false);
    QFrame* bar = b.bar();
    // isHidden() asks about the bar's own state, whether or not the window around it is on screen.
    QVERIFY(bar && !bar->isHidden());
    const QString text = b.label("lbl_recovery");
    QVERIFY2(matches(QStringLiteral("Unsaved tuning from <time> \\(16 points\\)"), text), qPrintable(text));
    QVERIFY(b.left_choice()->isHidden()); // one left: nothing to choose

    QTest::mouseClick(b.button("btn_restore_session"), Qt::LeftButton);
    QVERIFY(bar->isHidden());
    QVERIFY(same_session(b.doc().data(), left));
    QCOMPARE(b.tool->tbl->rowCount(), 16);
    QCOMPARE(b.cell(3, kAmpl), QStringLiteral("42.00"));
    QCOMPARE(b.tool->cmb_phase_interp->currentText(), QStringLiteral("Step"));
    QCOMPARE(b.tool->spin_wl_nm->value(), 1064.0);
    QCOMPARE(b.tool->sld_w2->value(), 310);
    QVERIFY(b.new_lines().filter(QStringLiteral("[Session] Restored unsaved tuning from ")).size() == 1);
    // The left file is gone; the work lives in this window's autosave.
    QCOMPARE(state.autosaves(), QStringList{QFileInfo(b.autosave_path()).fileName()});

    // The restore is a single step: undoing it leads back to the empty table this window started
    // with.
    b.tool->session->undo();
    QCOMPARE(b.tool->tbl->rowCount(), 0);
    QVERIFY(b.tool->lut_points_global.empty());
    QCOMPARE(b.tool->sld_w2->value(), 310); // RF levels are not undone
}

// Restoring over work of this window sets that work aside as left work of its own: whichever is
// restored, nothing is lost when the window closes.
void TestSessionWindow::restore_over_unsaved_work_sets_it_aside()
{
    StateFolder state;
    QTemporaryDir files;
    session::SessionData from_file;
    session::SessionData eight;
    {
        Window a;
        a.prompts.next_save_file_name = files.filePath(QStringLiteral("bench7.aocsession"));
        a.tool->session->save_session();
        a.type(3, kAmpl, QStringLiteral("42"));
        from_file = a.doc().data();
    }
    {
        Window a;
        // This window is offered the first one's work too, but leaves it alone, so both are there
        // for the next start.
        a.tool->spin_points->setValue(8);
        a.tool->on_generate_LUT();
        eight = a.doc().data();
    }
    // The file name and the point count tell the left works apart in restore(). Times would not
    // do, since the windows may close within the same second.
    const QString of_bench =
        QStringLiteral("Unsaved tuning of bench7.aocsession from <time> \\(16 points\\)");
    const QString eight_points = QStringLiteral("Unsaved tuning from <time> \\(8 points\\)");
    const QString sixteen_points = QStringLiteral("Unsaved tuning from <time> \\(16 points\\)");

    Window b(false);
    QCOMPARE(b.label("lbl_recovery"), QStringLiteral("2 unsaved tunings were left."));
    QVERIFY(!b.left_choice()->isHidden());
    QCOMPARE(b.left_entries().filter(QRegularExpression(QStringLiteral("^Unsaved tuning"))).size(), 2);
    // Work done while the bar waits.
    b.tool->on_generate_LUT();
    b.type(1, kAmpl, QStringLiteral("11"));
    // Taken before the restore replaces it, for comparison when this work is fetched back.
    const session::SessionData own = b.doc().data();
    b.mark();

    b.restore(of_bench);
    QVERIFY(same_session(b.doc().data(), from_file));
    // A restored session gets its file back as well, so that Save proposes bench7.
    QCOMPARE(b.tool->session->session_file(), files.filePath(QStringLiteral("bench7.aocsession")));
    QCOMPARE(b.new_lines().first(),
             QStringLiteral("[Session] Set the unsaved tuning of this window aside (16 "
                            "points); it is offered with the unsaved tunings."));
    // One out, one in: bench7's work left the list when it was restored, and this window's own
    // took its place beside the 8 points.
    QCOMPARE(b.left_entries().size(), 2);
    QVERIFY(matches(eight_points, b.left_entries().filter(QStringLiteral("8 points")).value(0)));

    // Back to the work set aside; the restored file's work is set aside in its turn.
    b.restore(sixteen_points);
    QVERIFY(same_points(b.doc().data().points, own.points));
    // The work set aside never had a file, and must not inherit bench7's from the session it
    // replaces.
    QVERIFY(b.tool->session->session_file().isEmpty());
    QCOMPARE(b.left_entries().size(), 2);
    QVERIFY(b.left_entries().filter(QStringLiteral("bench7")).size() == 1);

    // All three are there for the next start: the two left and this window's.
    b.tool.reset();
    Window c(false);
    QCOMPARE(c.label("lbl_recovery"), QStringLiteral("3 unsaved tunings were left."));
    c.restore(eight_points);
    QVERIFY(same_session(c.doc().data(), eight));
}

// Opening a file over unsaved work clears the history and the autosave: the work is set aside
// first, as a restore sets it aside, and offered beside the left work, now and at the next start.
void TestSessionWindow::open_over_unsaved_work_sets_it_aside()
{
    StateFolder state;
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("bench7.aocsession"));
    session::SessionData unsaved;
    {
        // Saved once and then edited, so the work has both a file it came from and changes that
        // this file lacks.
        Window a;
        a.prompts.next_save_file_name = path;
        a.tool->session->save_session();
        a.type(3, kAmpl, QStringLiteral("42"));
        // A setting next to the point, to show that the settings are set aside too.
        a.tool->spin_fmin->setValue(95.5);
        unsaved = a.doc().data();
        a.prompts.next_open_file_name = path;
        {
            // Where the work cannot be set aside, nothing is opened.
            FullDisk disk;
            a.prompts.boxes.clear(); // Generate's
            QTest::mouseClick(a.button("btn_open_session"), Qt::LeftButton);
            // The work must be unchanged and still count as unsaved, since the failed attempt kept
            // no copy of it.
            QVERIFY(same_session(a.doc().data(), unsaved));
            QVERIFY(a.doc().has_unsaved_work());
            QCOMPARE(a.prompts.boxes.size(), std::size_t(1));
            QCOMPARE(a.prompts.boxes.back().title, QStringLiteral("Open session error"));
            QVERIFY(a.prompts.boxes.back().text.startsWith(
                QStringLiteral("The unsaved tuning of this window could not be set aside, so the session was "
                               "not opened: ")));
        }
        a.mark();
        QTest::mouseClick(a.button("btn_open_session"), Qt::LeftButton);
        // Order matters: the work is put away before the file replaces it. Later lines of the
        // opening are not compared.
        QCOMPARE(
            a.new_lines().mid(0, 2),
            (QStringList{QStringLiteral("[Session] Set the unsaved tuning of this window aside (16 points); "
                                        "it is offered with the unsaved tunings."),
                         QStringLiteral("[Session] Opened %1 (16 points).").arg(path)}));
        // The expected text is taken from the file, in the table's two decimals, so the check does
        // not depend on Generate's default amplitude.
        QCOMPARE(a.cell(3, kAmpl),
                 QStringLiteral("%1").arg(session::read_session(path).points[3].ampl_pct, 0, 'f', 2));
        QVERIFY(!a.doc().has_unsaved_work());
        // The bar appears in the running window, not just at the next start.
        QVERIFY(!a.bar()->isHidden());
        QVERIFY(matches(QStringLiteral("Unsaved tuning of bench7.aocsession from <time> \\(16 points\\)"),
                        a.label("lbl_recovery")));
    }
    Window b(false);
    QVERIFY(!b.bar()->isHidden());
    QTest::mouseClick(b.button("btn_restore_session"), Qt::LeftButton);
    // Compared with the data as it was before the opening, including the 95.5 in the Setup box.
    QVERIFY(same_session(b.doc().data(), unsaved));
}

// The restored work's only copy on disk is the left file until this window's autosave holds it.
void TestSessionWindow::restore_on_a_full_disk_keeps_the_left_file()
{
    StateFolder state;
    session::SessionData left;
    {
        Window a;
        a.type(3, kAmpl, QStringLiteral("42"));
        left = a.doc().data();
    }
    const QStringList left_files = state.autosaves();
    QCOMPARE(left_files.size(), 1);
    const QString left_path = state.folder() + '/' + left_files.front();
    Window b(false);
    {
        FullDisk disk;
        QTest::mouseClick(b.button("btn_restore_session"), Qt::LeftButton);
        QVERIFY(same_session(b.doc().data(), left));
        // Same list as before: the left file has not gone, and no autosave of this window has
        // joined it.
        QCOMPARE(state.autosaves(), left_files);
        // Not merely present but readable and complete.
        QVERIFY(same_session(session::read_session(left_path), left));
        QVERIFY(b.new_lines().contains(QStringLiteral("[Session] %1 is kept until the autosave or a session "
                                                      "file holds the restored tuning.")
                                           .arg(left_path)));
    }
    // Room again: once this window's autosave holds the work, the left file goes.
    b.type(4, kAmpl, QStringLiteral("43"));
    // The first autosave to succeed after the full disk; the left file becomes superfluous from
    // here on.
    QVERIFY(b.tool->session->autosave()->flush());
    // Retried, because the removal may follow the successful write only once events are processed.
    QTRY_COMPARE(state.autosaves(), QStringList{QFileInfo(b.autosave_path()).fileName()});
    QTRY_VERIFY(b.tool->findChild<QLabel*>(QStringLiteral("lbl_autosave"))->isVisible());
    QCOMPARE(b.label("lbl_autosave"), QStringLiteral("Autosave works again."));
}

// A full (or read-only) state folder takes no lock: the left work is offered all the same, and the
// window says once that its autosave is off, and again when it works.
void TestSessionWindow::left_work_is_offered_where_no_lock_can_be_made()
{
    StateFolder state;
    session::SessionData left;
    {
        Window a;
        a.type(3, kAmpl, QStringLiteral("42"));
        left = a.doc().data();
    }
    const QStringList left_files = state.autosaves();
    // Held by pointer so that the disk can get room again in the middle of the test, while the
    // window lives on.
    auto disk = std::make_unique<FullDisk>();
    Window b(false);
    QVERIFY(!b.bar()->isHidden());
    // "read-only" marks work that is offered although it could not be locked.
    QVERIFY(matches(QStringLiteral("Unsaved tuning from <time> \\(16 points, read-only\\)"),
                    b.label("lbl_recovery")));
    const QString off = QStringLiteral("no lock file can be made in the state folder %1 (is the disk full?)")
                            .arg(state.folder());
    const auto* notice = b.tool->findChild<QLabel*>(QStringLiteral("lbl_autosave"));
    // The notice is there from the start, before any edit needs the autosave.
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("Autosave is off"));
    QCOMPARE(notice->toolTip(),
             QStringLiteral("Autosave is off: %1. Save the session to keep your work.").arg(off));
    QTest::mouseClick(b.button("btn_restore_session"), Qt::LeftButton);
    QVERIFY(same_session(b.doc().data(), left));
    b.type(5, kAmpl, QStringLiteral("55"));
    // The restore and this edit both need an autosave, and neither can get one.
    QVERIFY(!b.tool->session->autosave()->flush());
    QCoreApplication::processEvents(); // the writer's outcome, posted before flush() returned
    const QStringList lines = console_messages(b.tool->console);
    // One line in spite of repeated failures; the filter would also catch a premature "works
    // again".
    QCOMPARE(lines.filter(QStringLiteral("[Session] Autosave")),
             QStringList{QStringLiteral("[Session] Autosave is off: ") + off});
    // Without an autosave of its own, the window must leave the left file where it is.
    QCOMPARE(state.autosaves(), left_files);

    disk.reset();
    b.type(6, kAmpl, QStringLiteral("66"));
    QVERIFY(b.tool->session->autosave()->flush());
    QTRY_COMPARE(b.label("lbl_autosave"), QStringLiteral("Autosave works again."));
    QCOMPARE(
        console_messages(b.tool->console).filter(QStringLiteral("[Session] Autosave works again.")).size(),
        1);
    // The same handover as after a failed write: this window's file appears and the left one goes.
    QTRY_COMPARE(state.autosaves(), QStringList{QFileInfo(b.autosave_path()).fileName()});
    QVERIFY(same_session(session::read_session(b.autosave_path()), b.doc().data()));
}

void TestSessionWindow::discarded_work_is_gone()
{
    StateFolder state;
    {
        Window a;
        a.type(3, kAmpl, QStringLiteral("42"));
    }
    {
        Window b(false);
        QTest::mouseClick(b.button("btn_discard_session"), Qt::LeftButton);
        QVERIFY(b.bar()->isHidden());
        // Discarding drops the left work without loading any of it.
        QVERIFY(b.tool->lut_points_global.empty());
        QCOMPARE(b.new_lines().filter(QStringLiteral("[Session] Discarded unsaved tuning from ")).size(), 1);
    }
    // Neither the discarded file nor one of the second window, which has had no edits, remains.
    QVERIFY(state.autosaves().isEmpty());
    Window c(false);
    QVERIFY(c.bar()->isHidden());
}

void TestSessionWindow::clean_exit_removes_the_autosave()
{
    StateFolder state;
    QTemporaryDir files;
    {
        Window a;
        a.type(3, kAmpl, QStringLiteral("42"));
        // Makes sure the autosave exists before the save, so that its absence at the end means it
        // was removed and not that it was never written.
        a.tool->session->autosave()->flush();
        QCOMPARE(state.autosaves().size(), 1);
        a.prompts.next_save_file_name = files.filePath(QStringLiteral("done.aocsession"));
        a.tool->session->save_session();
    }
    QVERIFY(state.autosaves().isEmpty());
    // Looks at all files, where autosaves() would not show a forgotten lock.
    QVERIFY(QDir(state.folder()).entryList(QDir::Files).isEmpty()); // no lock left either
}

void TestSessionWindow::closing_over_work_autosave_cannot_keep_asks_data()
{
    QTest::addColumn<bool>("full_disk");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    // No question is expected in this row, so its answer plays no part.
    QTest::newRow("autosave keeps it") << false << false << false << true;
    QTest::newRow("full disk, keep the window") << true << false << true << false;
    QTest::newRow("full disk, close") << true << true << true << true;
}

// Closing asks nothing because the next start offers the autosave; when that cannot be written,
// the work would be lost without a word.
void TestSessionWindow::closing_over_work_autosave_cannot_keep_asks()
{
    QFETCH(bool, full_disk);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    StateFolder state;
    Window a;
    a.type(3, kAmpl, QStringLiteral("42"));
    const session::SessionData unsaved = a.doc().data();
    // Set beforehand, because the prompt is answered while close() is still running: true closes
    // the window, false keeps it.
    a.prompts.next_answer = answer;
    {
        // The disk is full during close() alone; the block gives the room back before the checks.
        std::optional<FullDisk> disk;
        if (full_disk)
            disk.emplace();
        // close() returns false when the window refuses, which is how "keep the window" shows.
        QCOMPARE(a.tool->close(), closed);
    }
    QCOMPARE(a.prompts.questions, asked ? QStringList{QStringLiteral("Unsaved tuning")} : QStringList());
    QCOMPARE(a.tool->isVisible(), !closed);
    // Closing hides the window but the tool still exists, so its work can be compared in either
    // case.
    QVERIFY(same_session(a.doc().data(), unsaved));
    if (!full_disk) {
        QVERIFY(a.tool->session->autosave()->flush());
        QVERIFY(same_session(session::read_session(a.autosave_path()), unsaved));
    }
}

// Two windows run side by side in one state folder, each with a different row edited. Each must
// write a file of its own, and the two edits tell whose work a file holds.
void TestSessionWindow::instances_keep_their_own_autosaves()
{
    StateFolder state;
    Window a;
    a.type(3, kAmpl, QStringLiteral("42"));
    a.tool->session->autosave()->flush();
    // Made after the first autosave is on disk, so there is a file it could wrongly offer as left
    // work.
    Window b;
    b.type(4, kAmpl, QStringLiteral("43"));
    b.tool->session->autosave()->flush();
    QVERIFY(a.tool->session->autosave()->path() != b.tool->session->autosave()->path());
    // The running instance's work is not offered to the other.
    QVERIFY(b.bar()->isHidden());
    QCOMPARE(session::read_session(a.tool->session->autosave()->path()).points[3].ampl_pct, 42.0);
    QCOMPARE(session::read_session(b.tool->session->autosave()->path()).points[4].ampl_pct, 43.0);
}

// QTEST_MAIN creates a QApplication, which widgets require; the guiless variant would not do here.
QTEST_MAIN(TestSessionWindow)
#include "test_session_window.moc"
