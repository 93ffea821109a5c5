// Starting LUT generation: point arithmetic, phase seeding from an AO model, the AO model list
// and the Generate button.
#include "app/compensation_tool.h"
#include "lut/phase_seed.h"
#include "lut/starting_lut.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cmath>

using lut::PhasePairs;

// Qt Test stores row values in QVariants, so this declaration is what lets addColumn and QFETCH
// carry a PhasePairs. It has to stand at global scope, ahead of the first use of the type in a
// data table.
Q_DECLARE_METATYPE(PhasePairs)

namespace {

// Lines written to the console since `from` lines were there.
QStringList lines_since(const CompensationTool& tool, qsizetype from)
{
    // The caller reads the line count just before its click, so messages written while the tool
    // was built are skipped. If nothing new was written, the result is an empty list.
    return console_messages(tool.console).mid(from);
}

// Keeps the matching lines in their order, comparing case. The tests mostly use it to prove
// absence: an empty result means no message of that group was written.
QStringList with_prefix(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            out << line;
    return out;
}

// Selects a model by its exact text, whether or not the list offers it. findText() respects case
// by default, so "none" does not match the "None" entry and is added as an entry of its own. This
// is how the tests put unknown names and odd spellings in front of the tool.
void choose_model(CompensationTool& tool, const QString& entry)
{
    const int found = tool.ao_model->findText(entry);
    if (found >= 0) {
        tool.ao_model->setCurrentIndex(found);
        return;
    }
    tool.ao_model->addItem(entry);
    // Adding to a list that already has a selection leaves that selection alone, so the new last
    // entry must be made current explicitly.
    tool.ao_model->setCurrentIndex(tool.ao_model->count() - 1);
}

// Independent of the binary search: the last pair at or below x by a linear scan.
double linear_reference(double x, const PhasePairs& sorted)
{
    // The pairs must be sorted and not empty. Outside their range the end phases hold. The two
    // early returns also guarantee that a pair above x exists, so sorted[lo + 1] below stays in
    // bounds.
    if (x <= sorted.front().first)
        return sorted.front().second;
    if (x >= sorted.back().first)
        return sorted.back().second;
    // The scan runs on without a break, so at a doubled frequency the later pair wins. The pair
    // after lo then lies strictly above x, which keeps x1 - x0 from being zero.
    std::size_t lo = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].first <= x)
            lo = i;
    const auto [x0, y0] = sorted[lo];
    const auto [x1, y1] = sorted[lo + 1];
    // For example, x = 90 between 70 -> -10 and 110 -> 30 gives -10 + 20 / 40 * 40 = 10.
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

// Makes the library call directly and returns its error text, so that the expected console line
// need not repeat the library's wording. An empty string means the call succeeded, and a caller
// expecting a failure must check for that.
QString library_error(const QString& model, double wavelength_um)
{
    try {
        vexa::AODevice(model.toStdString()).GetCompensationFunction(vexa::Micrometre(wavelength_um));
    } catch (const vexa::VexaError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// The first tests call the lut functions directly with tables of numbers. The later ones build the
// whole tool on a simulated system, click Generate and judge the result by the points, the console
// lines and the recorded message boxes.
class TestLutGeneration : public QObject {
    Q_OBJECT

private slots:
    void starting_points_data();
    void starting_points();
    void interp_piecewise_linear_data();
    void interp_piecewise_linear();
    void seed_phases_sorts_pairs_stably();

    void ao_model_list_loads();
    void ao_model_list_that_fails();
    void generate_worked_example();
    void no_model_seeds_nothing_data();
    void no_model_seeds_nothing();
    void model_seeds_phases();
    void seeding_failure_still_generates_data();
    void seeding_failure_still_generates();
    void generating_again_discards_edits();

    // Qt Test runs this after each test function and each data row, failed ones included, so a
    // fault injected by one test cannot reach the next.
    void cleanup() { vexa::sim::ClearFaults(); }
};

void TestLutGeneration::starting_points_data()
{
    QTest::addColumn<double>("f_min");
    QTest::addColumn<double>("f_max");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("phase"); // seeded into every point; NaN: no seeded phases
    const double none = std::nan("");
    // The worked example: 16 points at 100 + 40 i / 15 MHz.
    QTest::newRow("initial values, seeded") << 100.0 << 140.0 << 16 << 7.5;
    QTest::newRow("fewest points") << 100.0 << 140.0 << 8 << none;
    QTest::newRow("most points") << 1.0 << 10000.0 << 4096 << none;
    // The step may be negative: from 140 down to 100 in 16 points it is -40 / 15, about -2.667
    // MHz.
    QTest::newRow("descending span") << 140.0 << 100.0 << 16 << none;
    QTest::newRow("equal ends") << 120.0 << 120.0 << 16 << none;
    // Neither end has an exact binary value, so this row exercises rounding in the steps and at
    // the last point.
    QTest::newRow("awkward span") << 0.1 << 0.7 << 9 << none;
}

void TestLutGeneration::starting_points()
{
    QFETCH(double, f_min);
    QFETCH(double, f_max);
    QFETCH(int, n);
    QFETCH(double, phase);
    // An empty vector means no seeding, which must give phase 0 in every point. The parentheses
    // matter in the other case: they make n copies of the phase, where braces would make a list of
    // two numbers.
    const std::vector<double> phases =
        std::isnan(phase) ? std::vector<double>{} : std::vector<double>(n, phase);
    const LUTPoints points =
        lut::make_starting_points(lut::starting_frequencies(f_min, f_max, n), 60.0, phases);
    QCOMPARE(int(points.size()), n);
    QCOMPARE(points.front().f_mhz, f_min);
    QCOMPARE(points.back().f_mhz, f_min + (f_max - f_min));
    // Each row has at least 8 points, so the divisor is never zero.
    const double spacing = (f_max - f_min) / (n - 1);
    for (int i = 0; i < n; ++i) {
        const LUTPoint& p = points[std::size_t(i)];
        const bool edge = i == 0 || i == n - 1;
        // QCOMPARE on doubles allows a relative difference, which shrinks to nothing at zero. The
        // edge amplitudes must therefore be exactly 0.
        QCOMPARE(p.ampl_pct, edge ? 0.0 : 60.0);
        QCOMPARE(p.phase_deg, phases.empty() ? 0.0 : phase);
        if (i > 0) {
            const double step = p.f_mhz - points[std::size_t(i - 1)].f_mhz;
            // The step is a small difference of larger numbers, so its error grows with the
            // frequency and not with the step. The limit follows: 1e-5 MHz for an f_max of 10000,
            // and 1e-9 MHz for anything up to 1. An absolute limit also suits equal ends, where
            // the expected step is 0.
            QVERIFY2(std::fabs(step - spacing) <= 1e-9 * std::max(1.0, std::fabs(f_max)),
                     qPrintable(QStringLiteral("step %1 at %2").arg(step).arg(i)));
        }
    }
}

void TestLutGeneration::interp_piecewise_linear_data()
{
    QTest::addColumn<PhasePairs>("pairs");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    // The slope is 1 degree per MHz up to 110 and 0.5 above it. So 90 gives -10 + 20 = 10, and 120
    // gives 30 + 10 * 0.5 = 35.
    const PhasePairs three{{70.0, -10.0}, {110.0, 30.0}, {150.0, 50.0}};
    // The phase jumps from 30 to 90 at 110 MHz. Below the jump the first of the two pairs counts,
    // so 90 still gives 10. Above it the second does, so 130 gives 90 + 20 / 40 * (50 - 90) = 70.
    const PhasePairs doubled{{70.0, -10.0}, {110.0, 30.0}, {110.0, 90.0}, {150.0, 50.0}};
    // At the low end the clamp answers before any search, so here the first of the equal pairs
    // wins, unlike at an interior frequency.
    const PhasePairs doubled_low{{70.0, -10.0}, {70.0, 5.0}, {150.0, 50.0}};
    QTest::newRow("no pairs") << PhasePairs{} << 100.0 << 0.0;
    QTest::newRow("one pair below") << PhasePairs{{100.0, 12.0}} << 90.0 << 12.0;
    QTest::newRow("one pair above") << PhasePairs{{100.0, 12.0}} << 190.0 << 12.0;
    QTest::newRow("below the lowest") << three << 10.0 << -10.0;
    QTest::newRow("at the lowest") << three << 70.0 << -10.0;
    QTest::newRow("above the highest") << three << 900.0 << 50.0;
    QTest::newRow("at the highest") << three << 150.0 << 50.0;
    QTest::newRow("between") << three << 90.0 << 10.0;
    QTest::newRow("at an interior node") << three << 110.0 << 30.0;
    QTest::newRow("quarter way") << three << 120.0 << 35.0;
    QTest::newRow("doubled frequency takes the later pair") << doubled << 110.0 << 90.0;
    QTest::newRow("just above a doubled frequency") << doubled << 130.0 << 70.0;
    QTest::newRow("just below a doubled frequency") << doubled << 90.0 << 10.0;
    QTest::newRow("doubled lowest takes the first pair") << doubled_low << 70.0 << -10.0;
    // Halfway from 170 to -170 the plain average is 0. Going the short way round the circle would
    // give 180 instead.
    QTest::newRow("phases are not unwrapped") << PhasePairs{{0.0, 170.0}, {10.0, -170.0}} << 5.0 << 0.0;
}

void TestLutGeneration::interp_piecewise_linear()
{
    QFETCH(PhasePairs, pairs);
    QFETCH(double, x);
    QFETCH(double, expected);
    QCOMPARE(lut::interp_piecewise_linear(x, pairs), expected);
}

void TestLutGeneration::seed_phases_sorts_pairs_stably()
{
    // Out of order, with a doubled frequency: after sorting, 110 -> 90 is the later pair.
    PhasePairs pairs{{150.0, 50.0}, {110.0, 30.0}, {70.0, -10.0}, {110.0, 90.0}};
    lut::sort_by_frequency(pairs);
    const PhasePairs expected{{70.0, -10.0}, {110.0, 30.0}, {110.0, 90.0}, {150.0, 50.0}};
    QCOMPARE(pairs, expected);
    // The phases come back in the order of the frequencies asked for, which need not be sorted. 40
    // and 400 clamp to the end phases, 110 takes the later of its two pairs, and 90 is
    // interpolated to 10.
    const std::vector<double> phases = lut::seed_phases(pairs, {40.0, 110.0, 90.0, 400.0});
    QCOMPARE(phases, (std::vector<double>{-10.0, 90.0, 10.0, 50.0}));
}

void TestLutGeneration::ao_model_list_loads()
{
    auto tool = make_tool(connect_sim_system());
    const std::vector<std::string> names = vexa::AODeviceList::GetList();
    // The extra entry is "None", which comes first and shifts each library name down by one. The
    // names keep the library's order.
    QCOMPARE(tool->ao_model->count(), int(names.size()) + 1);
    QCOMPARE(tool->ao_model->itemText(0), QStringLiteral("None"));
    for (std::size_t i = 0; i < names.size(); ++i)
        QCOMPARE(tool->ao_model->itemText(int(i) + 1), QString::fromStdString(names[i]));
    QCOMPARE(tool->ao_model->currentText(), QStringLiteral("None"));
    QVERIFY(console_messages(tool->console)
                .contains(QStringLiteral("[AO models] Loaded %1 model(s).").arg(names.size())));
}

void TestLutGeneration::ao_model_list_that_fails()
{
    vexa::VexaSystem system = connect_sim_system();
    // The fault has to be in place before the tool is built, because the model list is loaded
    // during construction.
    vexa::sim::InjectFault(vexa::sim::Call::AODeviceList, {});
    auto tool = make_tool(system);
    const QStringList lines = console_messages(tool->console);
    QVERIFY(lines.contains(QStringLiteral("[AO models] Could not load AO model list: simulated fault")));
    QVERIFY(with_prefix(lines, QStringLiteral("[AO models] Loaded")).isEmpty());
    QCOMPARE(tool->ao_model->count(), 1);
    QCOMPARE(tool->ao_model->currentText(), QStringLiteral("None"));

    // Without a model list the tool still generates, with only "None" to choose from. The recorder
    // must exist before the click, to catch the message box that the click raises.
    PromptRecorder prompts;
    tool->btn_generate_download->click();
    QCOMPARE(tool->lut_points_global.size(), std::size_t(16));
}

void TestLutGeneration::generate_worked_example()
{
    auto tool = make_tool(connect_sim_system());
    PromptRecorder prompts;
    const qsizetype before = console_messages(tool->console).size();
    tool->btn_generate_download->click();

    const LUTPoints& p = tool->lut_points_global;
    QCOMPARE(p.size(), std::size_t(16));
    for (std::size_t i = 0; i < p.size(); ++i) {
        // With i = 1 this is 100 + 40 / 15, about 102.667 MHz; i = 15 gives 140.
        QCOMPARE(p[i].f_mhz, 100.0 + 40.0 * (double(i) / 15.0));
        QCOMPARE(p[i].ampl_pct, (i == 0 || i == 15) ? 0.0 : 60.0);
        QCOMPARE(p[i].phase_deg, 0.0);
    }

    const QStringList lines = lines_since(*tool, before);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.front(),
             QStringLiteral("[LUT] Generated 16 points. start_ampl=60.00% interior, edges=0%."));
    QVERIFY(with_prefix(lines, QStringLiteral("[AO]")).isEmpty());
    // indexOf() gives -1 for a missing line and 0 for the first one, so this checks both that the
    // tuning table was loaded and that it happened after the points were reported.
    QVERIFY(lines.indexOf(QStringLiteral("[Tuning] Loaded 16 point(s). Row 0 selected.")) > 0);
    QVERIFY(lines.back().startsWith(QStringLiteral("[DBG] "))); // the plot renders last

    QCOMPARE(prompts.boxes.size(), std::size_t(1));
    QCOMPARE(prompts.boxes[0].kind, QStringLiteral("information"));
    QCOMPARE(prompts.boxes[0].title, QStringLiteral("LUT"));
    QCOMPARE(prompts.boxes[0].text, QStringLiteral("Proceed to tuning tab."));
    // The box only tells the operator to go on; the tool does not change the tab by itself.
    QCOMPARE(tool->tabs->currentIndex(), 0);
}

void TestLutGeneration::no_model_seeds_nothing_data()
{
    QTest::addColumn<QString>("entry");
    // Only this row picks the existing entry. The others are added as new entries, so they pass
    // only if the tool ignores case and surrounding white space when it looks for "None".
    QTest::newRow("the None entry") << "None";
    QTest::newRow("lower case") << "none";
    QTest::newRow("upper case with blanks") << "  NONE  ";
    QTest::newRow("mixed case with a tab") << "nOnE\t";
}

void TestLutGeneration::no_model_seeds_nothing()
{
    QFETCH(QString, entry);
    auto tool = make_tool(connect_sim_system());
    PromptRecorder prompts;
    choose_model(*tool, entry);
    const qsizetype before = console_messages(tool->console).size();
    tool->btn_generate_download->click();
    const QStringList lines = lines_since(*tool, before);
    QVERIFY(with_prefix(lines, QStringLiteral("[AO]")).isEmpty());
    // This prefix covers both the success line and the failure line of seeding, so the absence of
    // both shows that seeding was not even tried.
    QVERIFY(with_prefix(lines, QStringLiteral("[LUT] Phase")).isEmpty());
    for (const LUTPoint& p : tool->lut_points_global)
        QCOMPARE(p.phase_deg, 0.0);
}

void TestLutGeneration::model_seeds_phases()
{
    auto tool = make_tool(connect_sim_system());
    PromptRecorder prompts;
    const QString model = QString::fromStdString(vexa::AODeviceList::GetList().front());
    choose_model(*tool, model);
    const qsizetype before = console_messages(tool->console).size();
    tool->btn_generate_download->click();

    // The model's own function at the initial 532 nm, read straight from the library.
    const vexa::CompensationFunction function =
        vexa::AODevice(model.toStdString()).GetCompensationFunction(vexa::Micrometre(0.532));
    PhasePairs pairs;
    for (const auto& spec : function)
        pairs.emplace_back(spec.Freq().value, spec.Spec().Phase().value);
    // The console line reports the lowest and highest frequency, and linear_reference() needs
    // sorted pairs. The stable sort keeps the library's order among equal frequencies, which
    // decides the phase that counts there.
    std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });

    const QStringList lines = lines_since(*tool, before);
    const QStringList expected{
        QStringLiteral("[AO] Using wavelength: 0.5320 \u00B5m"),
        QStringLiteral("[AO] CompensationFunction points: %1").arg(function.size()),
        QStringLiteral("[AO] Seed phase OK: cfunc_pts=%1 f=[%2..%3] MHz")
            .arg(pairs.size())
            .arg(pairs.front().first, 0, 'f', 3)
            .arg(pairs.back().first, 0, 'f', 3),
        QStringLiteral("[LUT] Phase seeded from AO model '%1'.").arg(model),
        QStringLiteral("[LUT] Generated 16 points. start_ampl=60.00% interior, edges=0%."),
    };
    // Only the opening lines are compared, in their exact order. What the tuning table and the
    // plot write afterwards is left out.
    QCOMPARE(lines.mid(0, expected.size()), expected);

    const LUTPoints& p = tool->lut_points_global;
    QCOMPARE(p.size(), std::size_t(16));
    // If the model's phases were all zero over this span, the comparison in the loop would pass
    // even without seeding. This flag rules that out.
    bool any_nonzero = false;
    for (const LUTPoint& point : p) {
        QCOMPARE(point.phase_deg, linear_reference(point.f_mhz, pairs));
        any_nonzero = any_nonzero || point.phase_deg != 0.0;
    }
    QVERIFY(any_nonzero);
    QCOMPARE(prompts.boxes.size(), std::size_t(1));
}

void TestLutGeneration::seeding_failure_still_generates_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("wavelength_nm");
    QTest::newRow("a model the library does not know") << "VXD-NOPE" << 532.0;
    // Germanium passes nothing below 2 um.
    QTest::newRow("wavelength outside the transparency range") << "VXD-GE40" << 532.0;
}

void TestLutGeneration::seeding_failure_still_generates()
{
    QFETCH(QString, model);
    QFETCH(double, wavelength_nm);
    // The table and the tool's spin box use nanometres, the library micrometres: 532 becomes
    // 0.532.
    const QString error = library_error(model, wavelength_nm / 1000.0);
    QVERIFY(!error.isEmpty());

    auto tool = make_tool(connect_sim_system());
    PromptRecorder prompts;
    choose_model(*tool, model);
    tool->spin_wl_nm->setValue(wavelength_nm);
    const qsizetype before = console_messages(tool->console).size();
    tool->btn_generate_download->click();

    const QStringList lines = lines_since(*tool, before);
    // On success the wavelength line comes first, so its absence shows that a failed seeding
    // leaves none of its progress lines behind.
    QVERIFY(with_prefix(lines, QStringLiteral("[AO]")).isEmpty());
    // value() gives an empty string when the line is missing, so the comparison fails with a
    // message instead of reading past the end of the list.
    QCOMPARE(lines.value(0), QStringLiteral("[LUT] Phase seeding failed: %1").arg(error));
    QCOMPARE(lines.value(1),
             QStringLiteral("[LUT] Generated 16 points. start_ampl=60.00% interior, edges=0%."));
    QCOMPARE(tool->lut_points_global.size(), std::size_t(16));
    for (const LUTPoint& p : tool->lut_points_global)
        QCOMPARE(p.phase_deg, 0.0);
    QCOMPARE(prompts.boxes.size(), std::size_t(1));
    QCOMPARE(prompts.boxes[0].title, QStringLiteral("LUT"));
}

void TestLutGeneration::generating_again_discards_edits()
{
    auto tool = make_tool(connect_sim_system());
    PromptRecorder prompts;
    tool->btn_generate_download->click();
    // Stands in for an operator's edit. The second click must replace the whole list, so nothing
    // of this 12 % may survive.
    tool->lut_points_global[3].ampl_pct = 12.0;
    tool->spin_points->setValue(8);
    // The minimum is set above the maximum on purpose. The ends are not swapped, and the new
    // points run down from 140 to 100.
    tool->spin_fmin->setValue(140.0);
    tool->spin_fmax->setValue(100.0);
    tool->btn_generate_download->click();
    const LUTPoints& p = tool->lut_points_global;
    QCOMPARE(p.size(), std::size_t(8));
    QCOMPARE(p.front().f_mhz, 140.0);
    QCOMPARE(p.back().f_mhz, 100.0);
    // Index 3 is an interior point in the list of 8 as well, so it must be back at the start
    // amplitude and not at the 0 of an edge.
    QCOMPARE(p[3].ampl_pct, 60.0);
    QCOMPARE(prompts.boxes.size(), std::size_t(2));
}

// The tests build real widgets, so they need the QApplication that this main function creates. The
// class is declared in a source file, which is why the moc output is included after it.
QTEST_MAIN(TestLutGeneration)
#include "test_lut_generation.moc"
