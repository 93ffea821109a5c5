// The tuning session without a window: undo steps, merging of gestures, change signals, saved state.
#include "lut/starting_lut.h"
#include "session/amplitudes.h"
#include "session/tuning_session.h"
#include "support/session_checks.h"
#include "tuning/point_edit.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using session::EditGesture;
using session::TuningSession;

// The tests count on these start values: 16 rows numbered 0 to 15, frequencies within 100 to 140,
// amplitude 60 % and phase 0 in the rows they edit.
LUTPoints sixteen_points()
{
    return lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, 16), 60.0, {});
}

// A session holding 16 points with no history.
struct Fixture {
    // The points go in through load() rather than edits, so the undo stack is empty and nothing
    // counts as unsaved when a test begins. Loading also selects row 0.
    Fixture()
    {
        session::SessionData d;
        d.points = sixteen_points();
        doc.load(d);
    }
    // Rows count from 0 and are not range-checked here, so a test must ask for a row the current
    // list has.
    const LUTPoint& point(int row) const { return doc.data().points[std::size_t(row)]; }
    // QUndoStack::count() includes steps that were undone and can still be redone. An undo
    // therefore leaves this number as it is; pushing a new step after an undo drops the undone
    // ones.
    int steps() const { return doc.undo_stack()->count(); }

    TuningSession doc;
};

// One random change of any kind the window makes, with random gestures.
void random_change(TuningSession& doc, QRandomGenerator& rng)
{
    const int n = int(doc.data().points.size());
    // With an empty list only case 0 can be drawn, since the other changes need points to work on.
    // Otherwise the draw is 0 to 6, and 4, 5 and 6 all land in the default branch, which makes
    // point edits the most frequent change.
    switch (rng.bounded(n > 0 ? 7 : 1)) {
    case 0: {
        // The upper bound is exclusive, so the new list has 1 to 39 points and is never empty.
        LUTPoints points(std::size_t(rng.bounded(1, 40)));
        for (LUTPoint& p : points)
            p = {rng.generateDouble() * 200.0, rng.generateDouble() * 100.0,
                 rng.generateDouble() * 400.0 - 200.0};
        // Some row is selected before the list is replaced, so the step has a selection to bring
        // back on undo. An empty list has no row to select.
        doc.set_selected_row(n > 0 ? std::optional<int>(int(rng.bounded(n))) : std::nullopt);
        doc.replace_points(points, QStringLiteral("Generate"));
        return;
    }
    case 1: {
        // One value for each point, because set_amplitudes() throws when the lengths differ.
        std::vector<double> amplitudes(static_cast<std::size_t>(n));
        // Values run from -10 to 110, so both the lower limit of 0 % and the upper limit of 100 %
        // come into play.
        for (double& a : amplitudes)
            a = rng.generateDouble() * 120.0 - 10.0;
        doc.set_amplitudes(amplitudes, QStringLiteral("Calibration"));
        return;
    }
    case 2:
        // Each style is drawn from 0 to 4. A draw equal to the present pair changes nothing and
        // adds no step, which the caller has to cope with.
        doc.set_styles({int(rng.bounded(5)), int(rng.bounded(5))});
        return;
    case 3:
        // One draw in three replaces the whole session and returns. The other two start a new drag
        // and fall through to the point edits below, so that an edit right after begin_drag() is
        // covered as well.
        if (rng.bounded(3) == 0) {
            doc.restore(random_session(rng), QStringLiteral("Restore"));
            return;
        }
        doc.begin_drag();
        [[fallthrough]];
    default: {
        const int row = int(rng.bounded(n));
        const int column = int(rng.bounded(3));
        // The cast relies on EditGesture having enumerators with the values 0, 1 and 2. A gesture
        // added with the value 3 would not be drawn until this bound is raised.
        const auto gesture = static_cast<EditGesture>(rng.bounded(3));
        // One to five edits hit the same row and column in a row, which gives slider gestures
        // something to merge. Values from -200 to 300 go beyond the limits of every column.
        for (int k = int(rng.bounded(1, 6)); k > 0; --k)
            doc.edit_point(row, column, rng.generateDouble() * 500.0 - 200.0, gesture);
    }
    }
}

} // namespace

// Qt Test runs the private slots one after another. The class has no fields: the tests build their
// sessions as locals, so no state passes from one to the next. Because the class is declared in a
// .cpp file, its moc output has to be included at the end.
class TestTuningSession : public QObject {
    Q_OBJECT

private slots:
    void undo_all_and_redo_all_over_random_edits();
    void drag_is_one_step();
    void drag_back_to_its_start_is_no_step();
    void new_drag_or_other_column_is_a_new_step();
    void wheel_burst_is_one_step_until_the_slider_rests();
    void cell_edits_never_merge();
    void edits_follow_the_value_rules();
    void every_point_step_says_what_changed();
    void generate_undo_brings_back_points_and_selection();
    void set_amplitudes_is_one_step();
    // Qt Test does not run a slot ending in _data as a test. It calls it before the slot of the
    // same name, to fill the table of rows.
    void with_amplitudes_follows_the_value_rules_data();
    void with_amplitudes_follows_the_value_rules();
    void styles_undo_with_names();
    void restore_keeps_rf_levels_on_undo();
    void saved_state_and_loading();
    void destruction_sends_no_undo_signals();
};

// Checks the history against a plain model: a full copy of the session for each undo index.
// Wherever undo or redo lands, the session must equal the copy recorded for that index.
void TestTuningSession::undo_all_and_redo_all_over_random_edits()
{
    // Fixed seeds make a failing run repeatable.
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u}) {
        QRandomGenerator rng(seed);
        TuningSession doc;
        doc.load(random_session(rng, 24));
        // A copy, not a reference, so later edits leave it alone. It is also the model's entry for
        // index 0.
        const session::SessionData start = doc.data();
        // What the session held at each index of the history, recorded as the steps are made.
        std::vector<session::SessionData> at_index{start};
        const auto record = [&] {
            const auto index = std::size_t(doc.undo_stack()->index());
            // Resizing cuts off entries above the present index, which belong to steps that no
            // longer exist. If two of nine steps were undone and a new one is pushed, the index is
            // 8 and the model shrinks from ten entries to nine, the last of them overwritten.
            at_index.resize(index + 1);
            at_index[index] = doc.data();
        };
        // RF levels are never undone; every other field is that of the index.
        const auto holds_its_index = [&] {
            session::SessionData expected = at_index[std::size_t(doc.undo_stack()->index())];
            expected.settings.rf = doc.data().settings.rf;
            return same_session(doc.data(), expected);
        };
        bool recording = true;
        // One random change can push several steps, such as five cell edits. Recording on each
        // index change fills in the ones between; otherwise resize() would leave default sessions
        // at those indexes.
        connect(doc.undo_stack(), &QUndoStack::indexChanged, &doc, [&] {
            if (recording)
                record();
        });
        for (int i = 0; i < 300; ++i) {
            recording = true;
            random_change(doc, rng);
            // Recorded once more after the change is complete, so the entry holds the final state
            // of this index, including edits merged into the step on top.
            record();
            // The undo below moves the index too. Recording it would overwrite the expected state
            // with the one under test, and the check could not fail.
            recording = false;
            // About one change in ten is undone at once, so that later changes are also made while
            // undone steps are waiting for a redo.
            if (rng.bounded(10) == 0) {
                doc.undo();
                QVERIFY(holds_its_index());
            }
        }
        const session::SessionData end = doc.data();
        const int top = doc.undo_stack()->index();
        while (doc.undo_stack()->canUndo()) {
            doc.undo();
            QVERIFY2(holds_its_index(), qPrintable(QStringLiteral("seed %1").arg(seed)));
        }
        // Only the points are compared with the start, since the RF levels may rightly differ
        // after a restore.
        QVERIFY(same_points(doc.data().points, start.points));
        while (doc.undo_stack()->canRedo()) {
            doc.redo();
            QVERIFY(holds_its_index());
        }
        QCOMPARE(doc.undo_stack()->index(), top);
        QVERIFY(same_points(doc.data().points, end.points));
    }
}

void TestTuningSession::drag_is_one_step()
{
    Fixture f;
    f.doc.begin_drag();
    // Counting in whole hundredths keeps rounding errors from adding up, so the last value is
    // exactly 40.0. The loop makes 201 edits, the first of which equals the 60 % already there.
    for (int v = 6000; v >= 4000; v -= 10)
        f.doc.edit_point(3, tuning::kColumnAmplitude, v / 100.0, EditGesture::SliderDrag);
    QCOMPARE(f.steps(), 1);
    QCOMPARE(f.point(3).ampl_pct, 40.0);
    // The text counts rows from 1, so row 3 is shown as row 4. It spans the whole drag, from the
    // value before it to the last one, and not just the final move from 40.10 to 40.00.
    QCOMPARE(f.doc.undo_stack()->undoText(), QStringLiteral("Amplitude of row 4: 60.00 \u2192 40.00 %"));
    f.doc.undo();
    QCOMPARE(f.point(3).ampl_pct, 60.0);
    f.doc.redo();
    QCOMPARE(f.point(3).ampl_pct, 40.0);
}

void TestTuningSession::drag_back_to_its_start_is_no_step()
{
    Fixture f;
    f.doc.begin_drag();
    // The phase starts at 0, so the last move returns to where the drag began. The merged step
    // then has no effect left and must leave the stack, rather than stay as an undo that does
    // nothing.
    for (double phase : {10.0, 20.0, 5.0, 0.0})
        f.doc.edit_point(5, tuning::kColumnPhase, phase, EditGesture::SliderDrag);
    QCOMPARE(f.steps(), 0);
    // With the step gone, the history is back at its loaded position, which counts as saved.
    QVERIFY(!f.doc.has_unsaved_work());
}

void TestTuningSession::new_drag_or_other_column_is_a_new_step()
{
    Fixture f;
    f.doc.begin_drag();
    f.doc.edit_point(2, tuning::kColumnAmplitude, 50.0, EditGesture::SliderDrag);
    f.doc.edit_point(2, tuning::kColumnAmplitude, 45.0, EditGesture::SliderDrag);
    f.doc.edit_point(2, tuning::kColumnPhase, 30.0, EditGesture::SliderDrag); // other column
    f.doc.edit_point(2, tuning::kColumnPhase, 35.0, EditGesture::SliderDrag);
    f.doc.begin_drag();
    f.doc.edit_point(2, tuning::kColumnPhase, 40.0, EditGesture::SliderDrag); // next drag
    f.doc.edit_point(4, tuning::kColumnPhase, 40.0, EditGesture::SliderDrag); // other point
    // Six edits make four steps: amplitude 60 to 45, phase 0 to 35, phase 35 to 40 after the
    // second begin_drag(), and the phase of row 4.
    QCOMPARE(f.steps(), 4);
    // These take back the last two steps, so the step on top is now the phase drag of row 2 from 0
    // to 35, the same row and column as the next edit.
    f.doc.undo();
    f.doc.undo();
    QCOMPARE(f.point(2).phase_deg, 35.0);
    // A drag after an undo starts its own step rather than growing the one below.
    f.doc.edit_point(2, tuning::kColumnPhase, 36.0, EditGesture::SliderDrag);
    // The two undone steps are dropped and the new one is added: 4 - 2 + 1 = 3.
    QCOMPARE(f.steps(), 3);
    // Had the edit grown the step below, this undo would bring the phase back to 0 and not to 35.
    f.doc.undo();
    QCOMPARE(f.point(2).phase_deg, 35.0);
}

void TestTuningSession::wheel_burst_is_one_step_until_the_slider_rests()
{
    Fixture f;
    // Slider steps have no begin_drag() to mark their start; the time between them decides what
    // belongs together. The five edits must follow each other within the burst time.
    for (int notch = 1; notch <= 5; ++notch)
        f.doc.edit_point(1, tuning::kColumnAmplitude, 60.0 + notch * 0.1, EditGesture::SliderStep);
    QCOMPARE(f.steps(), 1);
    // The extra 100 ms make sure the burst has ended before the next notch, even if timers run a
    // little late.
    QTest::qWait(TuningSession::kStepBurstMs + 100);
    f.doc.edit_point(1, tuning::kColumnAmplitude, 61.0, EditGesture::SliderStep);
    QCOMPARE(f.steps(), 2);
    f.doc.undo();
    QCOMPARE(f.point(1).ampl_pct, 60.0 + 5 * 0.1);
    f.doc.undo();
    QCOMPARE(f.point(1).ampl_pct, 60.0);
}

void TestTuningSession::cell_edits_never_merge()
{
    Fixture f;
    f.doc.edit_point(1, tuning::kColumnPhase, 10.0, EditGesture::Cell);
    f.doc.edit_point(1, tuning::kColumnPhase, 20.0, EditGesture::Cell);
    // Both edits are on the same row and column, so it is the Cell gesture alone that keeps them
    // apart.
    QCOMPARE(f.steps(), 2);
    // The same value again changes nothing and is no step.
    f.doc.edit_point(1, tuning::kColumnPhase, 20.0, EditGesture::Cell);
    QCOMPARE(f.steps(), 2);
}

void TestTuningSession::edits_follow_the_value_rules()
{
    Fixture f;
    // edit_point() returns the value it stored, which may differ from the one asked for.
    // Frequencies stop at 0 and amplitudes at 100, while a phase wraps by full turns: 540 - 360 =
    // 180, which stays +180 and does not become -180.
    QCOMPARE(f.doc.edit_point(0, tuning::kColumnFrequency, -3.0, EditGesture::Cell), 0.0);
    QCOMPARE(f.doc.edit_point(1, tuning::kColumnAmplitude, 150.0, EditGesture::Cell), 100.0);
    QCOMPARE(f.doc.edit_point(2, tuning::kColumnPhase, 540.0, EditGesture::Cell), 180.0);
    // A negative zero is stored as zero, which the session file keeps exactly.
    f.doc.edit_point(3, tuning::kColumnPhase, 5.0, EditGesture::Cell);
    // The sign bit is checked because -0.0 == 0.0 is true, so a plain comparison would not notice
    // a negative zero.
    QVERIFY(!std::signbit(f.doc.edit_point(3, tuning::kColumnPhase, -0.0, EditGesture::Cell)));
    // A row outside the list stores nothing.
    const int steps = f.steps();
    // The rows are 0 to 15, so 16 is the first one outside. The answer is NaN, as no value was
    // stored.
    QVERIFY(std::isnan(f.doc.edit_point(16, tuning::kColumnPhase, 1.0, EditGesture::Cell)));
    QCOMPARE(f.steps(), steps);
}

// Each step that changes points says so as it is taken, on undo and on redo alike: the one row it
// changed, or -1 for a new list with the row to select. A step that brings a whole document says
// so first, for the styles and settings the points are drawn with.
void TestTuningSession::every_point_step_says_what_changed()
{
    // Signals are written down as text, "points <row> <selected>" or "document", so one list shows
    // both what was sent and in which order. Each step must add exactly one entry to the undo
    // stack.
    struct Case {
        const char* name;
        std::function<void(TuningSession&)> step;
        QStringList taken;  // what the step says as it is taken
        QStringList undone; // what its undo says
        QStringList redone; // what its redo says
    };
    QRandomGenerator rng(5);
    const session::SessionData restored = random_session(rng, 5);
    // The length matches the 16 points of the fixture, as set_amplitudes() requires.
    const std::vector<double> flat(16, 20.0);
    const LUTPoints eight = lut::make_starting_points(lut::starting_frequencies(90.0, 95.0, 8), 30.0, {});
    // Row 9 is selected before every step.
    const Case cases[] = {
        {"cell edit",
         [](TuningSession& d) { d.edit_point(7, tuning::kColumnAmplitude, 33.0, EditGesture::Cell); },
         {"points 7 9"},
         {"points 7 9"},
         {"points 7 9"}},
        {"drag of two moves, one step",
         [](TuningSession& d) {
             // Both moves end up in one undo step, yet each is signalled as it happens, so the
             // list of what is taken has two entries while undo and redo have one.
             d.begin_drag();
             d.edit_point(3, tuning::kColumnPhase, 10.0, EditGesture::SliderDrag);
             d.edit_point(3, tuning::kColumnPhase, 20.0, EditGesture::SliderDrag);
         },
         {"points 3 9", "points 3 9"},
         {"points 3 9"},
         {"points 3 9"}},
        {"generation",
         [&eight](TuningSession& d) { d.replace_points(eight, QStringLiteral("Generate 8 points")); },
         {"points -1 0"},
         {"points -1 9"},
         {"points -1 0"}},
        {"calibration",
         [&flat](TuningSession& d) { d.set_amplitudes(flat, QStringLiteral("Measure and flatten")); },
         {"points -1 9"},
         {"points -1 9"},
         {"points -1 9"}},
        {"restore",
         [&restored](TuningSession& d) { d.restore(restored, QStringLiteral("Restore unsaved tuning")); },
         {"document", "points -1 0"},
         {"document", "points -1 9"},
         {"document", "points -1 0"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Selected before the signals are connected, so that only what the step itself sends is
        // written down.
        f.doc.set_selected_row(9);
        QStringList heard;
        connect(&f.doc, &TuningSession::pointsChanged, this, [&heard](int row, int selected) {
            heard << QStringLiteral("points %1 %2").arg(row).arg(selected);
        });
        connect(&f.doc, &TuningSession::documentChanged, this,
                [&heard] { heard << QStringLiteral("document"); });
        c.step(f.doc);
        QVERIFY2(heard == c.taken, c.name);
        QCOMPARE(f.steps(), 1);
        heard.clear();
        f.doc.undo();
        QVERIFY2(heard == c.undone, c.name);
        heard.clear();
        f.doc.redo();
        QVERIFY2(heard == c.redone, c.name);
        // The list is declared after the fixture and is destroyed before it. Disconnecting here
        // keeps the session from calling a lambda whose list is gone.
        disconnect(&f.doc, nullptr, this, nullptr);
    }

    // Opening a file says both, with row 0 selected; a value that changes nothing says nothing.
    Fixture f;
    QStringList heard;
    connect(&f.doc, &TuningSession::pointsChanged, this, [&heard](int row, int selected) {
        heard << QStringLiteral("points %1 %2").arg(row).arg(selected);
    });
    connect(&f.doc, &TuningSession::documentChanged, this, [&heard] { heard << QStringLiteral("document"); });
    f.doc.load(restored);
    QCOMPARE(heard, (QStringList{"document", "points -1 0"}));
    heard.clear();
    // The point is given the amplitude it already has.
    f.doc.edit_point(0, tuning::kColumnAmplitude, f.point(0).ampl_pct, EditGesture::Cell);
    QVERIFY(heard.isEmpty());
}

void TestTuningSession::generate_undo_brings_back_points_and_selection()
{
    Fixture f;
    const LUTPoints before = f.doc.data().points;
    f.doc.set_selected_row(9);
    f.doc.replace_points(lut::make_starting_points(lut::starting_frequencies(90.0, 95.0, 8), 30.0, {}),
                         QStringLiteral("Generate 8 points"));
    QCOMPARE(f.doc.data().points.size(), std::size_t(8));
    // The new list starts at row 0: the old selection, row 9, would lie outside its 8 points.
    QCOMPARE(f.doc.selected_row(), std::optional<int>(0));
    f.doc.undo();
    QVERIFY(same_points(f.doc.data().points, before));
    QCOMPARE(f.doc.selected_row(), std::optional<int>(9));
    f.doc.redo();
    // Redo selects what the step selected when it was first taken, not the row 9 that the undo has
    // just brought back.
    QCOMPARE(f.doc.selected_row(), std::optional<int>(0));
    QCOMPARE(f.doc.undo_stack()->undoText(), QStringLiteral("Generate 8 points"));
}

void TestTuningSession::set_amplitudes_is_one_step()
{
    Fixture f;
    f.doc.set_selected_row(4);
    std::vector<double> amplitudes(16, 20.0);
    // The first and last values break the limits on purpose, to show that they are clamped to 100
    // and 0 while those between are kept.
    amplitudes[0] = 150.0;
    amplitudes[15] = -5.0;
    f.doc.set_amplitudes(amplitudes, QStringLiteral("Apply calibration"));
    QCOMPARE(f.steps(), 1);
    QCOMPARE(f.point(0).ampl_pct, 100.0);
    QCOMPARE(f.point(15).ampl_pct, 0.0);
    QCOMPARE(f.point(7).ampl_pct, 20.0);
    QCOMPARE(f.point(7).f_mhz, sixteen_points()[7].f_mhz);
    // The rows keep their meaning here, so the selection stays, unlike after replace_points().
    QCOMPARE(f.doc.selected_row(), std::optional<int>(4));
    f.doc.undo();
    QVERIFY(same_points(f.doc.data().points, sixteen_points()));
    // Two values for 16 points are refused with an exception instead of being applied to the first
    // two.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f.doc.set_amplitudes({1.0, 2.0}, QStringLiteral("x")));
    QCOMPARE(f.steps(), 1);
}

void TestTuningSession::with_amplitudes_follows_the_value_rules_data()
{
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("stored");
    QTest::newRow("within 0 to 100 %") << 42.5 << 42.5;
    QTest::newRow("above 100 %") << 150.0 << 100.0;
    QTest::newRow("below 0 %") << -5.0 << 0.0;
    // Infinity counts as above the range and is clamped, unlike NaN, which cannot be ordered
    // against the limits.
    QTest::newRow("infinite") << HUGE_VAL << 100.0;
    QTest::newRow("negative zero") << -0.0 << 0.0;
    // NaN as `stored`: the point keeps its own amplitude (never full drive).
    QTest::newRow("not a number") << std::nan("") << std::nan("");
}

// What aoc flatten writes to a file and the window's step takes: the one amplitude given to point
// 3 under the rules, the rest of every point as it was.
void TestTuningSession::with_amplitudes_follows_the_value_rules()
{
    QFETCH(double, amplitude);
    QFETCH(double, stored);
    const LUTPoints before = sixteen_points();
    // Starting from each point's own amplitude means that only the value set at index 3 can make a
    // difference.
    std::vector<double> amplitudes;
    for (const LUTPoint& p : before)
        amplitudes.push_back(p.ampl_pct);
    amplitudes[3] = amplitude;
    const LUTPoints after = session::with_amplitudes(before, amplitudes);
    LUTPoints expected = before;
    // A stored value of NaN is a marker in the table and stands for the amplitude the point had
    // before, 60 %.
    expected[3].ampl_pct = std::isnan(stored) ? before[3].ampl_pct : stored;
    QVERIFY(same_points(after, expected));
    QVERIFY(!std::signbit(after[3].ampl_pct));
    // One value too many is refused; set_amplitudes_is_one_step covers too few.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             session::with_amplitudes(before, std::vector<double>(before.size() + 1, 50.0)));
}

void TestTuningSession::styles_undo_with_names()
{
    Fixture f;
    QSignalSpy styles(&f.doc, &TuningSession::stylesReplayed);
    f.doc.set_styles({vexa::InterpolationStyle_BSPLINE, vexa::InterpolationStyle_LINEAR});
    QCOMPARE(f.doc.undo_stack()->undoText(), QStringLiteral("Amplitude style: Linear \u2192 B-Spline"));
    f.doc.set_styles({vexa::InterpolationStyle_BSPLINE, vexa::InterpolationStyle_SPOT});
    QCOMPARE(f.doc.undo_stack()->undoText(), QStringLiteral("Phase style: Linear \u2192 Spot"));
    // The same pair again adds no step, so the count below stays at 2.
    f.doc.set_styles({vexa::InterpolationStyle_BSPLINE, vexa::InterpolationStyle_SPOT});
    QCOMPARE(f.steps(), 2);
    f.doc.undo();
    f.doc.undo();
    QCOMPARE(f.doc.data().styles.amplitude, int(vexa::InterpolationStyle_LINEAR));
    QCOMPARE(f.doc.data().styles.phase, int(vexa::InterpolationStyle_LINEAR));
    // Two undos give two signals. The spy has listened from the start, so this also shows that
    // set_styles() itself does not send stylesReplayed.
    QCOMPARE(styles.size(), 2);
}

void TestTuningSession::restore_keeps_rf_levels_on_undo()
{
    Fixture f;
    QRandomGenerator rng(11);
    const session::SessionData saved = random_session(rng, 30);
    f.doc.restore(saved, QStringLiteral("Restore unsaved tuning"));
    QVERIFY(same_session(f.doc.data(), saved));
    f.doc.undo();
    QVERIFY(same_points(f.doc.data().points, sixteen_points()));
    // The fixture's empty note is back, while the RF level checked next stays as restored: undo
    // treats the two parts of the settings differently.
    QCOMPARE(f.doc.data().settings.note, QString());
    QCOMPARE(f.doc.data().settings.rf.dds_pct, saved.settings.rf.dds_pct);
    f.doc.redo();
    QVERIFY(same_session(f.doc.data(), saved));
}

void TestTuningSession::saved_state_and_loading()
{
    Fixture f;
    QVERIFY(!f.doc.has_unsaved_work());
    f.doc.edit_point(1, tuning::kColumnAmplitude, 10.0, EditGesture::Cell);
    QVERIFY(f.doc.has_unsaved_work());
    f.doc.mark_saved();
    QVERIFY(!f.doc.has_unsaved_work());
    // Saved means one position in the history, not the newest one. Stepping back from it is
    // unsaved work, and the redo returns to it.
    f.doc.undo();
    QVERIFY(f.doc.has_unsaved_work());
    f.doc.redo();
    QVERIFY(!f.doc.has_unsaved_work());

    // A setting that differs from the saved one is unsaved work too, without an undo step.
    const std::pair<const char*, std::function<void(TuningSession&)>> changes[] = {
        {"starting LUT",
         [](TuningSession& d) {
             d.set_starting({90.0, 140.0, 16, 60.0});
         }},
        {"AO setup",
         [](TuningSession& d) {
             d.set_ao({QStringLiteral("None"), 1064.0});
         }},
        {"RF drive",
         [](TuningSession& d) {
             d.set_rf({20.0, 30.0, 40.0, true});
         }},
        {"time-out", [](TuningSession& d) { d.set_store_timeout(90.0); }},
        {"note", [](TuningSession& d) { d.set_note(QStringLiteral("AO #7")); }},
    };
    for (const auto& [what, change] : changes) {
        Fixture g;
        const session::Settings saved = g.doc.data().settings;
        QSignalSpy changed(&g.doc, &TuningSession::changed);
        change(g.doc);
        // The second call sets the value already there and must stay silent, so only one signal is
        // counted below.
        change(g.doc);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(g.steps(), 0);
        QVERIFY2(g.doc.has_unsaved_work(), what);
        // Set back to what was saved: nothing unsaved.
        g.doc.set_starting(saved.starting);
        g.doc.set_ao(saved.ao);
        g.doc.set_rf(saved.rf);
        g.doc.set_store_timeout(saved.store_timeout_s);
        g.doc.set_note(saved.note);
        QVERIFY2(!g.doc.has_unsaved_work(), what);
        // Changed again so that mark_saved() has a differing setting to take over as the saved
        // one.
        change(g.doc);
        g.doc.mark_saved();
        QVERIFY2(!g.doc.has_unsaved_work(), what);
    }

    // Loading clears the history and makes the loaded settings the saved ones.
    f.doc.set_rf({21.0, 30.0, 40.0, true});
    session::SessionData d;
    d.points = {{1.0, 2.0, 3.0}};
    f.doc.load(d);
    QCOMPARE(f.steps(), 0);
    QVERIFY(!f.doc.has_unsaved_work());
    QCOMPARE(f.doc.selected_row(), std::optional<int>(0));
}

// A window listening to the undo stack outlives the session's own members while it is torn down:
// the stack's clearing must not call back into a half-destroyed session.
void TestTuningSession::destruction_sends_no_undo_signals()
{
    auto doc = std::make_unique<TuningSession>();
    session::SessionData d;
    d.points = sixteen_points();
    doc->load(d);
    // Puts one step on the stack. Without it, clearing the stack would change neither the index
    // nor canUndo, and the test would prove nothing.
    doc->edit_point(3, tuning::kColumnAmplitude, 40.0, EditGesture::Cell);
    int calls = 0;
    // Stays alive past doc.reset(), so its connections are not cut from this side. If no call
    // arrives, that is the session's doing.
    QObject listener;
    // Both signals carry a bool and share one pointer type, which the braced list needs.
    // indexChanged carries an int and is connected on its own.
    for (auto signal : {&QUndoStack::canUndoChanged, &QUndoStack::canRedoChanged})
        QObject::connect(doc->undo_stack(), signal, &listener, [&calls] { ++calls; });
    QObject::connect(doc->undo_stack(), &QUndoStack::indexChanged, &listener, [&calls] { ++calls; });
    doc.reset();
    QCOMPARE(calls, 0);
}

// Creates a QCoreApplication without a GUI, so the tests need no display but still have the event
// loop that QTest::qWait() uses.
QTEST_GUILESS_MAIN(TestTuningSession)
#include "test_tuning_session.moc"
