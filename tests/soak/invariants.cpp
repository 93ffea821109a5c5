/*
 * Compares the tool, its console lines, its message boxes and the simulated device after an action
 * with a snapshot taken before it. The caller takes snapshot(), performs the action, then hands
 * check() the action's Effect with the new lines and the faults that struck. Findings go to the
 * shared verdict and counts to the figures. The rows with an edited phase and the result of the
 * last history walk are kept from one action to the next, so the actions must be checked in the
 * order they ran. The history walk comes last because it moves the live document and then puts it
 * back.
 */
#include "soak/invariants.h"

#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "session/session_file.h"
#include "support/session_checks.h"
#include "support/table_checks.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QTableWidget>
#include <QUndoStack>

#include <cmath>

using vexa::sim::Call;
using vexa::sim::Fault;
using vexa::sim::RandomFault;

namespace {

const std::string kDefaultName = "LUTDFLT";

// The text must match the caller's console line word for word; for Store the returned index is
// part of it, so a value of -1 gives "[Store] Store() returned idx=-1". A call without a case gets
// a descriptive text with its number, which then stands as the expected line.
QString line_for_failed_result(const RandomFault& f)
{
    switch (f.call) {
    case Call::StartDownload:
        return QStringLiteral("[CTDL:GLOBAL] StartDownload() -> False");
    case Call::StartVerify:
        return QStringLiteral("[CTDL:GLOBAL] StartVerify() -> False");
    case Call::ExportGlobalLUT:
        return QStringLiteral("[Save] Exporter returned: False");
    case Call::Store:
        return QStringLiteral("[Store] Store() returned idx=%1").arg(f.value);
    default:
        return QStringLiteral("(a line for the failed result of call %1)").arg(int(f.call));
    }
}

} // namespace

Invariants::Invariants(const CompensationTool& tool, const PromptRecorder& prompts, Figures& figures,
                       Verdict& verdict)
    : tool_(tool)
    , prompts_(prompts)
    , figures_(figures)
    , verdict_(verdict)
{
}

// Must run before the action. The points are copied whole, so check_points can compare them one by
// one; of the boxes only the count is kept, which later tells where the action's own boxes begin.
// Slider values are raw integer positions, not percentages.
Before Invariants::snapshot() const
{
    Before b;
    b.points = tool_.lut_points_global;
    b.boxes = prompts_.boxes.size();
    b.selected = tool_._selected_index();
    b.sld_ampl = tool_.sld_ampl->value();
    b.sld_phase = tool_.sld_phase->value();
    b.rf[0] = tool_.sld_dds->value();
    b.rf[1] = tool_.sld_w1->value();
    b.rf[2] = tool_.sld_w2->value();
    return b;
}

void Invariants::check(const Before& before, const Effect& effect, const QStringList& lines,
                       const std::vector<RandomFault>& faults)
{
    count_faults(faults);
    check_lines_are_tagged(lines);
    for (const QString& line : effect.expected_lines)
        verdict_.expect_line(lines, line);
    check_failures_logged(lines, faults);
    check_cell(effect);
    check_points(before, effect);
    check_device_follows_controls(before, lines);
    check_boxes(before, effect, lines);
    check_session_files(effect);
    check_history();
}

// A saved name wins over an opened one, and an action with neither is not checked. The file is
// read afresh from disk, so the comparison is with what was really written; an exception while
// reading becomes a failed verdict instead of ending the run.
void Invariants::check_session_files(const Effect& effect)
{
    const session::SessionData& doc = tool_.session->doc().data();
    const QString& fn = effect.session_saved.isEmpty() ? effect.session_opened : effect.session_saved;
    if (fn.isEmpty())
        return;
    ++(effect.session_saved.isEmpty() ? figures_.sessions_opened : figures_.sessions_saved);
    try {
        const session::SessionData file = session::read_session(fn);
        // A session opened keeps the points, the styles and the settings of the file; the RF levels
        // are those the window could set on the synthesiser.
        verdict_.expect(same_points(doc.points, file.points) && doc.styles.amplitude == file.styles.amplitude
                            && doc.styles.phase == file.styles.phase,
                        QStringLiteral("the document is not the session file %1").arg(fn));
        verdict_.expect(tool_.tbl->rowCount() == static_cast<int>(file.points.size()),
                        QStringLiteral("the table shows %1 rows of the %2 points of %3")
                            .arg(tool_.tbl->rowCount())
                            .arg(file.points.size())
                            .arg(fn));
        // A save must reproduce the whole session, so it gets the stricter comparison on top of
        // the one above.
        if (!effect.session_saved.isEmpty())
            verdict_.expect(same_session(doc, file),
                            QStringLiteral("the saved session %1 is not the document").arg(fn));
    } catch (const std::exception& e) {
        verdict_.fail(
            QStringLiteral("session %1 does not read back: %2").arg(fn, QString::fromUtf8(e.what())));
    }
}

// Undo all and redo all, with the window not listening, come back to the document bit for bit;
// while the oldest step of the history stays, undoing all reaches the same document each time.
void Invariants::check_history()
{
    session::TuningSession& doc = tool_.session->doc();
    QUndoStack* stack = doc.undo_stack();
    // A history that did not change since the last walk (most actions leave it) holds as it did.
    const HistoryMark mark{stack->count(), stack->index(),
                           stack->count() > 0 ? stack->command(stack->count() - 1) : nullptr,
                           stack->count() > 0 ? stack->command(stack->count() - 1)->text() : QString()};
    if (mark == walked_)
        return;
    // The mark is stored before the walk and stays valid after it, because the walk ends at the
    // index it started from.
    walked_ = mark;
    const session::SessionData now = doc.data();
    const std::optional<int> selected = doc.selected_row();
    const int index = stack->index();
    {
        // Both blockers last to the end of this scope, so putting the selection back is silent
        // too.
        const QSignalBlocker window_not_listening(doc);
        const QSignalBlocker buttons_not_listening(stack);
        while (stack->canUndo())
            doc.undo();
        const session::SessionData oldest = doc.data();
        // After undoing all, command(0) is still the oldest step on the stack. If it is another
        // one than last time, the starting document may rightly differ, so it is only recorded as
        // the new reference.
        const QUndoCommand* first = stack->count() > 0 ? stack->command(0) : nullptr;
        // The settings around the points (RF levels, starting parameters) are not undone.
        if (first && first == oldest_step_)
            verdict_.expect(same_points(oldest.points, oldest_state_.points)
                                && oldest.styles.amplitude == oldest_state_.styles.amplitude
                                && oldest.styles.phase == oldest_state_.styles.phase,
                            QStringLiteral("undoing all no longer reaches the document before \"%1\"")
                                .arg(first->text()));
        // The stored pointer serves as an identity and is only compared, since the stack may have
        // deleted that command by the next walk.
        oldest_step_ = first;
        oldest_state_ = oldest;
        // Redoing all goes past the starting position if some steps were undone before, so the
        // surplus is undone again. With index 4 of 7 steps, the walk undoes 4, redoes 7 and undoes
        // 3.
        while (stack->canRedo())
            doc.redo();
        while (stack->index() > index)
            doc.undo();
        doc.set_selected_row(selected);
    }
    ++figures_.history_walks;
    verdict_.expect(same_session(doc.data(), now),
                    QStringLiteral("undo all and redo all did not come back to the document bit for bit"));
}

void Invariants::count_faults(const std::vector<RandomFault>& faults)
{
    for (const RandomFault& f : faults) {
        ++(f.kind == Fault::Kind::Throw ? figures_.faults_thrown : figures_.faults_by_result);
        ++figures_.faults_by_call[QString::fromStdString(vexa::sim::CallName(f.call))];
    }
}

void Invariants::check_lines_are_tagged(const QStringList& lines)
{
    // The tag holds no spaces and is followed by exactly one space and then text: "[Save] Error"
    // passes, while "[Save]", "[Save]  Error" and "[My tag] text" do not.
    static const QRegularExpression tagged(QStringLiteral("^\\[[^\\]\\s]+\\] \\S"));
    for (const QString& line : lines)
        verdict_.expect(tagged.match(line).hasMatch(),
                        QStringLiteral("untagged console line \"%1\"").arg(line));
}

// A thrown failure is one tagged line that ends with its text (a failed
// unsubscription is ignored without a line); a failure by result shows
// as the line its caller writes for it.
void Invariants::check_failures_logged(const QStringList& lines, const std::vector<RandomFault>& faults)
{
    for (const RandomFault& f : faults) {
        if (f.kind != Fault::Kind::Throw) {
            verdict_.expect_line(lines, line_for_failed_result(f));
            continue;
        }
        const QString text = QString::fromStdString(f.text);
        // The filter finds the text anywhere in a line, and a second line with it fails the check
        // as much as a missing one. Two faults of one action must therefore have texts that do not
        // contain each other, or each would count the other's line.
        const QStringList with_text = lines.filter(text);
        const int wanted = f.call == Call::Unsubscribe ? 0 : 1;
        verdict_.expect(with_text.size() == wanted && (wanted == 0 || with_text[0].endsWith(text)),
                        QStringLiteral("fault \"%1\" is in %2 console line(s), not %3: %4")
                            .arg(text)
                            .arg(with_text.size())
                            .arg(wanted)
                            .arg(with_text.join(QStringLiteral(" | "))));
    }
    // This only feeds the figures; whether the device plays the point is checked in
    // check_device_follows_controls.
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("[Tone] idx=")))
            ++figures_.tones;
}

// The cell edit, once the table has taken it (an editor commits at the next turn of the event loop).
void Invariants::check_cell(const Effect& effect)
{
    // A negative column marks an action that edited no cell.
    if (effect.column < 0)
        return;
    const int row = effect.row;
    const int column = effect.column;
    const CellText& typed = effect.typed;
    const LUTPoint& p = tool_.lut_points_global[static_cast<std::size_t>(row)];
    const double values[] = {p.f_mhz, p.ampl_pct, p.phase_deg};
    // A refused text must leave the cell showing the stored value, the frequency with 6 decimals
    // and the other two columns with 2.
    if (typed.kind == CellText::Kind::Refused) {
        ++figures_.cell_texts_refused;
        const QString shown = tool_.tbl->item(row, column)->text();
        verdict_.expect(
            shown == fixed(values[column], column == 0 ? 6 : 2),
            QStringLiteral("refused text \"%1\" left the cell showing \"%2\"").arg(typed.text, shown));
        return;
    }
    // Either outcome is allowed here, so only the general value rules in check_points apply to the
    // row.
    if (typed.kind == CellText::Kind::Either)
        return;
    const double x = typed.text.trimmed().toDouble();
    // A frequency is held at 0 or above and an amplitude within 0 to 100, so "-5" is stored as 0
    // and an amplitude of "120" as 100. The third entry only fills the array, since the phase has
    // its own comparison below.
    const double expected[] = {std::max(0.0, x), std::clamp(x, 0.0, 100.0), 0.0};
    // A phase may be stored as an equal angle one or more turns away: "270" stored as -90 differs
    // by -360, whose remainder is 0. The tolerance grows with the typed number, because large
    // values lose precision when wrapped. Within -180 to 180 there is nothing to wrap, so the
    // stored value must equal the typed one exactly.
    if (column < 2)
        verdict_.expect(values[column] == expected[column],
                        QStringLiteral("\"%1\" in column %2 stored %3; the cell shows \"%4\"")
                            .arg(typed.text)
                            .arg(column)
                            .arg(values[column])
                            .arg(tool_.tbl->item(row, column)->text()));
    else
        verdict_.expect(std::fabs(std::remainder(p.phase_deg - x, 360.0)) < 1e-9 * std::max(1.0, std::fabs(x))
                            && (std::fabs(x) > 180.0 || p.phase_deg == x),
                        QStringLiteral("phase \"%1\" stored %2").arg(typed.text).arg(p.phase_deg));
}

// The value rules after every action, and no point moved but the one the action may edit.
void Invariants::check_points(const Before& before, const Effect& effect)
{
    const LUTPoints& points = tool_.lut_points_global;
    // Once an action may change the whole list, the remembered row numbers no longer stand for the
    // same points. Clearing comes before the insertion below, so that a phase edit reported by the
    // same action is kept.
    if (effect.scope == Effect::Scope::All)
        phase_edited_.clear();
    if (effect.phase_edited)
        phase_edited_.insert(effect.row);
    // The loop below pairs old and new points by index, so a changed count ends the check here
    // unless the action may replace the whole list.
    if (effect.scope != Effect::Scope::All && points.size() != before.points.size()) {
        verdict_.fail(QStringLiteral("the point count went from %1 to %2")
                          .arg(before.points.size())
                          .arg(points.size()));
        return;
    }
    verdict_.expect(tool_.tbl->rowCount() == static_cast<int>(points.size()),
                    QStringLiteral("table rows and points differ"));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const LUTPoint& p = points[i];
        // The amplitude needs no isfinite: a NaN fails both of its range comparisons and an
        // infinity fails one.
        verdict_.expect(
            std::isfinite(p.f_mhz) && p.f_mhz >= 0.0 && p.ampl_pct >= 0.0 && p.ampl_pct <= 100.0
                && std::isfinite(p.phase_deg),
            QStringLiteral("point %1 is (%2, %3, %4)").arg(i).arg(p.f_mhz).arg(p.ampl_pct).arg(p.phase_deg));
        // Only rows edited since the last change of the whole list must lie within half a turn;
        // other phases, such as 270, need only be finite.
        if (phase_edited_.count(static_cast<int>(i)))
            verdict_.expect(std::fabs(p.phase_deg) <= 180.0,
                            QStringLiteral("edited point %1 has phase %2").arg(i).arg(p.phase_deg));
        const bool may_change =
            effect.scope == Effect::Scope::All
            || (effect.scope == Effect::Scope::OneRow && effect.row == static_cast<int>(i));
        // The skip also keeps before.points from being read past its end when the new list is
        // longer than the old one.
        if (may_change)
            continue;
        const LUTPoint& q = before.points[i];
        verdict_.expect(p.f_mhz == q.f_mhz && p.ampl_pct == q.ampl_pct && p.phase_deg == q.phase_deg,
                        QStringLiteral("point %1 changed, though the action did not edit it").arg(i));
    }
    check_selected_point_follows_slider(effect);
}

// Only the slider moved counts: an edit also sets the other slider from the point.
void Invariants::check_selected_point_follows_slider(const Effect& effect)
{
    // Without a slider p stays null, and neither branch below is taken, so it is not dereferenced.
    const LUTPoint* p =
        effect.slider ? &tool_.lut_points_global[static_cast<std::size_t>(effect.row)] : nullptr;
    if (effect.slider == tool_.sld_ampl)
        check_follows(tool_.sld_ampl, p->ampl_pct, effect.row, 1, tool_.lbl_ampl, QStringLiteral(" %"));
    else if (effect.slider == tool_.sld_phase)
        check_follows(tool_.sld_phase, p->phase_deg, effect.row, 2, tool_.lbl_phase,
                      QStringLiteral(" \u00b0"));
}

// A point slider's move reached the point, the point's cell and the value label.
void Invariants::check_follows(const QSlider* slider, double value, int row, int column, const QLabel* label,
                               const QString& unit)
{
    // The point sliders count in hundredths: position 4250 stands for 42.5, which the cell shows
    // as "42.50" and the amplitude label as "42.50 %". The value is compared exactly, so the point
    // must hold the quotient itself and not a rounded copy.
    const QString text = fixed(value, 2);
    const QString cell = tool_.tbl->item(row, column)->text();
    verdict_.expect(value == slider->value() / 100.0 && cell == text && label->text() == text + unit,
                    QStringLiteral("slider at %1, point value %2, cell \"%3\", label \"%4\"")
                        .arg(slider->value())
                        .arg(value)
                        .arg(cell, label->text()));
}

// The amplifier button always shows the amplifier's state; an RF level and
// the tone reach the device unless the action logged their failure.
void Invariants::check_device_follows_controls(const Before& before, const QStringList& lines)
{
    const vexa::sim::DeviceState device = vexa::sim::State(0);
    verdict_.expect(tool_.tgl_amp_enable->isChecked() == device.amplifier_on,
                    QStringLiteral("the Amplifier button and the amplifier differ"));
    verdict_.expect(tool_.sync_wipers == tool_.btn_sync_wipers->isChecked(),
                    QStringLiteral("sync flag and button differ"));

    // The four arrays run in parallel, so index k means the same control in each; a new control
    // needs an entry in all of them and a place in Before::rf.
    const QSlider* sliders[] = {tool_.sld_dds, tool_.sld_w1, tool_.sld_w2};
    const QLabel* labels[] = {tool_.lbl_dds, tool_.lbl_w1, tool_.lbl_w2};
    const double held[] = {device.dds_power_pct, device.wiper_pct[0], device.wiper_pct[1]};
    const QString tags[] = {QStringLiteral("[DDS]"), QStringLiteral("[Wiper1]"), QStringLiteral("[Wiper2]")};
    for (int k = 0; k < 3; ++k) {
        // A slider that did not move is left out, because an earlier update that failed may have
        // left the device at another level.
        if (sliders[k]->value() == before.rf[k])
            continue;
        // The RF sliders count in tenths of a percent, unlike the point sliders: position 425 is
        // 42.5 %.
        const double percent = sliders[k]->value() / 10.0;
        verdict_.expect(labels[k]->text() == fixed(percent, 2) + QStringLiteral(" %"),
                        QStringLiteral("RF label %1 is stale").arg(k));
        // The tag is escaped because its square brackets would otherwise form a character class.
        // Only a line that starts with this control's own tag excuses a difference.
        const bool failed =
            !lines
                 .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(tags[k])
                                            + QStringLiteral(" Update error: ")))
                 .isEmpty();
        verdict_.expect(
            failed || held[k] == percent,
            QStringLiteral("RF control %1 at %2 %, the device at %3 %").arg(k).arg(percent).arg(held[k]));
    }

    // One action can write several tone lines, and only the last tells what the device should be
    // doing now. If that is some other "[Tuning]" line, neither check below applies.
    const QStringList tone_lines = lines.filter(QRegularExpression(QStringLiteral("^\\[(Tone|Tuning)\\] ")));
    if (!tone_lines.isEmpty() && tone_lines.last().startsWith(QStringLiteral("[Tone] idx="))) {
        // The index is cut out in two steps: a line starting "[Tone] idx=3 f=" first gives "3 f",
        // the part between the first two equals signs, and then "3". The at() below throws for an
        // index outside the list.
        const int idx =
            tone_lines.last().section(QLatin1Char('='), 1, 1).section(QLatin1Char(' '), 0, 0).toInt();
        const LUTPoint& p = tool_.lut_points_global.at(static_cast<std::size_t>(idx));
        verdict_.expect(
            device.tone && device.tone->freq.value == p.f_mhz && device.tone->ampl.value == p.ampl_pct
                && device.tone->phase.value == p.phase_deg,
            QStringLiteral("the device does not play point %1 after \"%2\"").arg(idx).arg(tone_lines.last()));
    }
    if (!tone_lines.isEmpty() && tone_lines.last() == QStringLiteral("[Tuning] Tone cleared."))
        verdict_.expect(!device.tone, QStringLiteral("a tone still plays after \"Tone cleared.\""));
}

void Invariants::check_boxes(const Before& before, const Effect& effect, const QStringList& lines)
{
    // Only the boxes added since the snapshot belong to this action.
    const std::vector<PromptRecorder::Box> boxes(
        prompts_.boxes.begin() + static_cast<std::ptrdiff_t>(before.boxes), prompts_.boxes.end());
    // A cancelled store that showed a box all the same, for instance because it ended first, falls
    // through to the ordinary box checks.
    if (effect.store_cancelled && boxes.empty())
        return check_cancelled_store(effect.device_before, lines);
    const bool boxed = effect.box != Effect::Box::None;
    // An action that should end in a box shows exactly one, and any other shows none; front()
    // below relies on this.
    if (boxes.size() != (boxed ? 1u : 0u)) {
        verdict_.fail(QStringLiteral("%1 box(es) shown").arg(boxes.size()));
        return;
    }
    if (!boxed) {
        verdict_.expect(!effect.silent || lines.isEmpty(),
                        QStringLiteral("a silent action wrote to the console"));
        return;
    }
    const PromptRecorder::Box& box = boxes.front();
    if (box.kind == QLatin1String("critical")) {
        // The box's text is the failure's, and the console has it once under the action's tag.
        const QString tag = effect.box == Effect::Box::Save ? QStringLiteral("[Save] Error: ")
                                                            : QStringLiteral("[Store] Error: ");
        // Two conditions work together: a single line carries the tag, and that line is the tag
        // followed by the box's full text. A second error line under the same tag therefore fails
        // too.
        verdict_.expect(
            lines.filter(tag).size() == 1 && lines.contains(tag + box.text),
            QStringLiteral("\"%1\" box \"%2\" without its one console line").arg(box.title, box.text));
    }
    switch (effect.box) {
    case Effect::Box::Generation:
        verdict_.expect(box.title == QLatin1String("LUT")
                            && box.text == QLatin1String("Proceed to tuning tab."),
                        QStringLiteral("generation ended with \"%1\": %2").arg(box.title, box.text));
        break;
    case Effect::Box::Save:
        check_save(effect.saved_file, box, lines);
        break;
    case Effect::Box::Store:
        check_store(effect.device_before, box);
        break;
    case Effect::Box::None:
        break;
    }
}

void Invariants::check_save(const QString& fn, const PromptRecorder::Box& box, const QStringList& lines)
{
    // A reported save error leaves no file to compare.
    if (box.title == QLatin1String("Save error"))
        return;
    if (box.title != QLatin1String("Saved") || box.text != QStringLiteral("Saved LUT:\n") + fn)
        return verdict_.fail(QStringLiteral("save ended with \"%1\": %2").arg(box.title, box.text));
    ++figures_.saves_succeeded;
    saved_files_ << fn;
    verdict_.expect_line(lines, QStringLiteral("[Save] Exporter returned: True"));
    try {
        const vexa::CompensationTable file = vexa::CompensationTable::Load(fn.toStdString());
        // The expected table is rendered from the tool's present points and interpolation styles,
        // so this must run before another action changes them.
        const QString diff = table_difference(
            file, expected_table(tool_.lut_points_global, tool_.amp_interp_style, tool_.phase_interp_style));
        verdict_.expect(diff.isEmpty(),
                        QStringLiteral("the saved file is not the rendered table: %1").arg(diff));
    } catch (const std::exception& e) {
        verdict_.fail(QStringLiteral("\"Saved\" %1, but it does not read back: %2")
                          .arg(fn, QString::fromUtf8(e.what())));
    }
}

// A store that ends without storing leaves the default table as it was.
void Invariants::check_default_kept(const vexa::sim::DeviceState& before, const QString& store)
{
    const vexa::sim::DeviceState device = vexa::sim::State(0);
    const vexa::sim::StoredFile* held = stored_file(device, kDefaultName);
    const vexa::sim::StoredFile* was = stored_file(before, kDefaultName);
    // The table may be missing both before and after. Comparing presence first means the sizes are
    // read only when both pointers are set.
    verdict_.expect(device.default_file == before.default_file && bool(held) == bool(was)
                        && (!held || held->entries.size() == was->entries.size()),
                    QStringLiteral("%1 changed the device's default table").arg(store));
    // Sizes alone would not show an overwritten table, so amplitude and phase are compared entry
    // by entry, exactly, and the first difference ends the check.
    if (held && was)
        for (std::size_t i = 0; i < held->entries.size(); ++i)
            if (held->entries[i].Amplitude().value != was->entries[i].Amplitude().value
                || held->entries[i].Phase().value != was->entries[i].Phase().value)
                return verdict_.fail(
                    QStringLiteral("%1 changed entry %2 of the default table").arg(store).arg(i));
}

// Cancelled: no box, the store's last line says so, and the default table is as it was.
void Invariants::check_cancelled_store(const vexa::sim::DeviceState& before, const QStringList& lines)
{
    ++figures_.stores_cancelled;
    // The emptiness test comes first because last() needs at least one line.
    verdict_.expect(!lines.isEmpty() && lines.last() == QStringLiteral("[Store] Cancelled by operator."),
                    QStringLiteral("a store ended without a box and without \"Cancelled by operator.\""));
    check_default_kept(before, QStringLiteral("a cancelled store"));
}

void Invariants::check_store(const vexa::sim::DeviceState& before, const PromptRecorder::Box& box)
{
    const vexa::sim::DeviceState device = vexa::sim::State(0);
    const vexa::sim::StoredFile* held = stored_file(device, kDefaultName);
    // Whatever the reason for the error, the old default must survive; time-outs are only counted
    // apart, by how the box's text begins.
    if (box.title == QLatin1String("Store error")) {
        if (box.text.startsWith(QStringLiteral("Timed out waiting for")))
            ++figures_.store_timeouts;
        return check_default_kept(before, QStringLiteral("a failed store"));
    }
    if (box.title != QLatin1String("Stored")
        || box.text != QLatin1String("Stored as DEFAULT (see console for details)."))
        return verdict_.fail(QStringLiteral("store ended with \"%1\": %2").arg(box.title, box.text));
    ++figures_.stores_succeeded;
    // The device must both name this table as its default and hold a file of that name; the return
    // also keeps held from being dereferenced when it is null.
    if (device.default_file != kDefaultName || !held) {
        verdict_.fail(QStringLiteral("\"Stored\", but the device has no default table %1")
                          .arg(QString::fromStdString(kDefaultName)));
        return;
    }
    // The comparison goes through the device's stored entries, not the file format used in
    // check_save, but against the same rendering of the current points.
    const QString diff = device_table_difference(
        *held, expected_table(tool_.lut_points_global, tool_.amp_interp_style, tool_.phase_interp_style));
    verdict_.expect(diff.isEmpty(),
                    QStringLiteral("\"Stored\", but the default table differs: %1").arg(diff));
}
