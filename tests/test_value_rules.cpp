// Value rules of point edits, the point sliders' scale, the cell number parser and the wheel steps.
#include "tuning/cell_number.h"
#include "tuning/point_edit.h"
#include "tuning/value_rules.h"
#include "tuning/wheel_fine_adjust.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The rule as operators know it: whole turns off while above 180, then on while below -180.
// Exact for the magnitudes fed to it here (360 is a multiple of every ulp below 2^55).
double wrap_by_turns(double v)
{
    // The comparison is strict, so 180 itself stays: 540 becomes 180 and stops, while 900.5 goes
    // through 540.5 and 180.5 to -179.5. Only moderate values may be passed in, because at 1e300
    // subtracting 360 changes nothing and the loop would not end.
    while (v > 180.0)
        v -= 360.0;
    while (v < -180.0)
        v += 360.0;
    return v;
}

} // namespace

// QTest runs each _data slot before the slot of the same name and then calls that slot once for
// each row. QFETCH finds a column by its name, so the names in both must match.
class TestValueRules : public QObject {
    Q_OBJECT

private slots:
    void wrap_phase_data();
    void wrap_phase();
    void wrap_phase_agrees_with_whole_turns();
    void wrap_phase_ends_for_every_finite_value_data();
    void wrap_phase_ends_for_every_finite_value();
    void floor_and_clamp_data();
    void floor_and_clamp();
    void slider_scale_data();
    void slider_scale();
    void slider_round_trip_keeps_hundredths();
    void parse_cell_number_data();
    void parse_cell_number();
    void store_in_column_data();
    void store_in_column();
    void wheel_step_data();
    void wheel_step();
};

// Both ends of the range are kept as they are, so 180 and -180 remain distinct although they mean
// the same angle: 540 gives 180 and -540 gives -180.
void TestValueRules::wrap_phase_data()
{
    QTest::addColumn<double>("typed");
    QTest::addColumn<double>("wrapped");
    QTest::newRow("540 -> 180") << 540.0 << 180.0;
    QTest::newRow("-540 -> -180") << -540.0 << -180.0;
    QTest::newRow("181 -> -179") << 181.0 << -179.0;
    QTest::newRow("-181 -> 179") << -181.0 << 179.0;
    QTest::newRow("-190 -> 170") << -190.0 << 170.0;
    QTest::newRow("180 stays") << 180.0 << 180.0;
    QTest::newRow("-180 stays") << -180.0 << -180.0;
    QTest::newRow("inside") << 12.3456 << 12.3456;
    QTest::newRow("720 -> 0") << 720.0 << 0.0;
    QTest::newRow("-200 -> 160") << -200.0 << 160.0;
    QTest::newRow("900.5 -> -179.5") << 900.5 << -179.5;
}

void TestValueRules::wrap_phase()
{
    QFETCH(double, typed);
    QFETCH(double, wrapped);
    QCOMPARE(tuning::wrap_phase(typed), wrapped);
}

void TestValueRules::wrap_phase_agrees_with_whole_turns()
{
    // The fixed seed makes a failure repeatable. Values stay within a million either way, at most
    // about 2778 turns, which keeps the reference loop short.
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        // Whole degrees, hundredths and arbitrary reals, up to a few thousand turns either way.
        const double raw = (rng.generateDouble() * 2.0 - 1.0) * 1.0e6;
        const double v = i % 3 == 0 ? std::round(raw) : i % 3 == 1 ? std::round(raw * 100.0) / 100.0 : raw;
        const double expected = wrap_by_turns(v);
        const double got = tuning::wrap_phase(v);
        // Compared with != because QCOMPARE accepts a small relative difference between doubles,
        // while here both ways must give the same number.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("wrap_phase(%1) = %2, whole turns give %3")
                                 .arg(v, 0, 'g', 17)
                                 .arg(got, 0, 'g', 17)
                                 .arg(expected, 0, 'g', 17)));
    }
}

// Here the reference loop cannot serve, since near 1e300 one turn is far smaller than the gap
// between neighbouring doubles. The test checks properties of the result instead of a listed
// value.
void TestValueRules::wrap_phase_ends_for_every_finite_value_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("1e300") << 1e300;
    QTest::newRow("-1e300") << -1e300;
    QTest::newRow("max") << std::numeric_limits<double>::max();
    QTest::newRow("lowest") << std::numeric_limits<double>::lowest();
    QTest::newRow("2^60 + turn") << std::ldexp(1.0, 60) + 360.0;
    QTest::newRow("-360 is +0") << -360.0;
}

void TestValueRules::wrap_phase_ends_for_every_finite_value()
{
    QFETCH(double, value);
    const double w = tuning::wrap_phase(value);
    QVERIFY(w >= -180.0 && w <= 180.0);
    // A whole number of turns away from the value: the remainders agree exactly.
    const auto turn_remainder = [](double x) {
        // fmod is exact for any finite value and takes the sign of its first argument, so negative
        // remainders are moved up by a turn. That makes -180 and 180 compare equal, as both give
        // 180.
        const double r = std::fmod(x, 360.0);
        return r < 0.0 ? r + 360.0 : r;
    };
    QCOMPARE(turn_remainder(w), turn_remainder(value));
    // A set sign bit is allowed only on a value truly below zero. -360 is the case that matters,
    // as fmod(-360, 360) is -0.0.
    QVERIFY(!std::signbit(w) || w < 0.0); // no "-0.00" in a cell
}

// One input feeds both rules. Frequency has only a lower limit, so 150 and 1e12 pass unchanged,
// while amplitude is held between 0 and 100.
void TestValueRules::floor_and_clamp_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("amplitude");
    QTest::newRow("negative") << -3.0 << 0.0 << 0.0;
    QTest::newRow("zero") << 0.0 << 0.0 << 0.0;
    QTest::newRow("inside") << 42.5 << 42.5 << 42.5;
    QTest::newRow("above 100") << 150.0 << 150.0 << 100.0;
    QTest::newRow("huge") << 1e12 << 1e12 << 100.0;
}

void TestValueRules::floor_and_clamp()
{
    QFETCH(double, value);
    QFETCH(double, frequency);
    QFETCH(double, amplitude);
    QCOMPARE(tuning::floor_frequency(value), frequency);
    QCOMPARE(tuning::clamp_amplitude(value), amplitude);
}

// The slider counts hundredths and rounds ties to even: 0.125 gives 12.5 and then 12, 0.375 gives
// 37.5 and then 38. Both inputs are exact in binary, so these are real ties.
void TestValueRules::slider_scale_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("slider");
    QTest::newRow("0.125 ties to 12") << 0.125 << 0 << 10000 << 12;
    QTest::newRow("0.375 ties to 38") << 0.375 << 0 << 10000 << 38;
    QTest::newRow("-0.125 ties to -12") << -0.125 << -18000 << 18000 << -12;
    QTest::newRow("12.3456 -> 1235") << 12.3456 << -18000 << 18000 << 1235;
    QTest::newRow("60") << 60.0 << 0 << 10000 << 6000;
    QTest::newRow("-200 held at -18000") << -200.0 << -18000 << 18000 << -18000;
    // The limit has to be applied while the value is still a double, because converting 1e300 to
    // int is undefined.
    QTest::newRow("1e300 held at top") << 1e300 << -18000 << 18000 << 18000;
    QTest::newRow("-1e300 held at bottom") << -1e300 << 0 << 10000 << 0;
}

void TestValueRules::slider_scale()
{
    QFETCH(double, value);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, slider);
    QCOMPARE(tuning::to_slider(value, minimum, maximum), slider);
}

void TestValueRules::slider_round_trip_keeps_hundredths()
{
    // Goes through all 36001 positions. Rounding matters here: 29 becomes 0.29, and 0.29 * 100 is
    // slightly below 29 in binary, so cutting off the fraction would give 28.
    for (int v = -18000; v <= 18000; ++v)
        if (tuning::to_slider(tuning::from_slider(v), -18000, 18000) != v)
            QFAIL(qPrintable(QStringLiteral("slider %1 does not come back").arg(v)));
    QCOMPARE(tuning::from_slider(1235), 12.35);
}

// In rejected rows the value only fills the column and is not compared.
void TestValueRules::parse_cell_number_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");
    QTest::newRow("540") << "540" << true << 540.0;
    QTest::newRow("-190") << "-190" << true << -190.0;
    QTest::newRow("12.3456") << "12.3456" << true << 12.3456;
    QTest::newRow("blanks around") << " 42 " << true << 42.0;
    QTest::newRow("tab and newline") << "\t7.5\n" << true << 7.5;
    QTest::newRow("plus sign") << "+5" << true << 5.0;
    QTest::newRow("trailing point") << "5." << true << 5.0;
    QTest::newRow("leading point") << "-.5" << true << -0.5;
    QTest::newRow("exponent") << "1.5e2" << true << 150.0;
    QTest::newRow("signed exponent") << "25E-1" << true << 2.5;
    // A number too small for a double is accepted as 0, whereas one too large, 1e999 below, is
    // refused because it has no finite value to store.
    QTest::newRow("too small reads 0") << "1e-400" << true << 0.0;
    QTest::newRow("abc") << "abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks only") << "   " << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("-infinity") << "-infinity" << false << 0.0;
    QTest::newRow("too large") << "1e999" << false << 0.0;
    QTest::newRow("comma decimal") << "1,5" << false << 0.0;
    QTest::newRow("hex") << "0x10" << false << 0.0;
    QTest::newRow("inner blank") << "4 2" << false << 0.0;
    QTest::newRow("point alone") << "." << false << 0.0;
    QTest::newRow("bare exponent") << "e5" << false << 0.0;
    QTest::newRow("unit") << "60 %" << false << 0.0;
    QTest::newRow("other script digits") << QString::fromUtf8("\u0664\u0662") << false << 0.0;
}

void TestValueRules::parse_cell_number()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, value);
    const std::optional<double> parsed = tuning::parse_cell_number(text);
    QCOMPARE(parsed.has_value(), accepted);
    // Reading the optional is valid only when a number was accepted; the check above has already
    // ended the test if the two disagree.
    if (accepted)
        QCOMPARE(*parsed, value);
}

// The casts match the type declared for the column, which QTest checks as a row is filled. The
// last column holds the cell text, with six decimals for frequency and two for the others.
void TestValueRules::store_in_column_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("cell");
    QTest::newRow("frequency -3") << int(tuning::kColumnFrequency) << -3.0 << 0.0 << "0.000000";
    // Only the text is shortened: the point keeps 123.4567891 while the cell shows 123.456789.
    QTest::newRow("frequency 123.4567891")
        << int(tuning::kColumnFrequency) << 123.4567891 << 123.4567891 << "123.456789";
    QTest::newRow("amplitude 150") << int(tuning::kColumnAmplitude) << 150.0 << 100.0 << "100.00";
    QTest::newRow("amplitude -5") << int(tuning::kColumnAmplitude) << -5.0 << 0.0 << "0.00";
    QTest::newRow("phase 540") << int(tuning::kColumnPhase) << 540.0 << 180.0 << "180.00";
    QTest::newRow("phase -190") << int(tuning::kColumnPhase) << -190.0 << 170.0 << "170.00";
}

void TestValueRules::store_in_column()
{
    QFETCH(int, column);
    QFETCH(double, value);
    QFETCH(double, stored);
    QFETCH(QString, cell);
    LUTPoint p{100.0, 60.0, 10.0};
    const LUTPoint before = p;
    QCOMPARE(tuning::store_in_column(p, column, value), stored);
    // The text is made from the point after the store, so it shows the corrected value, such as
    // 180.00 for a typed 540.
    QCOMPARE(tuning::cell_text(p, column), cell);
    // Only the column's own field changes.
    QCOMPARE(p.f_mhz, column == tuning::kColumnFrequency ? stored : before.f_mhz);
    QCOMPARE(p.ampl_pct, column == tuning::kColumnAmplitude ? stored : before.ampl_pct);
    QCOMPARE(p.phase_deg, column == tuning::kColumnPhase ? stored : before.phase_deg);
}

void TestValueRules::wheel_step_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("step");
    // Plain ints let the flags be combined with | and still fit the int column; the test turns
    // them back into Qt::KeyboardModifiers.
    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    const int control = Qt::ControlModifier;
    QTest::newRow("notch up") << 120 << none << 10;
    QTest::newRow("notch down") << -120 << none << -10;
    // Only the sign of the delta counts, so 15, 120 and 960 each give one step of 10. A delta of 0
    // has no direction and gives 0, even with Shift held.
    QTest::newRow("small delta counts as a notch") << 15 << none << 10;
    QTest::newRow("large delta counts as a notch") << 960 << none << 10;
    QTest::newRow("shift up") << 120 << shift << 500;
    QTest::newRow("shift down") << -120 << shift << -500;
    QTest::newRow("control up") << 120 << control << 1;
    QTest::newRow("control down") << -120 << control << -1;
    QTest::newRow("control wins over shift") << 120 << (shift | control) << 1;
    QTest::newRow("delta 0") << 0 << none << 0;
    QTest::newRow("delta 0 with shift") << 0 << shift << 0;
}

void TestValueRules::wheel_step()
{
    QFETCH(int, delta);
    QFETCH(int, modifiers);
    QFETCH(int, step);
    QCOMPARE(tuning::wheel_step(delta, Qt::KeyboardModifiers(modifiers), 10, 100), step);
}

// No application object is created, as these tests call plain functions that need no event loop.
QTEST_APPLESS_MAIN(TestValueRules)
#include "test_value_rules.moc"
