// The control-point table and the selected-point editor: the view of every step that changes the
// points, cell edits under the value rules, slider handlers, the wheel filter and selection.
#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "lut/starting_lut.h"
#include "support/test_support.h"
#include "tuning/wheel_fine_adjust.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>

namespace {

// Column positions in the table; tab_frame checks them against the header texts.
constexpr int kFreq = 0;
constexpr int kAmpl = 1;
constexpr int kPhase = 2;

// A main window over 16 starting points (100..140 MHz, 60 % inside, phases 0) with `selected`
// as the selected row, the tone timer stopped and the console position noted.
struct Fixture {
    // Owned through a pointer so that a test can destroy the window while the fixture lives on.
    std::unique_ptr<CompensationTool> tool = make_tool(vexa::VexaSystem::NoDevice());
    qsizetype console_mark = 0;

    explicit Fixture(int selected = 0)
    {
        // The step is 40 / 15 MHz, so row 2 holds 105.333333, row 4 holds 110.666667 and row 6
        // holds 116.
        put_points(*tool, lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, 16), 60.0, {}));
        // Filling an empty table already selects row 0, so a test that wants no selection (a
        // negative `selected`) has to clear it.
        if (selected >= 0)
            tool->tbl->selectRow(selected);
        else
            tool->tbl->clearSelection();
        // Has to come last: filling and selecting both write console lines and start the tone
        // timer.
        mark();
    }

    // Starts a new observation: new_lines(), redraws() and tone_restarted() report what happened
    // since the latest call. A test calls it again after its own preparations, so that they are
    // not counted.
    void mark()
    {
        tool->_tone_debounce->stop();
        console_mark = console_messages(tool->console).size();
    }
    // The mark is a message count, so the result holds as long as the console is not cleared in
    // between.
    QStringList new_lines() const { return console_messages(tool->console).mid(console_mark); }
    // Every plot redraw renders the table once.
    qsizetype redraws() const { return new_lines().filter(QStringLiteral("[LUT] Build table:")).size(); }
    // Reads the timer that mark() stopped. Ask right after the action, before an event loop can
    // let the timer run out.
    bool tone_restarted() const { return tool->_tone_debounce->isActive(); }
    // Reads the live list rather than the table text; the two may differ, as after typing 150 for
    // an amplitude. The row must lie inside the list, the index is not checked.
    const LUTPoint& point(int row) const { return tool->lut_points_global[std::size_t(row)]; }
    QString cell(int row, int column) const { return tool->tbl->item(row, column)->text(); }
    // Changing an item's text emits itemChanged just as a committed cell editor does, so the edit
    // handler runs before this returns. Text equal to the present text emits nothing.
    void type(int row, int column, const QString& text) { tool->tbl->item(row, column)->setText(text); }
};

// Delivers one wheel event synchronously, through the slider's event filters, and returns whether
// it was consumed. A delta_y of 120 is one notch of a common mouse wheel, and the pixel delta
// stays empty.
bool send_wheel(QSlider* slider, int delta_y, Qt::KeyboardModifiers modifiers)
{
    const QPointF pos(slider->width() / 2.0, slider->height() / 2.0);
    QWheelEvent wheel(pos, slider->mapToGlobal(pos), QPoint(), QPoint(0, delta_y), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    return QCoreApplication::sendEvent(slider, &wheel);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot
// named before the suffix, which then runs once per row. Each test builds its own window, so no
// points, selection or undo steps carry over.
class TestTuningPoints : public QObject {
    Q_OBJECT

private slots:
    void tab_frame();
    void filling_from_an_empty_table();
    void filling_with_no_points();
    void refilling_shows_the_selected_point_anew();
    void undo_and_redo_show_the_step();

    void cell_rules_data();
    void cell_rules();
    void editing_another_row();
    void editing_the_selected_frequency();
    void cell_edit_for_a_row_beyond_the_list();

    void slider_handlers_data();
    void slider_handlers();

    void wheel_data();
    void wheel();
    void wheel_filter_passes_other_events();

    void selection_shows_the_point_data();
    void selection_shows_the_point();

    void keyboard_leaves_the_table_data();
    void keyboard_leaves_the_table();
    void destroyed_with_a_cell_editor_open();
};

void TestTuningPoints::tab_frame()
{
    Fixture f;
    QTableWidget* tbl = f.tool->tbl;
    QCOMPARE(tbl->columnCount(), 3);
    QCOMPARE(tbl->horizontalHeaderItem(kFreq)->text(), QStringLiteral("Freq (MHz)"));
    QCOMPARE(tbl->horizontalHeaderItem(kAmpl)->text(), QStringLiteral("Ampl (%)"));
    QCOMPARE(tbl->horizontalHeaderItem(kPhase)->text(), QStringLiteral("Phase (deg)"));
    QCOMPARE(tbl->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(tbl->selectionMode(), QAbstractItemView::SingleSelection);
    // Rows are used as indices into the point list, so a sorted view would tie a cell to the wrong
    // point.
    QVERIFY(!tbl->isSortingEnabled());
    // Sliders, filter and tab placement as the operator meets them.
    QCOMPARE(f.tool->tabs->tabText(1), QStringLiteral("2) Tuning"));
    QVERIFY(f.tool->tabs->widget(1)->isAncestorOf(tbl));
    // The sliders count in hundredths: 10000 is 100.00 %, and 18000 is 180.00 degrees.
    QCOMPARE(f.tool->sld_ampl->maximum(), 10000);
    QCOMPARE(f.tool->sld_phase->minimum(), -18000);
    QCOMPARE(f.tool->sld_phase->maximum(), 18000);
    for (QSlider* s : {f.tool->sld_ampl, f.tool->sld_phase}) {
        // In slider units of a hundredth, an arrow key moves by 0.10 and a page by 1.00.
        QCOMPARE(s->singleStep(), 10);
        QCOMPARE(s->pageStep(), 100);
        QCOMPARE(s->orientation(), Qt::Vertical);
    }
    // The fixture fills its table, so the state before any points needs a second window.
    auto fresh = make_tool(vexa::VexaSystem::NoDevice());
    QCOMPARE(fresh->tbl->rowCount(), 0);
    QCOMPARE(fresh->lbl_ampl->text(), QStringLiteral("0.00 %"));
    QCOMPARE(fresh->lbl_phase->text(), QStringLiteral("0.00 \u00B0"));
}

void TestTuningPoints::filling_from_an_empty_table()
{
    // Not the fixture, whose table is already filled and selected; here the first fill itself is
    // under test.
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    LUTPoints points = lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, 16), 60.0, {});
    // Values unlike the other rows, so that cells, sliders and labels can be traced to point 0:
    // 12.5 % becomes slider 1250 and -33.3 degrees becomes -3330.
    points[0] = {100.0, 12.5, -33.3};
    const qsizetype mark = console_messages(tool->console).size();
    tool->session->doc().replace_points(points, QStringLiteral("Generate 16 points"));

    QCOMPARE(tool->tbl->rowCount(), 16);
    // No row was selected by the test: filling an empty table selects the first one.
    QCOMPARE(tool->_selected_index(), std::optional<int>(0));
    QCOMPARE(tool->tbl->item(0, kFreq)->text(), QStringLiteral("100.000000"));
    QCOMPARE(tool->tbl->item(0, kAmpl)->text(), QStringLiteral("12.50"));
    QCOMPARE(tool->tbl->item(0, kPhase)->text(), QStringLiteral("-33.30"));
    QCOMPARE(tool->tbl->item(15, kFreq)->text(), QStringLiteral("140.000000"));
    QCOMPARE(tool->tbl->item(7, kAmpl)->text(), QStringLiteral("60.00"));
    QCOMPARE(tool->sld_ampl->value(), 1250);
    QCOMPARE(tool->sld_phase->value(), -3330);
    QCOMPARE(tool->lbl_ampl->text(), QStringLiteral("12.50 %"));
    QCOMPARE(tool->lbl_phase->text(), QStringLiteral("-33.30 \u00B0"));
    QVERIFY(tool->_tone_debounce->isActive());
    QVERIFY(!tool->_table_updating);

    const QStringList lines = console_messages(tool->console).mid(mark);
    QCOMPARE(lines.filter(QStringLiteral("[LUT] Build table:")).size(), 1); // the selection's redraw
    QVERIFY(lines.filter(QStringLiteral("[Tuning]")).isEmpty());            // Generate says what it loaded
    // Filling changed no point, although the slider moves would have.
    QCOMPARE(tool->lut_points_global[0].ampl_pct, 12.5);
    // The one step is the replacement itself; showing the points pushed no edit of its own.
    QCOMPARE(tool->session->doc().undo_stack()->count(), 1);
}

void TestTuningPoints::filling_with_no_points()
{
    Fixture f(3);
    // Row 3 is selected when the list empties. The selected index has to become empty rather than
    // stay at 3, with no redraw and no tone for a point that is gone.
    f.tool->session->doc().replace_points({}, QStringLiteral("Generate 0 points"));
    QCOMPARE(f.tool->tbl->rowCount(), 0);
    QCOMPARE(f.tool->_selected_index(), std::nullopt);
    QVERIFY(f.new_lines().isEmpty());
    QVERIFY(!f.tone_restarted());
    QVERIFY(!f.tool->_table_updating);
}

// A new list with row 0 selected before and after: the sliders, labels and tone show the new
// point 0, not the old one.
void TestTuningPoints::refilling_shows_the_selected_point_anew()
{
    Fixture f(0);
    LUTPoints points = lut::make_starting_points(lut::starting_frequencies(90.0, 95.0, 8), 30.0, {});
    // 7 % differs from the old point 0 (60 %) and from the other new points (30 %), so a slider at
    // 700 can come from the new point 0 alone.
    points[0].ampl_pct = 7.0;
    f.tool->session->doc().replace_points(points, QStringLiteral("Generate 8 points"));

    QCOMPARE(f.tool->tbl->rowCount(), 8);
    QCOMPARE(f.tool->_selected_index(), std::optional<int>(0));
    QCOMPARE(f.cell(0, kFreq), QStringLiteral("90.000000"));
    QCOMPARE(f.cell(0, kAmpl), QStringLiteral("7.00"));
    QCOMPARE(f.tool->sld_ampl->value(), 700);
    QCOMPARE(f.tool->lbl_ampl->text(), QStringLiteral("7.00 %"));
    QVERIFY(f.tone_restarted());
    // Refilling and showing the selection again together cost one redraw, not one for each.
    QCOMPARE(f.redraws(), 1);
}

// Undo and redo show a step as its first redo did: the row's cells, the selected point on the
// sliders, labels and tone, one redraw; a point not selected leaves the editor and tone alone.
void TestTuningPoints::undo_and_redo_show_the_step()
{
    Fixture f(4);
    // Two steps on the stack: first the selected row 4, then row 9. Undo takes them back in
    // reverse, so the unselected row comes first.
    f.type(4, kAmpl, QStringLiteral("150"));
    f.type(9, kPhase, QStringLiteral("45"));
    QCOMPARE(f.cell(4, kAmpl), QStringLiteral("150")); // as typed, the point holds 100
    session::TuningSession& doc = f.tool->session->doc();
    f.mark();
    doc.undo(); // row 9, not selected
    QCOMPARE(f.cell(9, kPhase), QStringLiteral("0.00"));
    QCOMPARE(f.redraws(), 1);
    QVERIFY(!f.tone_restarted());
    // Still the 100 % that the typed 150 was limited to: undoing row 9 did not reach the sliders.
    QCOMPARE(f.tool->sld_ampl->value(), 10000);
    f.mark();
    doc.undo(); // row 4, selected
    QCOMPARE(f.cell(4, kAmpl), QStringLiteral("60.00"));
    QCOMPARE(f.tool->sld_ampl->value(), 6000);
    QCOMPARE(f.tool->lbl_ampl->text(), QStringLiteral("60.00 %"));
    QVERIFY(f.tone_restarted());
    QCOMPARE(f.redraws(), 1);
    f.mark();
    doc.redo();
    // Redo writes the cell from the point, so the typed 150 now reads 100.00.
    QCOMPARE(f.cell(4, kAmpl), QStringLiteral("100.00"));
    QCOMPARE(f.tool->sld_ampl->value(), 10000);
    QVERIFY(f.tone_restarted());
    QCOMPARE(f.redraws(), 1);
    QCOMPARE(f.tool->_selected_index(), std::optional<int>(4));
}

void TestTuningPoints::cell_rules_data()
{
    // `taken` tells whether the text is accepted as a value, `stored` is what the point holds
    // afterwards, and `cell` is the text left in the table.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("cell");
    // Row 2 is selected and holds (105.333333 MHz, 60 %, 0 deg).
    QTest::newRow("phase 540") << kPhase << "540" << true << 180.0 << "180.00";
    QTest::newRow("phase -190") << kPhase << "-190" << true << 170.0 << "170.00";
    // Both ends of the range are kept as they are, so 180 and -180 stay distinct and their cells
    // keep the typed text.
    QTest::newRow("phase 180") << kPhase << "180" << true << 180.0 << "180";
    QTest::newRow("phase -180") << kPhase << "-180" << true << -180.0 << "-180";
    // A phase in range is stored at full precision, not rounded to the two decimals of a filled
    // cell.
    QTest::newRow("phase 12.3456") << kPhase << "12.3456" << true << 12.3456 << "12.3456";
    // 10^20 = 280 (mod 360): far beyond any turn count a loop could walk.
    QTest::newRow("phase 1e20") << kPhase << "1e20" << true << -80.0 << "-80.00";
    // Amplitude is limited to 0..100 and frequency to at least 0. Unlike a wrapped phase, a
    // limited value leaves the typed text in the cell.
    QTest::newRow("amplitude 150") << kAmpl << "150" << true << 100.0 << "150";
    QTest::newRow("amplitude -5") << kAmpl << "-5" << true << 0.0 << "-5";
    QTest::newRow("amplitude with blanks") << kAmpl << " 42 " << true << 42.0 << " 42 ";
    QTest::newRow("frequency -3") << kFreq << "-3" << true << 0.0 << "-3";
    // Text that is no finite number is refused: the point keeps its value and the cell is written
    // back from it.
    QTest::newRow("amplitude abc") << kAmpl << "abc" << false << 60.0 << "60.00";
    QTest::newRow("amplitude emptied") << kAmpl << "" << false << 60.0 << "60.00";
    QTest::newRow("phase nan") << kPhase << "nan" << false << 0.0 << "0.00";
    QTest::newRow("amplitude inf") << kAmpl << "inf" << false << 60.0 << "60.00";
    // Written as a formula because the point holds the full value, while the cell shows six
    // decimals of it.
    QTest::newRow("frequency -inf") << kFreq << "-inf" << false << 100.0 + 40.0 * (2.0 / 15.0)
                                    << "105.333333";
}

void TestTuningPoints::cell_rules()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(double, stored);
    QFETCH(QString, cell);
    // The edited row is also the selected one, so an accepted edit has to reach the sliders,
    // labels and tone as well.
    Fixture f(2);
    f.type(2, column, typed);

    const LUTPoint& p = f.point(2);
    const double value = column == kFreq ? p.f_mhz : column == kAmpl ? p.ampl_pct : p.phase_deg;
    QCOMPARE(value, stored);
    QCOMPARE(f.cell(2, column), cell);
    // Writing a cell back, after a wrap or a refusal, is itself an item change. The flag has to be
    // down again whichever way the edit went.
    QVERIFY(!f.tool->_table_updating);
    if (!taken) {
        // Set back, and nothing else happens.
        QVERIFY(f.new_lines().isEmpty());
        QVERIFY(!f.tone_restarted());
        return;
    }
    QCOMPARE(f.redraws(), 1);
    QVERIFY(f.tone_restarted());
    // No row of the data lands on a half, where qRound and the nearbyint below differ: 12.5 gives
    // 13 with one and 12 with the other.
    QCOMPARE(f.tool->sld_ampl->value(), qRound(p.ampl_pct * 100));
    // A phase of 12.3456 gives 1234.56 and so slider position 1235, while the point keeps all its
    // decimals.
    QCOMPARE(f.tool->sld_phase->value(), std::clamp(int(std::nearbyint(p.phase_deg * 100)), -18000, 18000));
    QCOMPARE(f.tool->lbl_ampl->text(), QStringLiteral("%1 %").arg(p.ampl_pct, 0, 'f', 2));
    QCOMPARE(f.tool->lbl_phase->text(), QStringLiteral("%1 \u00B0").arg(p.phase_deg, 0, 'f', 2));
    // The other cells of the row are untouched.
    for (int c = 0; c < 3; ++c)
        if (c != column)
            QCOMPARE(f.cell(2, c), c == kFreq   ? QStringLiteral("105.333333")
                                   : c == kAmpl ? QStringLiteral("60.00")
                                                : QStringLiteral("0.00"));
}

void TestTuningPoints::editing_another_row()
{
    Fixture f(2);
    // With signals blocked the slider moves without its handler, so point 2 stays at 60 %. The
    // slider and its point now disagree on purpose: a refresh of the editor would put 6000 back
    // and be noticed.
    f.tool->sld_ampl->blockSignals(true);
    f.tool->sld_ampl->setValue(1234); // a slider position the edit must not touch
    f.tool->sld_ampl->blockSignals(false);
    f.mark();
    // Breaks the ascending order: the rows stay as they are.
    f.type(5, kFreq, QStringLiteral("-3"));
    f.type(6, kAmpl, QStringLiteral("25.5"));

    // The typed -3 is stored as 0, below every other frequency, yet row 5 stays between its old
    // neighbours.
    QCOMPARE(f.point(5).f_mhz, 0.0);
    QCOMPARE(f.point(6).ampl_pct, 25.5);
    QCOMPARE(f.cell(4, kFreq), QStringLiteral("110.666667"));
    QCOMPARE(f.cell(5, kFreq), QStringLiteral("-3"));
    QCOMPARE(f.cell(6, kFreq), QStringLiteral("116.000000"));
    QCOMPARE(f.tool->_selected_index(), std::optional<int>(2));
    QCOMPARE(f.tool->sld_ampl->value(), 1234);
    QVERIFY(!f.tone_restarted());
    // One for each of the two edits; the plot follows points that are not selected, the tone does
    // not.
    QCOMPARE(f.redraws(), 2);
}

void TestTuningPoints::editing_the_selected_frequency()
{
    Fixture f(3);
    // Far above the last point at 140 MHz: there is no upper limit here, and the row neither moves
    // nor loses the selection's tone.
    f.type(3, kFreq, QStringLiteral("250"));
    QCOMPARE(f.point(3).f_mhz, 250.0);
    QCOMPARE(f.tool->sld_ampl->value(), 6000);
    QCOMPARE(f.tool->sld_phase->value(), 0);
    QVERIFY(f.tone_restarted());
    QCOMPARE(f.redraws(), 1);
}

void TestTuningPoints::cell_edit_for_a_row_beyond_the_list()
{
    Fixture f(0);
    // The list shrank behind the table's back: its rows beyond the list are ignored.
    f.tool->lut_points_global.resize(4);
    f.type(10, kAmpl, QStringLiteral("5"));
    QVERIFY(f.new_lines().isEmpty());
    QVERIFY(!f.tone_restarted());
}

void TestTuningPoints::slider_handlers_data()
{
    QTest::addColumn<bool>("phase_slider");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("label");
    QTest::newRow("amplitude, selected") << false << true << 4321 << 43.21 << "43.21 %";
    QTest::newRow("amplitude to 0, selected") << false << true << 0 << 0.0 << "0.00 %";
    QTest::newRow("phase, selected") << true << true << -12345 << -123.45 << "-123.45 \u00B0";
    QTest::newRow("phase to 180, selected") << true << true << 18000 << 180.0 << "180.00 \u00B0";
    // Filling had put 60.00 % on the label, so 0.00 % shows both that clearing the selection reset
    // it and that the slider move left it alone. `stored` is not compared in these rows; the whole
    // list is checked against a copy instead.
    QTest::newRow("amplitude, nothing selected") << false << false << 4321 << 60.0 << "0.00 %";
    QTest::newRow("phase, nothing selected") << true << false << -12345 << 0.0 << "0.00 \u00B0";
}

void TestTuningPoints::slider_handlers()
{
    QFETCH(bool, phase_slider);
    QFETCH(bool, selected);
    QFETCH(int, value);
    QFETCH(double, stored);
    QFETCH(QString, label);
    Fixture f(selected ? 4 : -1);
    const LUTPoints before = f.tool->lut_points_global;
    QSlider* slider = phase_slider ? f.tool->sld_phase : f.tool->sld_ampl;
    QLabel* value_label = phase_slider ? f.tool->lbl_phase : f.tool->lbl_ampl;
    const int column = phase_slider ? kPhase : kAmpl;
    // The handler runs inside this call, because setValue emits valueChanged when the value
    // changes. Every value in the data differs from where its slider starts.
    slider->setValue(value);

    QCOMPARE(slider->value(), value);
    QVERIFY(!f.tool->_table_updating);
    if (!selected) {
        // Only the slider moved.
        for (std::size_t i = 0; i < before.size(); ++i) {
            QCOMPARE(f.tool->lut_points_global[i].ampl_pct, before[i].ampl_pct);
            QCOMPARE(f.tool->lut_points_global[i].phase_deg, before[i].phase_deg);
        }
        QCOMPARE(value_label->text(), label);
        QVERIFY(f.new_lines().isEmpty());
        QVERIFY(!f.tone_restarted());
        return;
    }
    const LUTPoint& p = f.point(4);
    QCOMPARE(phase_slider ? p.phase_deg : p.ampl_pct, stored);
    // The other quantity keeps its fixture value, so a handler writing to the wrong field is
    // caught.
    QCOMPARE(phase_slider ? p.ampl_pct : p.phase_deg, phase_slider ? 60.0 : 0.0);
    QCOMPARE(value_label->text(), label);
    // Unlike a typed value, a slider value is written to the cell with two decimals.
    QCOMPARE(f.cell(4, column), QString::number(stored, 'f', 2));
    // One redraw for the step, and the sliders stay where they are.
    QCOMPARE(f.redraws(), 1);
    QVERIFY(f.tone_restarted());
    QCOMPARE(slider->value(), value);
}

void TestTuningPoints::wheel_data()
{
    QTest::addColumn<bool>("phase_slider");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    // Carried as an int and turned back into Qt::KeyboardModifiers when the event is sent.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expected");
    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    const int control = Qt::ControlModifier;
    // One notch moves 10 units (0.10), with Shift 500 (5.00) and with Control 1 (0.01).
    QTest::newRow("notch up") << false << 5000 << 120 << none << 5010;
    QTest::newRow("notch down") << false << 5000 << -120 << none << 4990;
    QTest::newRow("shift") << false << 5000 << 120 << shift << 5500;
    QTest::newRow("control") << false << 5000 << 120 << control << 5001;
    // Control wins over Shift, so the finest step applies.
    QTest::newRow("control and shift") << false << 5000 << 120 << (control | shift) << 5001;
    QTest::newRow("delta 0") << false << 5000 << 0 << none << 5000;
    QTest::newRow("at the top") << false << 10000 << 120 << none << 10000;
    // 9800 + 500 would be 10300; the move stops at the slider's maximum instead of being dropped.
    QTest::newRow("shift near the top") << false << 9800 << 120 << shift << 10000;
    QTest::newRow("phase shift down") << true << 0 << -120 << shift << -500;
    QTest::newRow("phase at the bottom") << true << -18000 << -120 << none << -18000;
}

void TestTuningPoints::wheel()
{
    QFETCH(bool, phase_slider);
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(int, modifiers);
    QFETCH(int, expected);
    Fixture f(1);
    QSlider* slider = phase_slider ? f.tool->sld_phase : f.tool->sld_ampl;
    // This already edits point 1 through the slider handler, hence the mark after it.
    slider->setValue(start);
    f.mark();
    // Holds for a delta of 0 and at the ends of the range too, where the slider has nowhere to go.
    QVERIFY(send_wheel(slider, delta, Qt::KeyboardModifiers(modifiers))); // consumed
    QCOMPARE(slider->value(), expected);
    // A change runs the slider handler, which moves the selected point.
    const LUTPoint& p = f.point(1);
    QCOMPARE(phase_slider ? p.phase_deg : p.ampl_pct, expected / 100.0);
    // A slider that stays put emits no valueChanged, so the handler does not run and nothing is
    // redrawn.
    QCOMPARE(f.redraws(), expected == start ? 0 : 1);
}

void TestTuningPoints::wheel_filter_passes_other_events()
{
    Fixture f(1);
    QSlider* slider = f.tool->sld_ampl;
    slider->setValue(5000);
    // A key event reaches the slider itself.
    QTest::keyClick(slider, Qt::Key_Up);
    QCOMPARE(slider->value(), 5010);
    // A wheel event on anything but a slider is left alone.
    QLabel label;
    QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Called directly, since the label has no filter installed; false lets the event continue to
    // its receiver.
    QVERIFY(!f.tool->_wheel_filter->eventFilter(&label, &wheel));
}

void TestTuningPoints::selection_shows_the_point_data()
{
    QTest::addColumn<double>("ampl");
    QTest::addColumn<double>("phase");
    QTest::addColumn<int>("ampl_slider");
    QTest::addColumn<int>("phase_slider");
    QTest::addColumn<QString>("ampl_label");
    QTest::addColumn<QString>("phase_label");
    // 0.125 * 100 = 12.5, halfway between two positions, and goes to the even 12.
    QTest::newRow("0.125 % ties to even") << 0.125 << 0.0 << 12 << 0 << "0.12 %"
                                          << "0.00 \u00B0";
    // The slider stops at its end while the label gives the true value, so the label has to come
    // from the point and not from the slider.
    QTest::newRow("seeded phase -200") << 60.0 << -200.0 << 6000 << -18000 << "60.00 %"
                                       << "-200.00 \u00B0";
    QTest::newRow("seeded phase 250.5") << 60.0 << 250.5 << 6000 << 18000 << "60.00 %"
                                        << "250.50 \u00B0";
}

void TestTuningPoints::selection_shows_the_point()
{
    QFETCH(double, ampl);
    QFETCH(double, phase);
    QFETCH(int, ampl_slider);
    QFETCH(int, phase_slider);
    QFETCH(QString, ampl_label);
    QFETCH(QString, phase_label);
    Fixture f(0);
    // Written straight into the list, past the rules for typed cells, which would have wrapped
    // such phases. Nothing is shown until the row is selected, so the values must be in place
    // first.
    f.tool->lut_points_global[5].ampl_pct = ampl;
    f.tool->lut_points_global[5].phase_deg = phase;
    f.tool->tbl->selectRow(5);

    QCOMPARE(f.tool->sld_ampl->value(), ampl_slider);
    QCOMPARE(f.tool->sld_phase->value(), phase_slider);
    QCOMPARE(f.tool->lbl_ampl->text(), ampl_label);
    QCOMPARE(f.tool->lbl_phase->text(), phase_label);
    // Showing the point did not edit it.
    QCOMPARE(f.point(5).ampl_pct, ampl);
    // With 250.5 the slider stands at 18000; had its move been taken for an edit, the point would
    // now hold 180.
    QCOMPARE(f.point(5).phase_deg, phase);
    QVERIFY(f.tone_restarted());
    QCOMPARE(f.redraws(), 1);
}

// The key goes where the window system sends it: to the focus widget of the active window.
void TestTuningPoints::keyboard_leaves_the_table_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<int>("row_after"); // the current row
    // Tab has to leave the table instead of stepping to the next cell, and the current row stays
    // where it was.
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << true << 2;
    // Qt reports Shift+Tab as Key_Backtab with Shift held.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << true << 2;
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << true << 2;
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << false << 3;
    QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << false << 1;
}

void TestTuningPoints::keyboard_leaves_the_table()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, leaves);
    QFETCH(int, row_after);
    Fixture f(2);
    // The table sits on the second tab, and a widget on a hidden page cannot hold the focus.
    f.tool->tabs->setCurrentIndex(1);
    f.tool->show();
    f.tool->activateWindow();
    // Without an active window there is no focus widget, so the checks below would have nothing to
    // look at.
    QVERIFY(QTest::qWaitForWindowActive(f.tool.get()));
    f.tool->tbl->setFocus(Qt::TabFocusReason);
    // A middle column: a Tab that merely moved to the next cell would stay in row 2, and only the
    // focus check below would notice.
    f.tool->tbl->setCurrentCell(2, kAmpl);
    QCOMPARE(QApplication::focusWidget(), f.tool->tbl);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    // A cell editor inside the table counts as still being in the table, hence the second
    // condition.
    QCOMPARE(focus != f.tool->tbl && !f.tool->tbl->isAncestorOf(focus), leaves);
    QCOMPARE(f.tool->tbl->currentRow(), row_after);
}

// Destroying a shown window with an editor open commits the editor on the way out; nothing of the
// window answers by then.
void TestTuningPoints::destroyed_with_a_cell_editor_open()
{
    Fixture f(2);
    f.tool->tabs->setCurrentIndex(1);
    f.tool->show();
    f.tool->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.tool.get()));
    f.tool->tbl->editItem(f.tool->tbl->item(2, kAmpl));
    // The guarded pointer turns null when the editor is deleted, which the check after the reset
    // relies on.
    const QPointer<QWidget> editor = QApplication::focusWidget();
    QVERIFY(editor && f.tool->tbl->viewport()->isAncestorOf(editor));
    // The text stays in the open editor; no Enter or focus change commits it yet.
    QTest::keyClicks(editor, QStringLiteral("12.5"));
    // Attached after the typing, so it counts the commit made during destruction and no earlier
    // change.
    QSignalSpy committed(f.tool->tbl, &QTableWidget::itemChanged);

    // Destroys the window with the editor still open; the commit and its itemChanged happen inside
    // this call.
    f.tool.reset();

    QVERIFY(!editor);
    // Shows that the commit did take place, so the test cannot pass merely because the text was
    // dropped.
    QCOMPARE(committed.count(), 1);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTuningPoints)
#include "test_tuning_points.moc"
