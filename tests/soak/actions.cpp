/*
 * Plays a random operator at the compensation tool's window. A weighted draw picks an action,
 * which works the widgets through calls, clicks, keys or wheel events and returns an Effect saying
 * what should have changed. The actions share the Operator's dice, prompts, figures and verdict,
 * and the Before snapshot gives the slider actions the old values and the selected row. Some
 * results are checked on the spot through the verdict, such as a wheel step or the generated
 * points; the rest is left to the reader of the Effect. File names and store events are arranged
 * before the click that uses them.
 */
#include "soak/actions.h"

#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Follows the index order of the style boxes, since change_style looks names up by currentIndex().
// value() gives an empty string for an index beyond the list.
const QStringList kStyleNames{"Spot", "Step", "Linear", "Linear Extend", "B-Spline"};

// Needs a table with at least one row; select_row and type_cell return before calling it when the
// table is empty.
int random_row(Operator& op)
{
    return op.dice.below(op.tool.tbl->rowCount());
}

// Selects by call or by a real mouse click, half of the time each. The column drawn matters only
// for where the click lands.
Effect select_row(Operator& op, const Before&)
{
    CompensationTool& tool = op.tool;
    if (tool.tbl->rowCount() == 0)
        return {};
    QTableWidgetItem* item = tool.tbl->item(random_row(op), op.dice.below(3));
    if (op.dice.chance(0.5)) {
        tool.tbl->selectRow(item->row());
    } else {
        // Scrolled into view first, because visualItemRect() is in viewport coordinates and a
        // click on a row outside the visible part would miss it.
        tool.tbl->scrollToItem(item);
        QTest::mouseClick(tool.tbl->viewport(), Qt::LeftButton, {}, tool.tbl->visualItemRect(item).center());
    }
    return {};
}

// Leaves no row selected, so that a slider action that follows can meet that case in
// point_slider_effect.
Effect clear_selection(Operator& op, const Before&)
{
    op.tool.tbl->clearSelection();
    return {};
}

// Returns a text together with the treatment expected for it. Of 100 rolls, 12 give a text to be
// refused, 3 one that may go either way, and 85 a number from the column's span in one of four
// notations.
CellText random_cell_text(Dice& dice, int column)
{
    static const std::vector<QString> refused{"",    "abc", "1.2.3", "--5", "12abc", "0x10",
                                              "1,5", "e5",  "+",     " . ", "5e",    "one"};
    static const std::vector<QString> either{"inf", "-inf", "nan", "1e400", "-1e400", "1e-400"};
    const int roll = dice.below(100);
    if (roll < 12)
        return {dice.pick(refused), CellText::Kind::Refused};
    if (roll < 15)
        return {dice.pick(either), CellText::Kind::Either};
    // Mostly within the column's rules, partly beyond them.
    const double spans[3][2] = {{-50.0, 600.0}, {-20.0, 130.0}, {-1000.0, 1000.0}};
    const double x = dice.real(spans[column][0], spans[column][1]);
    // Rolls 3 and 4 share the default, so plain fixed notation comes up two times in five. For x =
    // 12.5, case 1 writes 1.2500e+01 and case 2 writes 13.
    switch (dice.below(5)) {
    case 0:
        return {QStringLiteral("  %1 ").arg(fixed(x, 2))};
    case 1:
        return {QString::number(x, 'e', 4)};
    case 2:
        return {QString::number(std::round(x))};
    default:
        return {fixed(x, dice.between(0, 6))};
    }
}

// As an operator does: open the cell's editor, replace its text, press Return.
void type_in_editor(Operator& op, QTableWidgetItem* item, const QString& text)
{
    QTableWidget* table = op.tool.tbl;
    table->scrollToItem(item);
    table->editItem(item);
    QLineEdit* editor = nullptr;
    // Editors are children of the viewport, and one closed earlier can linger there hidden until
    // its deferred deletion, so only a visible one counts.
    for (QLineEdit* e : table->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    if (!editor) {
        op.verdict.fail(QStringLiteral("no cell editor opened"));
        return;
    }
    editor->selectAll();
    // A separate key press to clear the cell, since the new text can be empty and keyClicks()
    // would then leave the old text in place.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
}

// One edit in five goes through the cell editor, the others set the item's text directly. The
// effect carries the text with its kind, so that the outcome can be judged by what was typed.
Effect type_cell(Operator& op, const Before&)
{
    if (op.tool.tbl->rowCount() == 0)
        return {};
    const int row = random_row(op);
    const int column = op.dice.below(3);
    const CellText typed = random_cell_text(op.dice, column);
    QTableWidgetItem* item = op.tool.tbl->item(row, column);
    if (op.dice.chance(0.2))
        type_in_editor(op, item, typed.text);
    else
        item->setText(typed.text);
    // An Either text in column 2 counts as a phase edit, as only Refused rules it out; in columns
    // 0 and 1 phase_edited stays false whatever was typed.
    return {.scope = Effect::Scope::OneRow,
            .row = row,
            .phase_edited = column == 2 && typed.kind != CellText::Kind::Refused,
            .column = column,
            .typed = typed};
}

QSlider* random_point_slider(Operator& op)
{
    return op.dice.chance(0.5) ? op.tool.sld_ampl : op.tool.sld_phase;
}

// Works from the slider's value before and after, not from the input sent. Without a selected row,
// or when the slider stayed put (Key_Home at the minimum, a wheel delta of 0), the effect names no
// row.
Effect point_slider_effect(const Operator& op, const Before& before, QSlider* slider)
{
    const int old_value = slider == op.tool.sld_ampl ? before.sld_ampl : before.sld_phase;
    if (!before.selected || slider->value() == old_value)
        return {};
    return {.scope = Effect::Scope::OneRow,
            .row = *before.selected,
            .phase_edited = slider == op.tool.sld_phase,
            .slider = slider};
}

// Six times in ten it jumps to a value in the slider's own range; otherwise one key press moves it
// by a step, a page or to an end.
Effect move_point_slider(Operator& op, const Before& before)
{
    QSlider* slider = random_point_slider(op);
    if (op.dice.chance(0.6)) {
        slider->setValue(op.dice.between(slider->minimum(), slider->maximum()));
    } else {
        static const std::vector<Qt::Key> keys{Qt::Key_Up,       Qt::Key_Down, Qt::Key_PageUp,
                                               Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
        QTest::keyClick(slider, op.dice.pick(keys));
    }
    return point_slider_effect(op, before, slider);
}

Effect wheel_point_slider(Operator& op, const Before& before)
{
    QSlider* slider = random_point_slider(op);
    static const std::vector<Qt::KeyboardModifiers> held{
        Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier};
    const Qt::KeyboardModifiers modifiers = op.dice.pick(held);
    // One notch either way (120 is Qt's usual angle for a notch), a fraction of a notch, four
    // notches in one event, and no turn at all.
    const int delta = op.dice.pick(std::vector<int>{120, -120, 15, -480, 0});
    const int old_value = slider->value();
    const QPointF at = QPointF(slider->rect().center());
    // The pixel delta is left null, so the angle delta alone carries the turn.
    QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);

    // One step per event, whatever the delta's size: Control 1, else Shift 5 pages, else a single step.
    const int step = (modifiers & Qt::ControlModifier) ? 1
                     : (modifiers & Qt::ShiftModifier) ? 5 * slider->pageStep()
                                                       : slider->singleStep();
    // Only the sign of the delta counts: from 500 with Control held, -480 gives 499 and 15 gives
    // 501. Control is tested first, so Control with Shift also moves by 1.
    const int moved = delta == 0 ? old_value : old_value + (delta > 0 ? step : -step);
    // The clamp covers the ends of the range: a slider already at its maximum is expected to stay
    // there when turned up.
    op.verdict.expect(slider->value() == std::clamp(moved, slider->minimum(), slider->maximum()),
                      QStringLiteral("wheel %1 with modifiers %2 moved the slider from %3 to %4")
                          .arg(delta)
                          .arg(int(modifiers))
                          .arg(old_value)
                          .arg(slider->value()));
    return point_slider_effect(op, before, slider);
}

Effect change_style(Operator& op, const Before&)
{
    CompensationTool& tool = op.tool;
    QComboBox* box = op.dice.chance(0.5) ? tool.cmb_amp_interp : tool.cmb_phase_interp;
    const int old_index = box->currentIndex();
    if (op.dice.chance(0.7))
        box->setCurrentIndex(op.dice.below(box->count()));
    else
        QTest::keyClick(box, op.dice.chance(0.5) ? Qt::Key_Down : Qt::Key_Up);
    // Compares both boxes although only one was touched, so a change that upset the other style
    // shows too.
    op.verdict.expect(tool.amp_interp_style == tool.cmb_amp_interp->currentIndex()
                          && tool.phase_interp_style == tool.cmb_phase_interp->currentIndex(),
                      QStringLiteral("the styles do not follow the boxes"));
    Effect effect;
    // No line is expected when the same index was drawn again or the key met the end of the list.
    // When there is one, it names both styles, not just the changed one.
    if (box->currentIndex() != old_index)
        effect.expected_lines << QStringLiteral("[Interp] Amplitude=%1 (%2)  Phase=%3 (%4)")
                                     .arg(kStyleNames.value(tool.cmb_amp_interp->currentIndex()))
                                     .arg(tool.amp_interp_style)
                                     .arg(kStyleNames.value(tool.cmb_phase_interp->currentIndex()))
                                     .arg(tool.phase_interp_style);
    return effect;
}

// The generated points span the frequency boxes evenly, with the start amplitude
// inside and zero at both ends.
void check_generated(Operator& op, int n)
{
    const CompensationTool& tool = op.tool;
    const LUTPoints& points = tool.lut_points_global;
    if (points.size() != static_cast<std::size_t>(n) || tool.tbl->rowCount() != n) {
        op.verdict.fail(QStringLiteral("generated %1 points and %2 rows, not %3")
                            .arg(points.size())
                            .arg(tool.tbl->rowCount())
                            .arg(n));
        // Ends the check, as the loop below would index past the end of a shorter list.
        return;
    }
    // Read back from the boxes instead of taken from the values asked for, because a spin box
    // rounds to its decimals and clamps to its range.
    const double f_min = tool.spin_fmin->value();
    const double f_max = tool.spin_fmax->value();
    const double start = tool.spin_start_ampl->value();
    for (int i = 0; i < n; ++i) {
        const LUTPoint& p = points[static_cast<std::size_t>(i)];
        // Compared with == below, so even a reordering of this arithmetic that changes the last
        // bit would count as a failure. With 100 to 200 MHz and n = 11, point 1 lies at 100 + 100
        // * (1 / 10) = 110. The divisor needs n above 1; generate asks for at least 8.
        const double f = f_min + (f_max - f_min) * (static_cast<double>(i) / (n - 1));
        const double a = (i == 0 || i == n - 1) ? 0.0 : start;
        op.verdict.expect(p.f_mhz == f && p.ampl_pct == a,
                          QStringLiteral("generated point %1 is (%2, %3), not (%4, %5)")
                              .arg(i)
                              .arg(p.f_mhz)
                              .arg(p.ampl_pct)
                              .arg(f)
                              .arg(a));
    }
}

// Fills the boxes, presses the button and checks the points straight after, which relies on the
// generation being finished when click() returns.
Effect generate(Operator& op, const Before&)
{
    CompensationTool& tool = op.tool;
    Dice& dice = op.dice;
    // Mostly small tables; now and then the largest one the box allows.
    const int n = dice.chance(0.03) ? 4096 : dice.between(8, 48);
    tool.spin_points->setValue(n);
    tool.spin_fmin->setValue(dice.real(1.0, 300.0));
    // The ranges drawn from overlap, so the upper frequency asked for can lie below the lower one,
    // for example 50 after 250.
    tool.spin_fmax->setValue(dice.chance(0.1) ? dice.real(1.0, 100.0) : dice.real(100.0, 500.0));
    tool.spin_start_ampl->setValue(dice.real(0.0, 100.0));
    tool.ao_model->setCurrentIndex(dice.below(tool.ao_model->count()));
    tool.spin_wl_nm->setValue(dice.chance(0.8) ? dice.real(400.0, 1100.0) : dice.real(0.1, 20000.0));
    tool.btn_generate_download->click();
    check_generated(op, n);
    return {.scope = Effect::Scope::All, .box = Effect::Box::Generation};
}

// The effect returned names no row, box or log line; the amplifier, stop tone and RF slider
// actions do the same.
Effect toggle_sync(Operator& op, const Before&)
{
    op.tool.btn_sync_wipers->click();
    return {};
}

Effect toggle_amplifier(Operator& op, const Before&)
{
    op.tool.tgl_amp_enable->click();
    return {};
}

Effect stop_tone(Operator& op, const Before&)
{
    op.tool.btn_stop_tone->click();
    return {};
}

// Seven times in ten it jumps to a value between 0 and 1000, a span fixed here and not read from
// the slider; otherwise one key press moves it by the slider's own step.
Effect move_rf_slider(Operator& op, const Before&)
{
    QSlider* sliders[] = {op.tool.sld_dds, op.tool.sld_w1, op.tool.sld_w2};
    QSlider* slider = sliders[op.dice.below(3)];
    if (op.dice.chance(0.7))
        slider->setValue(op.dice.between(0, 1000));
    else
        QTest::keyClick(slider, op.dice.chance(0.5) ? Qt::Key_PageUp : Qt::Key_Left);
    return {};
}

// One save in ten is cancelled: a null name stands for a dismissed dialog, as QFileDialog itself
// returns it. The other names come from a small pool, so later saves can overwrite earlier files.
Effect save(Operator& op, const Before&)
{
    const bool cancel = op.dice.chance(0.1);
    const QString fn =
        cancel ? QString()
               : QDir(op.save_dir).filePath(QStringLiteral("soak-%1.lut").arg(op.dice.below(kSaveFilePool)));
    // Has to be in place before the click, which is when the name is asked for.
    op.prompts.next_save_file_name = fn;
    if (cancel)
        ++op.figures.saves_cancelled;
    else
        ++op.figures.saves_attempted;
    op.tool.btn_save_lut->click();
    if (cancel)
        return {.silent = true};
    return {.box = Effect::Box::Save, .saved_file = fn};
}

// How a store's events misbehave.
enum class StorePlan { Natural, Delayed, Corrupted, SubscribeFault, Dropped };

// Has to run before count_store, because the test for a dropped store reads the number of stores
// made so far.
StorePlan pick_store_plan(Operator& op)
{
    // The dropped-event stores come early, so a short session has them too.
    if (op.dropped_event_stores_left > 0 && op.figures.stores_attempted % 7 == 3) {
        // Falls due when 3, 10, 17 and so on stores have gone before. Cancelled stores are counted
        // too but do not come through here, so one of them can take up such a turn; the next is
        // then seven stores later.
        --op.dropped_event_stores_left;
        return StorePlan::Dropped;
    }
    // Out of 100 rolls, 55 are natural, 25 delayed, 10 corrupted and 10 have a subscription fault.
    const int roll = op.dice.below(100);
    return roll < 55   ? StorePlan::Natural
           : roll < 80 ? StorePlan::Delayed
           : roll < 90 ? StorePlan::Corrupted
                       : StorePlan::SubscribeFault;
}

// Scripts what the next store's phases report (what a script does not
// use, because the store failed before that phase, serves a later store).
void arrange_store_events(Dice& dice, StorePlan plan)
{
    using vexa::sim::Phase;
    using vexa::sim::ScriptedEvent;
    const int n = TABLE_RENDER_SIZE;
    const auto ms = [&dice](int lo, int hi) { return std::chrono::milliseconds(dice.between(lo, hi)); };
    // A latency of a few milliseconds delays even the natural events.
    vexa::sim::SetLinkTiming({std::chrono::microseconds(dice.between(0, 8000)), 1e9});
    switch (plan) {
    case StorePlan::Natural:
        break;
    // The Download script opens with a Verify event and repeats its success; the Verify script
    // opens with a download error. A wait that took whatever came first would end too early or
    // report a false failure.
    case StorePlan::Delayed:
        // Late, duplicated and out-of-phase events: the waits take the right ones.
        vexa::sim::ScriptPhase(
            Phase::Download,
            {ScriptedEvent{ms(0, 5), vexa::CompensationEvents_VERIFY_SUCCESS, {n}, dice.chance(0.5)},
             ScriptedEvent{ms(5, 30), vexa::CompensationEvents_DOWNLOAD_FINISHED, {n}},
             ScriptedEvent{ms(30, 35), vexa::CompensationEvents_DOWNLOAD_FINISHED, {n}}});
        vexa::sim::ScriptPhase(Phase::Verify,
                               {ScriptedEvent{ms(0, 5), vexa::CompensationEvents_DOWNLOAD_ERROR, {n / 2}},
                                ScriptedEvent{ms(5, 30), vexa::CompensationEvents_VERIFY_SUCCESS, {n}}});
        break;
    case StorePlan::Corrupted:
        vexa::sim::CorruptNextDownload(dice.between(1, 9));
        break;
    case StorePlan::SubscribeFault: {
        // Only a failure event's subscription: the store still hears its success events.
        const int event =
            dice.chance(0.5) ? vexa::CompensationEvents_DOWNLOAD_ERROR : vexa::CompensationEvents_VERIFY_FAIL;
        vexa::sim::InjectFault(vexa::sim::Call::Subscribe, throwing("Scripted subscription fault", 1, event));
        break;
    }
    case StorePlan::Dropped:
        // An empty script is not the same as none: the phase then reports no event, so the device
        // gives the store's wait nothing to end on and it is left to its time-out.
        vexa::sim::ScriptPhase(dice.chance(0.5) ? Phase::Download : Phase::Verify, {});
        break;
    }
}

void count_store(Operator& op, StorePlan plan)
{
    static const char* const names[] = {"natural", "delayed", "corrupted", "subscribe fault", "dropped"};
    // The names are indexed by the enum's value and so must keep the order of StorePlan: Delayed
    // is 1 and counts as "delayed".
    ++op.figures.store_plans[QString::fromLatin1(names[static_cast<int>(plan)])];
    ++op.figures.stores_attempted;
}

Effect store(Operator& op, const Before&)
{
    // The device's state is read here, ahead of the click, so that it shows what the store started
    // from.
    Effect effect{.box = Effect::Box::Store, .device_before = vexa::sim::State(0)};
    const StorePlan plan = pick_store_plan(op);
    count_store(op, plan);
    arrange_store_events(op.dice, plan);
    // A store that never ends leaves the box the effect expects missing.
    store_and_wait(op.tool, [&op] { op.tool.btn_store_default->click(); });
    return effect;
}

// Presses the store dialog's Cancel when it is shown and may be pressed; false when it was not.
bool press_store_cancel(CompensationTool& tool)
{
    const auto* dialog = tool.findChild<QWidget*>(QStringLiteral("store_progress"));
    auto* cancel = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("btn_cancel")) : nullptr;
    // The button is null whenever the dialog is, so testing it first keeps a missing dialog from
    // being dereferenced.
    if (!cancel || !dialog->isVisible() || !cancel->isEnabled())
        return false;
    cancel->click();
    return true;
}

// A store over a slow link that the operator cancels after a moment: it ends cancelled, or
// stored or failed when the store was quicker than the hand.
Effect cancel_store(Operator& op, const Before&)
{
    Effect effect{.box = Effect::Box::Store, .device_before = vexa::sim::State(0), .store_cancelled = true};
    // Draws from two plans and bypasses pick_store_plan, so a cancelled store uses up none of
    // dropped_event_stores_left.
    const StorePlan plan = op.dice.chance(0.5) ? StorePlan::Delayed : StorePlan::Natural;
    count_store(op, plan);
    // Has to come before the slow link is set, because this call sets the link timing itself and
    // would put the fast rate back.
    arrange_store_events(op.dice, plan);
    // About half a second for the download of the table; the next store sets its own link.
    vexa::sim::SetLinkTiming({std::chrono::microseconds(op.dice.between(0, 8000)), 2000.0});
    // After a moment the hand presses Cancel, again while the button cannot be pressed; it is gone
    // when the store has ended, so a quick store leaves no Cancel for a later one.
    QTimer hand;
    // Fires while store_and_wait lets events run. The references it captures stay valid, since the
    // timer is local and is destroyed on return.
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (press_store_cancel(op.tool))
            hand.stop();
        else
            hand.setInterval(20);
    });
    // The first press comes 0 to 300 ms from here; one that finds no button to press is repeated
    // every 20 ms.
    hand.start(op.dice.between(0, 300));
    // A store that never ends leaves the box the effect expects missing.
    store_and_wait(op.tool, [&op] { op.tool.btn_store_default->click(); });
    return effect;
}

QUndoStack* undo_stack(Operator& op)
{
    return op.tool.session->doc().undo_stack();
}

// Undo or redo as the operator reaches it: the button or the window's shortcut.
Effect step_history(Operator& op, bool back)
{
    const QUndoStack* stack = undo_stack(op);
    // This and the text are read before the step, since the step moves the stack on and undoText()
    // or redoText() would then name another command.
    const bool possible = back ? stack->canUndo() : stack->canRedo();
    const QString text = back ? stack->undoText() : stack->redoText();
    const char* button = back ? "btn_undo" : "btn_redo";
    const char* shortcut = back ? "act_undo" : "act_redo";
    if (op.dice.chance(0.5))
        op.tool.findChild<QPushButton*>(QLatin1String(button))->click();
    else
        op.tool.findChild<QAction*>(QLatin1String(shortcut))->trigger();
    // The button or shortcut is tried even with nothing to step to, and the effect is then marked
    // silent.
    if (!possible)
        return {.silent = true};
    // The whole table is in scope, as nothing here looks at which kind of command was undone or
    // redone.
    return {.scope = Effect::Scope::All,
            .expected_lines = {(back ? QStringLiteral("[Edit] Undo: ") : QStringLiteral("[Edit] Redo: "))
                               + text}};
}

Effect undo(Operator& op, const Before&)
{
    return step_history(op, true);
}

Effect redo(Operator& op, const Before&)
{
    return step_history(op, false);
}

// Sessions go to soak-0.aocsession ... and are opened from there.
QString session_file(const Operator& op, int n)
{
    return QDir(op.save_dir).filePath(QStringLiteral("soak-%1.aocsession").arg(n));
}

// Works like save, but adds nothing to the figures. The pool of names is reused, so open_session
// finds the latest content saved under each.
Effect save_session(Operator& op, const Before&)
{
    const bool cancel = op.dice.chance(0.1);
    const QString fn = cancel ? QString() : session_file(op, op.dice.below(kSaveFilePool));
    op.prompts.next_save_file_name = fn;
    op.tool.findChild<QPushButton*>(QStringLiteral("btn_save_session"))->click();
    if (cancel)
        return {.silent = true};
    return {.expected_lines = {QStringLiteral("[Session] Saved %1.").arg(fn)}, .session_saved = fn};
}

Effect open_session(Operator& op, const Before&)
{
    // Sorted by name, so the same draw picks the same file whatever order the file system lists
    // them in.
    const QStringList saved =
        QDir(op.save_dir).entryList({QStringLiteral("soak-*.aocsession")}, QDir::Files, QDir::Name);
    // Returns before the prompt is set, so no file name is left waiting for a later dialog.
    if (saved.isEmpty())
        return {};
    const QString fn =
        QDir(op.save_dir).filePath(op.dice.pick(std::vector<QString>(saved.begin(), saved.end())));
    op.prompts.next_open_file_name = fn;
    op.tool.findChild<QPushButton*>(QStringLiteral("btn_open_session"))->click();
    return {.scope = Effect::Scope::All, .session_opened = fn};
}

// Mostly tuning, as an afternoon at the bench is; saves and stores now and then.
const std::vector<Action> kActions{
    {"select row", 140, select_row},
    {"clear selection", 10, clear_selection},
    {"type cell", 220, type_cell},
    {"move point slider", 140, move_point_slider},
    {"wheel", 140, wheel_point_slider},
    {"change style", 40, change_style},
    {"generate", 12, generate},
    {"toggle sync", 25, toggle_sync},
    {"toggle amplifier", 35, toggle_amplifier},
    {"stop tone", 35, stop_tone},
    {"move RF slider", 111, move_rf_slider},
    {"save", 24, save},
    {"store", 10, store},
    {"cancel store", 6, cancel_store},
    {"undo", 20, undo},
    {"redo", 12, redo},
    {"save session", 8, save_session},
    {"open session", 8, open_session},
};

} // namespace

// Finds the entry by its function, so the table can be reordered or its labels changed. The entry
// itself must stay in kActions, since the iterator is dereferenced directly.
const Action& generation()
{
    return *std::find_if(kActions.begin(), kActions.end(),
                         [](const Action& a) { return a.perform == generate; });
}

// Takes each weight off the roll until the rest falls below one, so a later entry's chance is its
// weight in 1000. Roll 400 becomes 260, 250 and then 30, which is below 140: move point slider.
const Action& pick_action(Dice& dice)
{
    int roll = dice.below(1000);
    for (const Action& a : kActions) {
        if (roll < a.weight)
            return a;
        roll -= a.weight;
    }
    // The weights add up to 996, so rolls 996 to 999 pass the whole table and end here as select
    // row. If the sum grew beyond 1000, the entries at the end would lose turns.
    return kActions.front();
}
