// Rendering control points into the 1024-entry table through the library, and the interpolation
// style group.
#include "app/compensation_tool.h"
#include "lut/interp_styles.h"
#include "lut/starting_lut.h"
#include "lut/table_render.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

struct Capture {
    QStringList lines;
    // The returned callable keeps a pointer to this object and appends to its lines in call order,
    // so the Capture must stay alive and in place for as long as the sink may be called.
    LogSink sink()
    {
        return [this](const QString& line) { lines << line; };
    }
};

// The labels carry the style number and a letter for the feature, so a log line shows which style
// went where: styles(2, 4) is logged as A2 and P4.
lut::RenderStyles styles(int amplitude, int phase)
{
    return {amplitude, phase, QStringLiteral("A%1").arg(amplitude), QStringLiteral("P%1").arg(phase)};
}

// Straight-line interpolation of (f, value) through the points, held flat beyond the ends.
double linear_reference(const LUTPoints& points, double f, double LUTPoint::*field)
{
    // The list must not be empty and must rise in frequency. A frequency at or below the first
    // point takes that point's value.
    if (f <= points.front().f_mhz)
        return points.front().*field;
    // Stops at the first segment whose upper end reaches f. With amplitudes 80 at 103 MHz and 35
    // at 117.5 MHz, f = 110 gives 80 - 45 * 7 / 14.5, about 58.28.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const LUTPoint& a = points[i - 1];
        const LUTPoint& b = points[i];
        // Earlier returns have already dealt with every f up to a.f_mhz, so here f lies strictly
        // above it and the division below cannot be by zero, even if two points share a frequency.
        if (f <= b.f_mhz)
            return a.*field + (b.*field - a.*field) * (f - a.f_mhz) / (b.f_mhz - a.f_mhz);
    }
    return points.back().*field;
}

// Starting LUT of 16 points whose end phases lie outside +-180, as a seeded phase may.
LUTPoints seeded_starting_points()
{
    // Sixteen phases in steps of 25 run from -190 to 185, so both the first and the last lie
    // outside the half-turn range.
    std::vector<double> phases;
    for (int i = 0; i < 16; ++i)
        phases.push_back(-190.0 + 25.0 * i);
    return lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, 16), 60.0, phases);
}

// Used for amplitude and for phase alike, which makes 25 combinations in the first test.
const QList<int> kStyles{vexa::InterpolationStyle_SPOT, vexa::InterpolationStyle_STEP,
                         vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_LINEXTEND,
                         vexa::InterpolationStyle_BSPLINE};

} // namespace

// Qt Test runs the private slots by itself; one ending in _data only supplies the rows for the
// slot of the same name without the suffix. The first group calls the render function directly,
// the second checks the style names and the tool's two combo boxes.
class TestLutRender : public QObject {
    Q_OBJECT

private slots:
    void every_style_forces_the_ends_data();
    void every_style_forces_the_ends();
    void linear_styles_follow_the_points();
    void each_style_reaches_its_own_feature();
    void refused_style_keeps_the_default();
    void console_lines_show_the_forcing();
    void single_point();
    void points_out_of_order_span_as_passed();
    void empty_list_fails_silently();

    void style_mappings_data();
    void style_mappings();
    void styles_outside_the_table_read_as_linear();
    void style_group_starts_linear();
    void style_change_logs_and_renders_data();
    void style_change_logs_and_renders();
};

void TestLutRender::every_style_forces_the_ends_data()
{
    // Column names and types must match the QFETCH lines of the test, which look them up at run
    // time.
    QTest::addColumn<int>("amplitude_style");
    QTest::addColumn<int>("phase_style");
    for (int a : kStyles)
        for (int p : kStyles)
            QTest::addRow("amp %d phase %d", a, p) << a << p;
}

void TestLutRender::every_style_forces_the_ends()
{
    QFETCH(int, amplitude_style);
    QFETCH(int, phase_style);
    const LUTPoints points = seeded_starting_points();
    Capture log;
    const vexa::CompensationTable table =
        lut::render_points_to_table(points, styles(amplitude_style, phase_style), log.sink());
    QCOMPARE(table.Size(), std::size_t(TABLE_RENDER_SIZE));
    QCOMPARE(table.LowerFrequency().value, 100.0);
    QCOMPARE(table.UpperFrequency().value, 140.0);
    // QCOMPARE allows doubles a relative error, which shrinks to nothing at zero, so these two
    // entries have to be exactly 0.
    QCOMPARE(table[0].Amplitude().value, 0.0);
    QCOMPARE(table[1023].Amplitude().value, 0.0);
    // The end entries carry the control point's phase as given: -190 stays -190 and is not wrapped
    // to 170. The last entry likewise keeps 185.
    QCOMPARE(table[0].Phase().value, -190.0);
    QCOMPARE(table[1023].Phase().value, points.back().phase_deg);
    // One build line, then a pair of debug lines before the ends are forced and the same pair
    // again afterwards.
    QCOMPARE(log.lines.size(), 5);
    QCOMPARE(log.lines[0],
             QStringLiteral("[LUT] Build table: size=1024 f=[100.000000..140.000000] MHz  ApplyFunction "
                            "amp=True(A%1), phase=True(P%2)")
                 .arg(amplitude_style)
                 .arg(phase_style));
    QVERIFY(log.lines[3].startsWith(QStringLiteral("[DBG] tbl[0].Amp=0.000 tbl[1].Amp=")));
    QCOMPARE(log.lines[4], QStringLiteral("[DBG] first control amp=0.000"));
}

void TestLutRender::linear_styles_follow_the_points()
{
    // Phase steps below half a turn, so the library's unwrapping has nothing to do.
    const LUTPoints points{
        {100.0, 10.0, -120.0}, {103.0, 80.0, -40.0}, {117.5, 35.0, 60.0}, {140.0, 55.0, 150.0}};
    const vexa::CompensationTable table = lut::render_points_to_table(
        points, styles(vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_LINEAR), {});
    for (std::size_t i = 0; i < table.Size(); ++i) {
        // The frequency is asked of the table entry by entry, so the test assumes nothing about
        // how the entries are spaced.
        const double f = table.FrequencyAt(i).value;
        // The offsets keep both sides away from zero, where the relative comparison would demand
        // bit-equal results. Amplitudes here are at least 10 and phases at least -120, so adding 1
        // and 1000 leaves every value positive.
        QCOMPARE(table[i].Amplitude().value + 1.0, linear_reference(points, f, &LUTPoint::ampl_pct) + 1.0);
        QCOMPARE(table[i].Phase().value + 1000.0, linear_reference(points, f, &LUTPoint::phase_deg) + 1000.0);
    }
}

void TestLutRender::each_style_reaches_its_own_feature()
{
    // Between the knots at 100 and 140 a step holds the lower knot's value; a line passes midway.
    const LUTPoints points{{100.0, 20.0, 20.0}, {140.0, 60.0, 60.0}};
    const std::size_t mid = 700; // about 127 MHz: past the midpoint, so a spot style would jump
    // Each pair gives the two features different styles, then swaps them, so a mix-up of amplitude
    // and phase fails.
    for (const auto& [amp_style, phase_style] :
         {std::pair{vexa::InterpolationStyle_STEP, vexa::InterpolationStyle_LINEAR},
          std::pair{vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_STEP}}) {
        const vexa::CompensationTable table =
            lut::render_points_to_table(points, styles(amp_style, phase_style), {});
        const double f = table.FrequencyAt(mid).value;
        // Both features rise by 40 over 40 MHz, a slope of one per MHz. Entry 700 is at about
        // 127.4 MHz, so the line gives about 47.4 where a step still gives 20.
        const double line = 20.0 + (f - 100.0);
        const double expect_amp = amp_style == vexa::InterpolationStyle_STEP ? 20.0 : line;
        const double expect_phase = phase_style == vexa::InterpolationStyle_STEP ? 20.0 : line;
        QCOMPARE(table[mid].Amplitude().value, expect_amp);
        QCOMPARE(table[mid].Phase().value, expect_phase);
    }
}

void TestLutRender::refused_style_keeps_the_default()
{
    const LUTPoints points{{100.0, 20.0, 20.0}, {140.0, 60.0, 60.0}};
    Capture log;
    // Neither number is a known style, and the names differ so that the log shows which is which.
    const lut::RenderStyles bogus{99, -4, QStringLiteral("Bogus"), QStringLiteral("Worse")};
    const vexa::CompensationTable table = lut::render_points_to_table(points, bogus, log.sink());
    const double f = table.FrequencyAt(700).value;
    // Both features still follow the straight line, about 47.4 at this entry, so the refused
    // numbers left linear interpolation in force.
    QCOMPARE(table[700].Amplitude().value, 20.0 + (f - 100.0));
    QCOMPARE(table[700].Phase().value, 20.0 + (f - 100.0));
    // The log repeats the names passed in, not the style in effect. value(0) yields an empty
    // string when nothing was logged, so the check fails instead of asserting inside the list.
    QVERIFY(log.lines.value(0).endsWith(QStringLiteral("ApplyFunction amp=True(Bogus), phase=True(Worse)")));
}

void TestLutRender::console_lines_show_the_forcing()
{
    // The library keeps amplitudes within 0..100; the first point's 150 % comes only from forcing.
    const LUTPoints points{{100.0, 150.0, 10.0}, {120.0, 40.0, 0.0}, {140.0, 0.0, 0.0}};
    Capture log;
    const vexa::CompensationTable table = lut::render_points_to_table(
        points, {vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_LINEAR, "Linear", "Linear"},
        log.sink());
    // Read from the finished table yet expected in both debug pairs, because forcing replaces the
    // end entries and leaves entry 1 as it was.
    const double a1 = table[1].Amplitude().value;
    // The first pair shows the library's limited 100.000 beside the control point's 150.000; after
    // forcing, both read 150.000.
    const QStringList expected{
        QStringLiteral("[LUT] Build table: size=1024 f=[100.000000..140.000000] MHz  ApplyFunction "
                       "amp=True(Linear), phase=True(Linear)"),
        QStringLiteral("[DBG] tbl[0].Amp=100.000 tbl[1].Amp=%1").arg(a1, 0, 'f', 3),
        QStringLiteral("[DBG] first control amp=150.000"),
        QStringLiteral("[DBG] tbl[0].Amp=150.000 tbl[1].Amp=%1").arg(a1, 0, 'f', 3),
        QStringLiteral("[DBG] first control amp=150.000"),
    };
    QCOMPARE(log.lines, expected);
    QCOMPARE(table[0].Amplitude().value, 150.0);
    QCOMPARE(table[0].Phase().value, 10.0);
}

void TestLutRender::single_point()
{
    Capture log;
    const vexa::CompensationTable table = lut::render_points_to_table(
        {{123.5, 42.0, -200.0}}, styles(vexa::InterpolationStyle_BSPLINE, vexa::InterpolationStyle_SPOT),
        log.sink());
    // With one point the span has no width: first and last frequency are the same, and both end
    // entries take the point's values, the phase of -200 unwrapped.
    QCOMPARE(table.LowerFrequency().value, 123.5);
    QCOMPARE(table.UpperFrequency().value, 123.5);
    for (std::size_t i : {std::size_t(0), std::size_t(1023)}) {
        QCOMPARE(table[i].Amplitude().value, 42.0);
        QCOMPARE(table[i].Phase().value, -200.0);
    }
    QCOMPARE(log.lines.size(), 5);
}

void TestLutRender::points_out_of_order_span_as_passed()
{
    const vexa::CompensationTable table = lut::render_points_to_table(
        {{120.0, 10.0, 0.0}, {100.0, 50.0, 0.0}, {130.0, 20.0, 0.0}}, styles(2, 2), {});
    // The span comes from the first and last points as listed, not from the smallest and largest
    // frequency. Sorting the list would give 100 here, and a first amplitude of 50 instead of 10.
    QCOMPARE(table.LowerFrequency().value, 120.0);
    QCOMPARE(table.UpperFrequency().value, 130.0);
    QCOMPARE(table[0].Amplitude().value, 10.0);
    QCOMPARE(table[1023].Amplitude().value, 20.0);
}

void TestLutRender::empty_list_fails_silently()
{
    Capture log;
    QString error;
    try {
        lut::render_points_to_table({}, styles(2, 2), log.sink());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // If nothing is thrown, error stays empty and this comparison fails. The exception has to come
    // before the first log line, as the next check shows.
    QCOMPARE(error, QStringLiteral("No points"));
    QVERIFY(log.lines.isEmpty());
}

void TestLutRender::style_mappings_data()
{
    // Here index is the row in the combo boxes and style the library's number; the test checks the
    // mapping in both directions.
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("spot") << int(vexa::InterpolationStyle_SPOT) << 0 << "Spot";
    QTest::newRow("step") << int(vexa::InterpolationStyle_STEP) << 1 << "Step";
    QTest::newRow("linear") << int(vexa::InterpolationStyle_LINEAR) << 2 << "Linear";
    QTest::newRow("linear extend") << int(vexa::InterpolationStyle_LINEXTEND) << 3 << "Linear Extend";
    QTest::newRow("b-spline") << int(vexa::InterpolationStyle_BSPLINE) << 4 << "B-Spline";
}

void TestLutRender::style_mappings()
{
    QFETCH(int, style);
    QFETCH(int, index);
    QFETCH(QString, name);
    // The mappings and the box texts need no connected system, so the tool is built without a
    // device.
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    QCOMPARE(tool->_interp_index_for_value(style), index);
    QCOMPARE(tool->_interp_value_for_index(index), style);
    QCOMPARE(tool->cmb_amp_interp->itemText(index), name);
    QCOMPARE(tool->cmb_phase_interp->itemText(index), name);
    QCOMPARE(lut::style_name(style), name);
    QCOMPARE(lut::style_for_name(name), std::optional<int>(style));
    QVERIFY(lut::is_known_style(style));
    QCOMPARE(lut::style_names().value(index), name);
    QCOMPARE(lut::named_render_styles(style, style).amplitude_name, name);
}

void TestLutRender::styles_outside_the_table_read_as_linear()
{
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    // These values lie just below, just above and far beyond the known styles; each must select
    // row 2, Linear.
    for (int unknown : {-1, 5, 99}) {
        QCOMPARE(tool->_interp_index_for_value(unknown), 2);
        QCOMPARE(lut::style_name(unknown), QStringLiteral("Linear"));
        QVERIFY(!lut::is_known_style(unknown));
    }
    // Unlike numbers, unknown names do not fall back to Linear but give no value. The match is
    // exact: a lower-case initial or a trailing space is enough to miss.
    for (const char* unknown : {"linear", "Linear ", "", "Bogus"})
        QVERIFY(!lut::style_for_name(QString::fromUtf8(unknown)));
    // A combo box without a selection reports row -1, so this lookup too has to accept rows
    // outside the list.
    for (int outside : {-1, 5, 1000})
        QCOMPARE(tool->_interp_value_for_index(outside), int(vexa::InterpolationStyle_LINEAR));
    // The Linear row is found by its style value, wherever it stands.
    const lut::InterpItems linear_first{{QStringLiteral("Linear"), vexa::InterpolationStyle_LINEAR},
                                        {QStringLiteral("Spot"), vexa::InterpolationStyle_SPOT}};
    // With Linear moved to the top, an unknown style must give row 0; a fixed fallback of 2 would
    // point past this two-row list.
    QCOMPARE(lut::interp_index_for_value(linear_first, 99), 0);
    QCOMPARE(lut::interp_index_for_value(linear_first, vexa::InterpolationStyle_SPOT), 1);
}

void TestLutRender::style_group_starts_linear()
{
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    QCOMPARE(tool->cmb_amp_interp->currentText(), QStringLiteral("Linear"));
    QCOMPARE(tool->cmb_phase_interp->currentText(), QStringLiteral("Linear"));
    // The stored style numbers must agree with what the boxes show, since no change by the user
    // has set them yet.
    QCOMPARE(tool->amp_interp_style, int(vexa::InterpolationStyle_LINEAR));
    QCOMPARE(tool->phase_interp_style, int(vexa::InterpolationStyle_LINEAR));
    QVERIFY(tool->cmb_amp_interp->isEnabled() && tool->cmb_phase_interp->isEnabled());
    // Filling and presetting the boxes must not be reported as a style change.
    QVERIFY(console_messages(tool->console).filter(QStringLiteral("[Interp]")).isEmpty());
}

void TestLutRender::style_change_logs_and_renders_data()
{
    QTest::addColumn<bool>("amplitude_box");
    QTest::addColumn<bool>("with_points");
    QTest::addColumn<QString>("interp_line");
    QTest::addColumn<QString>("build_tail");
    QTest::newRow("amplitude box, points")
        << true << true << "[Interp] Amplitude=B-Spline (4)  Phase=Linear (2)"
        << "amp=True(B-Spline), phase=True(Linear)";
    QTest::newRow("phase box, points") << false << true << "[Interp] Amplitude=Linear (2)  Phase=B-Spline (4)"
                                       << "amp=True(Linear), phase=True(B-Spline)";
    // Without points nothing is rendered, so the build text is left empty and the test does not
    // read it.
    QTest::newRow("phase box, no points")
        << false << false << "[Interp] Amplitude=Linear (2)  Phase=B-Spline (4)"
        << "";
}

void TestLutRender::style_change_logs_and_renders()
{
    QFETCH(bool, amplitude_box);
    QFETCH(bool, with_points);
    QFETCH(QString, interp_line);
    QFETCH(QString, build_tail);
    auto tool = make_tool(connect_sim_system());
    PromptRecorder prompts;
    // The click gives the tool its points; without it, a style change has nothing to render.
    if (with_points)
        tool->btn_generate_download->click();
    // Counted after the click, so that the lines from start-up and generation are left out of what
    // is checked below.
    const qsizetype before = console_messages(tool->console).size();
    (amplitude_box ? tool->cmb_amp_interp : tool->cmb_phase_interp)->setCurrentIndex(4);

    const QStringList lines = console_messages(tool->console).mid(before);
    QCOMPARE(lines.value(0), interp_line);
    // Row 4 is B-Spline with style number 4. The box that was not touched must keep its 2.
    QCOMPARE(tool->amp_interp_style, amplitude_box ? 4 : 2);
    QCOMPARE(tool->phase_interp_style, amplitude_box ? 2 : 4);
    if (with_points) {
        // One line for the style change plus the five from the render; the build line is therefore
        // at index 1.
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines[1].endsWith(build_tail), qPrintable(lines[1]));
    } else {
        QCOMPARE(lines.size(), 1);
    }
}

// The tool's widgets need a full application object, so the GUI-less main would not do here.
QTEST_MAIN(TestLutRender)
#include "test_lut_render.moc"
