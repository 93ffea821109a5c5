// Console number notation: fixed decimals, True/False, shortest round-trip reals, tuples and lists.
#include "common/format.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// "299792.458" has 9, "1.5e-07" has 2, "100.0" has 1.
int significant_digits(QString text)
{
    // The exponent goes first, since its digits say nothing about precision: "1.5e-07" leaves
    // "1.5", then "15", which counts as 2.
    text = text.section(QLatin1Char('e'), 0, 0);
    text.remove(QLatin1Char('-'));
    text.remove(QLatin1Char('.'));
    // The point is already gone here, so zeros on both sides of it go in one pass: "0.0001" became
    // "00001" and leaves "1".
    while (text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    // Zeros before the point go as well as those after it: "100.0" became "1000" and leaves "1". A
    // text of zeros alone ends up empty and counts as 0.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return int(text.size());
}

} // namespace

// Qt Test pairs each test with the slot of the same name ending in _data and runs it once per row.
// The column names and types there must match the QFETCH lines of the test, or the run aborts.
class TestFormat : public QObject {
    Q_OBJECT

private slots:
    void fixedDecimals_data();
    void fixedDecimals();
    void shortestReal_data();
    void shortestReal();
    void shortestRealReadsBack_data();
    void shortestRealReadsBack();
    void truthValues();
    void tuplesAndLists_data();
    void tuplesAndLists();
    void percentages_data();
    void percentages();
    void unknownFractionIsADash();
    void timeLeft_data();
    void timeLeft();
};

void TestFormat::fixedDecimals_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");

    QTest::newRow("pads with zeros") << 50.0 << 2 << "50.00";
    QTest::newRow("six decimals") << 100.0 << 6 << "100.000000";
    QTest::newRow("rounds up") << 123.456 << 1 << "123.5";
    QTest::newRow("no decimals, no point") << 42.4 << 0 << "42";
    // Exact binary halves round to even; 1.005 is really 1.00499... below the half.
    QTest::newRow("half to even, down") << 0.5 << 0 << "0";
    QTest::newRow("half to even, up") << 1.5 << 0 << "2";
    QTest::newRow("2.5 to even") << 2.5 << 0 << "2";
    QTest::newRow("0.125 to even") << 0.125 << 2 << "0.12";
    // The tie lies between 0.37 and 0.38, and the even last digit wins. With the 0.125 row this
    // shows that ties go both ways.
    QTest::newRow("0.375 to even") << 0.375 << 2 << "0.38";
    QTest::newRow("-1.25 to even") << -1.25 << 1 << "-1.2";
    QTest::newRow("binary below half") << 1.005 << 2 << "1.00";
    // The digits round away to zero but the sign stays, as printf does it.
    QTest::newRow("small negative keeps sign") << -0.001 << 2 << "-0.00";
    // 1e20 is exactly representable as a double, so every digit printed is a true one.
    QTest::newRow("large, no exponent") << 1e20 << 1 << "100000000000000000000.0";
}

void TestFormat::fixedDecimals()
{
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(notation::fixed(x, decimals), text);
}

void TestFormat::shortestReal_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole keeps .0") << 1.0 << "1.0";
    QTest::newRow("hundred") << 100.0 << "100.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    // -0.0 == 0.0 holds for doubles, so only the text can tell the two apart.
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("tenth") << 0.1 << "0.1";
    QTest::newRow("negative") << -2.5 << "-2.5";
    // The sum is a neighbour of the double nearest 0.3, so "0.3" would read back as another value
    // and 17 digits are needed.
    QTest::newRow("sum with its binary error") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("third") << 1.0 / 3.0 << "0.3333333333333333";
    QTest::newRow("root two") << std::sqrt(2.0) << "1.4142135623730951";
    QTest::newRow("plain decimals") << 123456.789 << "123456.789";
    // This row and the next pin the lower switch of notation: 1e-4 is still written out, 1e-05 is
    // not.
    QTest::newRow("smallest fixed") << 0.0001 << "0.0001";
    QTest::newRow("below 1e-4 goes scientific") << 1e-05 << "1e-05";
    QTest::newRow("negative scientific") << -1e-05 << "-1e-05";
    QTest::newRow("scientific mantissa") << 1.5e-07 << "1.5e-07";
    // Sixteen digits before the point, still below 2^53 and therefore exact. The next row pins the
    // upper switch, at 1e16.
    QTest::newRow("largest fixed") << 1234567890123456.0 << "1234567890123456.0";
    QTest::newRow("1e16 goes scientific") << 1e16 << "1e+16";
    // The literal has 20 digits, but 17 are enough to identify any double, so the rest is dropped.
    QTest::newRow("long mantissa") << 12345678901234567890.0 << "1.2345678901234567e+19";
    QTest::newRow("three-digit exponent") << 1e100 << "1e+100";
    QTest::newRow("largest double") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
    // Neighbouring doubles are so far apart here that a single digit identifies the value.
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << "5e-324";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-inf";
    // NaN compares unequal even to itself, so the expected value has to be text.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "nan";
}

void TestFormat::shortestReal()
{
    QFETCH(double, x);
    QFETCH(QString, text);
    QCOMPARE(notation::real(x), text);
}

void TestFormat::shortestRealReadsBack_data()
{
    QTest::addColumn<double>("x");
    // The values cover both notations, a negative number and a fraction next to a large whole
    // part. Each row is named by its 17-digit form, which keeps the names distinct.
    for (const double x :
         {0.1, 2.0 / 3.0, 1e-300, 6.02214076e23, 299792.458, -0.7853981633974483, 1e15 + 0.5})
        QTest::newRow(qPrintable(QString::number(x, 'g', 17))) << x;
}

void TestFormat::shortestRealReadsBack()
{
    QFETCH(double, x);
    const QString text = notation::real(x);
    bool ok = false;
    QCOMPARE(text.toDouble(&ok), x);
    QVERIFY(ok);
    // Shortest: with one significant digit fewer it no longer reads back.
    const int digits = significant_digits(text);
    // 299792.458 has 9 digits; with 8 it becomes 299792.46, another double. A one-digit text such
    // as "0.1" is skipped because it has no digit to give up.
    if (digits > 1)
        QVERIFY(QString::number(x, 'g', digits - 1).toDouble() != x);
}

void TestFormat::truthValues()
{
    QCOMPARE(notation::boolean(true), QStringLiteral("True"));
    QCOMPARE(notation::boolean(false), QStringLiteral("False"));
}

void TestFormat::tuplesAndLists_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("tuple");
    QTest::addColumn<QString>("list");

    QTest::newRow("empty") << QStringList{} << "()"
                           << "[]";
    // Without the comma "(5)" would read as a number in brackets; a list has no such ambiguity.
    QTest::newRow("one item keeps its comma") << QStringList{"5"} << "(5,)"
                                              << "[5]";
    QTest::newRow("two") << QStringList{"5", "7"} << "(5, 7)"
                         << "[5, 7]";
    // Items arrive as finished text and are joined as they stand, so x gets no quotes.
    QTest::newRow("three") << QStringList{"1.0", "True", "x"} << "(1.0, True, x)"
                           << "[1.0, True, x]";
}

void TestFormat::tuplesAndLists()
{
    QFETCH(QStringList, items);
    QFETCH(QString, tuple);
    QFETCH(QString, list);
    QCOMPARE(notation::tuple(items), tuple);
    QCOMPARE(notation::list(items), list);
}

// The percent text every panel, console line and `aoc` output shares: a fixed number of
// decimals rounded as printf rounds, then a space and the sign.
void TestFormat::percentages_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");

    QTest::newRow("two decimals") << 60.0 << 2 << "60.00 %";
    QTest::newRow("one decimal") << 50.0 << 1 << "50.0 %";
    QTest::newRow("whole") << 30.0 << 0 << "30 %";
    QTest::newRow("half to even") << 0.125 << 2 << "0.12 %";
    QTest::newRow("negative") << -100.0 << 2 << "-100.00 %";
}

void TestFormat::percentages()
{
    QFETCH(double, percent);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(notation::percent(percent, decimals), text);
    // Only rows with two decimals can be compared with the calls below, which pass no decimals and
    // so rely on the default. The fraction calls take a share of 1: 60.0 goes in as 0.6 and must
    // give "60.00 %". The 0.125 row goes in as 0.00125 and must still come out as "0.12 %", so
    // scaling may not push it above the half.
    if (decimals == 2) {
        QCOMPARE(notation::percent(percent), text);
        QCOMPARE(notation::fraction_percent(percent / 100.0), text);
        QCOMPARE(notation::fraction_percent(std::optional<double>(percent / 100.0)), text);
    }
}

void TestFormat::unknownFractionIsADash()
{
    // An empty optional gives the dash alone, without a percent sign, so it can't be mistaken for
    // 0.00 %.
    QCOMPARE(notation::fraction_percent(std::optional<double>()), QStringLiteral("-"));
    QCOMPARE(notation::fraction_percent(0.0123), QStringLiteral("1.23 %"));
}

void TestFormat::timeLeft_data()
{
    // The optional keeps "not known" apart from 0 seconds, which has its own text.
    QTest::addColumn<std::optional<double>>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("not known") << std::optional<double>() << "--:--";
    QTest::newRow("not a number") << std::optional(std::nan("")) << "--:--";
    QTest::newRow("infinite") << std::optional(std::numeric_limits<double>::infinity()) << "--:--";
    QTest::newRow("seconds padded") << std::optional(65.0) << "1:05";
    // Part of a second counts as a whole one: 57.2 shows as 58. With the next row, 0:00 appears
    // only once no time is left.
    QTest::newRow("rounded up") << std::optional(57.2) << "0:58";
    QTest::newRow("last fraction") << std::optional(0.001) << "0:01";
    QTest::newRow("the end") << std::optional(0.0) << "0:00";
    // An overrun estimate stays at zero and shows no minus sign.
    QTest::newRow("past the end") << std::optional(-3.0) << "0:00";
    // 4500 / 60 = 75: minutes run on past 59 and no hours field appears.
    QTest::newRow("an hour and more") << std::optional(4500.0) << "75:00";
}

void TestFormat::timeLeft()
{
    QFETCH(std::optional<double>, seconds);
    QFETCH(QString, text);
    QCOMPARE(notation::time_left(seconds), text);
}

// No application object is created, as the notation functions are tested without an event loop.
QTEST_APPLESS_MAIN(TestFormat)
#include "test_format.moc"
