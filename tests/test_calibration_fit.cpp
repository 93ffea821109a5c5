// The saturation fit against SciPy's curve_fit on committed cases
// (calibration/refs/make_fit_refs.py), the readings it refuses to fit, the
// ramp's peak rule, the reasons a ramp is not fitted, the flattening
// arithmetic and the sweep CSV.
#include "calibration/flatten.h"
#include "calibration/saturation_fit.h"
#include "calibration/sweep_csv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <numbers>
#include <random>

using cal::Reading;
using cal::SaturationFit;

// Lets cal::Sweep serve as a test table column, as csv_unwritable_data uses it. The macro has to
// stay at global scope, outside the namespaces.
Q_DECLARE_METATYPE(cal::Sweep)

namespace {

// One reference case: a[i] and p[i] are the amplitude and power of one reading, so both vectors
// grow together. The parameters stay at 0.0 when their line is missing from the file, which
// bend_fit_matches_scipy checks for.
struct RefCase {
    QString name;
    std::vector<double> a, p;
    double g = 0.0, a0 = 0.0;
    double relative_g = 0.0, relative_a0 = 0.0; // the fit with noise relative to each reading
};

// Parses the reference file line by line: "case" opens a new entry, and "fit", "rfit" and bare
// pairs of numbers fill the latest one. A case line therefore has to come before its data, since
// the others write to cases.back().
std::vector<RefCase> read_refs()
{
    // CAL_REFS_DIR has to be a string literal supplied by the build, as it is joined to the file
    // name at compile time.
    QFile f(QStringLiteral(CAL_REFS_DIR "/saturation_fits.txt"));
    // An unreadable file gives an empty list. The callers compare the number of cases with 15, so
    // this fails there instead of passing with nothing tested.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::vector<RefCase> cases;
    while (!f.atEnd()) {
        // simplified() drops the line end and folds runs of blanks, so splitting at single spaces
        // gives clean words. A blank line still gives one empty word, which keeps w[0] valid and
        // matches no branch.
        const QList<QByteArray> w = f.readLine().simplified().split(' ');
        if (w[0] == "case") {
            cases.push_back({QString::fromLatin1(w[1]), {}, {}, 0.0, 0.0, 0.0, 0.0});
        } else if (w[0] == "fit") {
            cases.back().g = w[1].toDouble();
            cases.back().a0 = w[2].toDouble();
        } else if (w[0] == "rfit") {
            cases.back().relative_g = w[1].toDouble();
            cases.back().relative_a0 = w[2].toDouble();
        } else if (!w[0].startsWith('#') && w.size() == 2) {
            cases.back().a.push_back(w[0].toDouble());
            cases.back().p.push_back(w[1].toDouble());
        }
    }
    return cases;
}

// One ramp of the curve, every `step` percent up to `top`, noise relative to g.
std::vector<Reading> ramp(double g, double a0, double step, double top, double noise, std::mt19937& rng)
{
    // The scatter is the same at all amplitudes: noise 0.003 with g 1e-3 gives a standard
    // deviation of 3e-6 W. The generator is passed by reference, so adding or moving a ramp
    // changes the noise of the later ones drawn from it.
    std::normal_distribution<double> n(0.0, noise * g);
    std::vector<Reading> r;
    // Starts at one step, not at zero. The 1e-9 keeps the reading at `top` when the repeated
    // additions end a rounding error above it.
    for (double a = step; a <= top + 1e-9; a += step)
        r.push_back({100.0, a, saturation_power(SaturationFit{g, a0, 0.0}, a) + n(rng), 0.0});
    return r;
}

// Amplitudes from `from` to `to` in steps.
QVector<double> amplitudes(double from, double to, double step)
{
    QVector<double> a;
    // The end is included, with the same allowance for rounding: amplitudes(2, 10, 2) gives the
    // five values 2, 4, 6, 8, 10.
    for (double x = from; x <= to + 1e-9; x += step)
        a << x;
    return a;
}

// Noise-free powers of the saturation curve at the given amplitudes, in the same order. With g
// 1e-3 and A0 60, amplitude 30 gives 0.5e-3, as sin^2(pi/4) = 1/2.
QVector<double> curve(double g, double a0, const QVector<double>& a)
{
    QVector<double> p;
    for (double x : a)
        p << saturation_power(SaturationFit{g, a0, 0.0}, x);
    return p;
}

// Turns the import's outcome into one string, so that a table row can compare it with the expected
// message. Accepted input gives a marker that differs from the messages in the table. Exceptions
// of other types pass through and fail the test.
QString csv_error(const QByteArray& csv)
{
    try {
        cal::sweep_from_csv(csv);
    } catch (const cal::SweepCsvError& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("<accepted>");
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot named x_data fills the table for x,
// which then runs once per row. The random generators have fixed seeds, so a failure can be
// repeated.
class TestCalibrationFit : public QObject {
    Q_OBJECT

private slots:
    // SciPy's unbounded fit places the peak beyond a ramp that noise stopped
    // early; the bounded search refuses those ramps and agrees on the rest.
    void fit_matches_scipy()
    {
        const std::vector<RefCase> cases = read_refs();
        // Pins the number of cases, so that a missing or shortened reference file cannot pass as
        // an empty loop.
        QCOMPARE(cases.size(), std::size_t(15));
        int matched = 0;
        for (const RefCase& c : cases) {
            const cal::FitOutcome outcome = cal::fit_saturation_curve(c.a, c.p);
            // Takes the maximum rather than the last element, so the readings in the file need not
            // be sorted.
            const double top = *std::max_element(c.a.begin(), c.a.end());
            // SciPy's peak lies above the highest reading, so the fit must be refused, and the
            // message must name that reading with two decimals.
            if (c.a0 > top) {
                QCOMPARE(outcome.unfit_reason, QStringLiteral("no peak below %1 %").arg(top, 0, 'f', 2));
                continue;
            }
            // QVERIFY2 leaves the function on failure, so the lines below dereference the fit only
            // when there is one.
            QVERIFY2(outcome.fit, qPrintable(c.name + QStringLiteral(": ") + outcome.unfit_reason));
            QVERIFY2(std::fabs(outcome.fit->g_w - c.g) <= 1e-7 * c.g, qPrintable(c.name));
            QVERIFY2(std::fabs(outcome.fit->a0_pct - c.a0) <= 1e-7 * c.a0, qPrintable(c.name));
            ++matched;
        }
        // With 15 cases this leaves exactly three refusals, so a change in the references cannot
        // quietly move more cases into the skipped branch.
        QCOMPARE(matched, 12);
    }

    // The fit for readings below the peak searches A0 above the highest
    // amplitude too: it finds SciPy's unbounded minimum on every case whose
    // readings reach 80 % of it, those that stop short of the peak included,
    // and refuses the one that stops at half of it; weighted for noise
    // relative to each reading, it finds SciPy's fit with sigma = P.
    void bend_fit_matches_scipy_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::newRow("absolute noise") << false;
        QTest::newRow("relative noise") << true;
    }
    void bend_fit_matches_scipy()
    {
        QFETCH(bool, relative);
        const std::vector<RefCase> cases = read_refs();
        QCOMPARE(cases.size(), std::size_t(15));
        int matched = 0;
        for (const RefCase& c : cases) {
            const cal::FitOutcome outcome = cal::fit_saturation_bend(
                c.a, c.p, relative ? cal::NoiseModel::Relative : cal::NoiseModel::Absolute);
            const double g = relative ? c.relative_g : c.g, a0 = relative ? c.relative_a0 : c.a0;
            // Catches a case without its "fit" or "rfit" line: the zeros left by default would
            // make the tolerances below zero too.
            QVERIFY(g > 0.0 && a0 > 0.0);
            const double top = *std::max_element(c.a.begin(), c.a.end());
            // Refusal is expected only below 80 % of SciPy's A0. For an A0 of 60 the readings
            // would have to end under 48 for this branch.
            if (top < 0.8 * a0) {
                QCOMPARE(outcome.unfit_reason, QStringLiteral("no peak below %1 %").arg(top, 0, 'f', 2));
                continue;
            }
            QVERIFY2(outcome.fit, qPrintable(c.name + QStringLiteral(": ") + outcome.unfit_reason));
            QVERIFY2(std::fabs(outcome.fit->g_w - g) <= 1e-7 * g, qPrintable(c.name));
            QVERIFY2(std::fabs(outcome.fit->a0_pct - a0) <= 1e-7 * a0, qPrintable(c.name));
            ++matched;
        }
        // One refusal out of 15, under both noise models.
        QCOMPARE(matched, 14);
    }

    // The error the fit's covariance gives for the power at an amplitude
    // against the spread of fits to seeded noisy readings of one curve.
    void power_spread_matches_the_fits_spread()
    {
        const SaturationFit truth{1e-3, 60.0, 0.0};
        // The readings stop at 57, short of the peak at 60, and two of them are taken at 33, the
        // amplitude whose error is measured.
        const std::vector<double> a{30, 42, 51, 57, 33, 33};
        const double noise = 0.003, at = 33.0;
        std::mt19937 rng(5);
        std::normal_distribution<double> n(0.0, noise);
        std::vector<double> errors;
        for (int k = 0; k < 400; ++k) {
            std::vector<double> p;
            // Noise proportional to the reading, which is what NoiseModel::Relative assumes in the
            // fit below. Additive noise here would not match the prediction.
            for (double x : a)
                p.push_back(saturation_power(truth, x) * (1.0 + n(rng)));
            const cal::FitOutcome fit = cal::fit_saturation_bend(a, p, cal::NoiseModel::Relative);
            QVERIFY2(fit.fit, qPrintable(fit.unfit_reason));
            errors.push_back(saturation_power(*fit.fit, at) / saturation_power(truth, at) - 1.0);
        }
        double ss = 0.0;
        for (double e : errors)
            ss += e * e;
        // Root mean square about zero, not about the mean of the errors, so a systematic offset of
        // the fits counts as well.
        const double measured = std::sqrt(ss / static_cast<double>(errors.size()));
        // The spread is computed for unit relative noise, so it is scaled by the 0.003 used to
        // make the readings.
        const double predicted = cal::power_spread(truth, cal::curve_spread(truth, a), at) * noise;
        // A standard deviation estimated from 400 samples is itself uncertain by about
        // 1/sqrt(800), or 3.5 %, so 15 % leaves room for chance but not for a wrong formula.
        QVERIFY2(std::fabs(measured / predicted - 1.0) < 0.15,
                 qPrintable(QStringLiteral("%1 against %2").arg(measured).arg(predicted)));
        // Readings that cannot tell g from A0 (all at one amplitude) give no spread.
        QVERIFY(!cal::curve_spread(truth, {30, 30, 30}).known);
        QCOMPARE(cal::power_spread(truth, cal::curve_spread(truth, {30, 30, 30}), at), double(INFINITY));
    }

    // One row per way of being refused. The messages are compared in full, so rewording one in the
    // fit means changing it here too.
    void refused_fits_data()
    {
        QTest::addColumn<QVector<double>>("a");
        QTest::addColumn<QVector<double>>("p");
        QTest::addColumn<QString>("reason");
        const QVector<double> to40 = amplitudes(2, 40, 2);
        QTest::newRow("sizes differ") << amplitudes(2, 10, 2) << curve(1e-3, 60, amplitudes(2, 8, 2))
                                      << "5 amplitude(s) for 4 reading(s)";
        QTest::newRow("two readings")
            << QVector<double>{2, 4} << QVector<double>{1e-6, 4e-6} << "too few readings (2)";
        // The curve peaks at 30, well inside the 40 reached, so the one NaN at 8 % is all that
        // stands in the way of a fit.
        QVector<double> with_nan = curve(1e-3, 30, to40);
        with_nan[3] = NAN;
        QTest::newRow("not a number") << to40 << with_nan << "a reading is not a number";
        QTest::newRow("flat: a meter stuck at its top")
            << to40 << QVector<double>(to40.size(), 1e-3) << "flat readings (no rise to a peak)";
        QTest::newRow("falling from the first step")
            << QVector<double>{10, 20, 30, 40, 50} << QVector<double>{1e-3, 0.9e-3, 0.6e-3, 0.3e-3, 0.1e-3}
            << "the readings do not follow a saturation curve";
        // Power proportional to amplitude, 0.2 to 0.6 mW, with no sign of a peak in the range.
        QTest::newRow("linear: still rising at the top") << amplitudes(20, 60, 2) << [] {
            QVector<double> p;
            for (double a : amplitudes(20, 60, 2))
                p << 1e-5 * a;
            return p;
        }() << "no peak below 60.00 %";
        // At 30 % the curve with A0 60 has reached only half its peak power, so the readings end
        // far from the top.
        QTest::newRow("stopped half way up")
            << amplitudes(2, 30, 2) << curve(1e-3, 60, amplitudes(2, 30, 2)) << "no peak below 30.00 %";
        // A peak at 12 % read every 20 % looks like one at 60 %: 0.25, 0.75, 1, 0.75, 0.25.
        QTest::newRow("alias on coarse steps")
            << amplitudes(20, 100, 20) << curve(1e-3, 12, amplitudes(20, 100, 20))
            << "steps too coarse for the peak (2 reading(s) below it)";
        // A curve with A0 = 10 passes through all six readings exactly, being 1 at odd multiples
        // of 10 and 0 at even ones. The best peak thus sits on the first reading, with none below
        // it to support it.
        QTest::newRow("non-convergence: the best peak at the lowest amplitude")
            << amplitudes(10, 60, 10) << QVector<double>{1e-3, 0, 1e-3, 0, 1e-3, 0}
            << "the fit does not converge";
    }
    void refused_fits()
    {
        QFETCH(QVector<double>, a);
        QFETCH(QVector<double>, p);
        QFETCH(QString, reason);
        const cal::FitOutcome outcome = cal::fit_saturation_curve(std::vector<double>(a.begin(), a.end()),
                                                                  std::vector<double>(p.begin(), p.end()));
        QVERIFY(!outcome.fit);
        QCOMPARE(outcome.unfit_reason, reason);
    }

    // The same amplitudes read at the same step resolve a peak a few steps up.
    void coarse_steps_that_resolve_the_peak_are_fitted()
    {
        // Five readings, 10 to 50, lie below the peak at 55, against two in the refused alias row.
        const QVector<double> a = amplitudes(10, 70, 10);
        const cal::FitOutcome outcome =
            cal::fit_saturation_curve(std::vector<double>(a.begin(), a.end()), [&] {
                const QVector<double> p = curve(1.5e-3, 55, a);
                return std::vector<double>(p.begin(), p.end());
            }());
        QVERIFY2(outcome.fit, qPrintable(outcome.unfit_reason));
        // The readings carry no noise, so the parameters must come back almost exactly.
        QVERIFY(std::fabs(outcome.fit->a0_pct - 55.0) < 1e-6);
        QVERIFY(std::fabs(outcome.fit->g_w - 1.5e-3) < 1e-12);
    }

    void readings_up_to_peak_data()
    {
        QTest::addColumn<QVector<double>>("powers"); // at amplitudes 1, 2, 3, ... (given out of order)
        QTest::addColumn<double>("last_step");       // the last amplitude above the one before
        QTest::addColumn<int>("kept");
        QTest::newRow("rising to the end") << QVector<double>{1, 2, 3, 4} << 1.0 << 4;
        // readings_up_to_peak is called with a margin of 0.1. 2.9 is about 3 % under the peak of 3
        // and does not count as a drop, 2.5 is 17 % under and does. It is kept as the first drop
        // and 2.0 is cut, leaving five.
        QTest::newRow("first drop kept, rest cut") << QVector<double>{1, 2, 3, 2.9, 2.5, 2.0} << 1.0 << 5;
        // 2.95 is within the margin, so the ramp goes on to the new highest reading 3.1. The 2.0
        // after it is the first drop and is kept.
        QTest::newRow("small dip inside the margin") << QVector<double>{1, 2, 3, 2.95, 3.1, 2.0} << 1.0 << 6;
        QTest::newRow("flat top") << QVector<double>{1, 3, 3, 3, 3} << 1.0 << 5;
        // 12 % lower, 1 % higher in amplitude: noise of a reading repeated
        // there, as the curve cannot fall so fast; 25 % higher it can.
        QTest::newRow("lower at nearly the same amplitude")
            << QVector<double>{1, 2, 3, 2.64, 2.0} << 0.03 << 5;
        // Here 2.64 is at amplitude 3.75 and counts as the first drop, so 2.0 is cut and four
        // remain. In the row before it is at 3.03 and is passed over, so 2.0 at amplitude 5
        // becomes the first drop and all five stay.
        QTest::newRow("lower far enough above") << QVector<double>{1, 2, 3, 2.64, 2.0} << 0.75 << 4;
    }
    void readings_up_to_peak()
    {
        QFETCH(QVector<double>, powers);
        QFETCH(double, last_step);
        QFETCH(int, kept);
        // Amplitudes 1, 2, 3, ... but the one after the highest reading only last_step above it.
        std::vector<double> ampl;
        // With last_step 1.0 the special case gives the same amplitudes as i + 1.0, so only the
        // last two rows are affected. The readings after the shifted one return to whole numbers,
        // which keeps the amplitudes rising.
        for (int i = 0; i < powers.size(); ++i)
            ampl.push_back(i > 0 && powers[i - 1] == 3 && powers[i] < 3 ? ampl.back() + last_step : i + 1.0);
        std::vector<Reading> r;
        for (int i = powers.size() - 1; i >= 0; --i) // reverse order: the function sorts by amplitude
            r.push_back({100.0, ampl[i], powers[i], 0.0});
        const std::vector<Reading> used = cal::readings_up_to_peak(r, 0.1);
        QCOMPARE(int(used.size()), kept);
        // The kept readings must be the lowest amplitudes in rising order, although they were
        // handed over reversed.
        for (int i = 0; i < kept; ++i)
            QCOMPARE(used[i].ampl_pct, ampl[i]);
    }

    // Checks fit_ramp, which adds its own reasons to those of the fit. The ramps share one
    // generator, so the order of these calls is part of the test data.
    void unfit_ramps()
    {
        std::mt19937 rng(7);
        const cal::FitRules rules;
        const auto reason = [&](const std::vector<Reading>& r) {
            return cal::fit_ramp(r, rules).unfit_reason;
        };
        // The ramp has five readings, 20 to 100 %, but the message counts four: the power has
        // already dropped to 3/4 of the peak at 80 %, and the reading after that first drop is
        // left out.
        QCOMPARE(reason(ramp(1e-3, 60, 20, 100, 0.003, rng)), QStringLiteral("too few readings (4)"));
        // The peak is 1e-12 W, so the shape is a perfect curve and only the level is the reason
        // for refusal.
        QCOMPARE(reason(ramp(1e-12, 60, 2, 100, 0.0, rng)), QStringLiteral("no light"));
        // Background light alone: the ramp levelled off after four readings.
        const std::vector<Reading> background{
            {100, 2, 1e-5, 0}, {100, 4, 1e-5, 0}, {100, 6, 1e-5, 0}, {100, 8, 1e-5, 0}};
        // Four readings were too few for the coarse ramp above, yet here the flat readings have to
        // be the reason reported.
        QCOMPARE(reason(background), QStringLiteral("flat readings (no rise to a peak)"));
        QCOMPARE(reason(ramp(1e-3, 90, 2, 60, 0.003, rng)), QStringLiteral("no peak below 60.00 %"));
        // A line through the origin has no curve to it.
        std::vector<Reading> line;
        for (int a = 2; a <= 60; a += 2)
            line.push_back({100.0, double(a), 1e-5 * a, 0.0});
        // Only the start of the message is compared, as the residual's value follows in it.
        QVERIFY2(reason(line).startsWith(u"poor fit (residual "), qPrintable(reason(line)));
        // A meter past its range: the rise, then its top again and again.
        std::mt19937 clip_rng(8);
        // Without the limit this ramp would reach about 0.75 mW at 40 %. Limited to 0.5 mW it
        // stays at that value from 32 % on. Its own generator keeps the noise independent of the
        // ramps above.
        std::vector<Reading> clipped = ramp(1e-3, 60, 2, 40, 0.003, clip_rng);
        for (Reading& r : clipped)
            r.power_w = std::min(r.power_w, 0.5e-3);
        QCOMPARE(reason(clipped), QStringLiteral("readings stuck at 500 \u00b5W: the meter's range clips"));
        // A meter of few digits shows its top three times at a real peak (0.99, 1.00, 1.00, 1.00,
        // 0.99 mW): the readings below it lead to that peak, not past it.
        std::vector<Reading> coarse_digits = ramp(1e-3, 60, 2, 64, 0.0, rng);
        // Rounds to steps of 10 µW: at 58 % the curve gives 0.9973 mW, which becomes 1.00 mW, the
        // same as at the peak.
        for (Reading& r : coarse_digits)
            r.power_w = std::round(r.power_w * 1e5) / 1e5;
        const cal::FitOutcome rounded = cal::fit_ramp(coarse_digits, rules);
        QVERIFY2(rounded.fit, qPrintable(rounded.unfit_reason));
        QVERIFY(std::fabs(rounded.fit->a0_pct - 60.0) < 0.5);
        // A spike, no sine: dark up to 28 %, the peak at 30 and 32 %, half of it at 34 %.
        std::vector<Reading> step;
        for (int a = 2; a <= 34; a += 2)
            step.push_back({100.0, double(a), a < 30 ? 0.0 : a < 34 ? 1e-3 : 0.5e-3, 0.0});
        QCOMPARE(reason(step), QStringLiteral("the readings do not follow a saturation curve"));
        // The margin of 0.02 is well above the noise of 0.003, so scatter near the flat top does
        // not end the ramp early.
        const cal::FitOutcome good =
            cal::fit_ramp(cal::readings_up_to_peak(ramp(1e-3, 60, 2, 100, 0.003, rng), 0.02), rules);
        QVERIFY2(good.fit, qPrintable(good.unfit_reason));
        QVERIFY(std::fabs(good.fit->a0_pct - 60.0) < 0.5);
        // The residual may be up to twice the noise that was put in.
        QVERIFY(good.fit->residual < 0.006);
    }

    void flatten_arithmetic()
    {
        std::mt19937 rng(11);
        // The fraction stays below 1, so the target is under the peak power and has an amplitude
        // on the rising side of the curve.
        std::uniform_real_distribution<double> g(1e-4, 1e-2), a0(30, 95), frac(0.0, 0.999);
        for (int i = 0; i < 200; ++i) {
            const SaturationFit fit{g(rng), a0(rng), 0.0};
            const double target = frac(rng) * fit.g_w;
            const double a = cal::amplitude_for_power(fit, target);
            QVERIFY(a >= 0.0 && a <= fit.a0_pct);
            // The error is measured against g, not against the target, which can be close to zero.
            QVERIFY(std::fabs(cal::saturation_power(fit, a) - target) <= 1e-12 * fit.g_w);
            // A reading 3 % low at that amplitude moves the curve there.
            const SaturationFit moved = cal::through_reading(fit, a, 0.97 * target);
            QCOMPARE(moved.a0_pct, fit.a0_pct);
            // At amplitude zero the curve is zero whatever g is, so no reading there can move it.
            if (a > 0.0)
                QVERIFY(std::fabs(cal::saturation_power(moved, a) - 0.97 * target) <= 1e-12 * fit.g_w);
        }
        const SaturationFit fit{2e-3, 70.0, 0.0};
        QCOMPARE(cal::amplitude_for_power(fit, 2e-3), 70.0);
        // A target at or above the peak power gives the peak amplitude: 5 mW asked of a 2 mW curve
        // still returns 70.
        QCOMPARE(cal::amplitude_for_power(fit, 5e-3), 70.0);
        QCOMPARE(cal::amplitude_for_power(fit, 1e-3), 35.0); // sin^2(pi/4) = 1/2

        const std::vector<std::optional<SaturationFit>> fits{SaturationFit{3e-3, 50, 0}, std::nullopt,
                                                             SaturationFit{2e-3, 60, 0}};
        // The weakest peak sets the common target, and the missing fit is skipped: 0.9 times 2 mW,
        // not 3 mW, gives 1.8 mW.
        QCOMPARE(*cal::flatten_target(fits, 0.9), 0.9 * 2e-3);
        // With no fit at all there is no target, rather than a target of zero.
        QVERIFY(!cal::flatten_target({std::nullopt}, 0.9));
        // The range 3 - 1 = 2 over the central value 2 gives 1.0; a single value has no range and
        // gives 0.
        QCOMPARE(cal::flatness({1.0, 2.0, 3.0}), 1.0);
        QCOMPARE(cal::flatness({5.0}), 0.0);
        // The distances from 1.0 are 0.01, 0.02 and 0, and the largest counts whichever side it is
        // on.
        QCOMPARE(cal::worst_deviation({0.99, 1.02, 1.0}, 1.0), 0.02);
    }

    void csv_round_trip()
    {
        std::mt19937 rng(3);
        // The power range starts slightly below zero, so negative readings have to survive the
        // trip too. Random values use the full precision of a double, which a writer with too few
        // digits would lose.
        std::uniform_real_distribution<double> f(1, 500), a(0, 100), p(-1e-6, 1e-2), t(0, 100);
        cal::Sweep sweep;
        for (int i = 0; i < 500; ++i)
            sweep.push_back({f(rng), a(rng), p(rng), t(rng)});
        sweep.push_back({100.0, 0.0, 0.0, 0.0});
        QCOMPARE(cal::sweep_from_csv(cal::sweep_to_csv(sweep)), sweep);
        // A run's comment goes first, and the import skips it.
        const QByteArray commented =
            cal::sweep_to_csv(sweep, QStringLiteral("16 point(s): 98 meter reading(s)\nin 5.3 s"));
        // Both lines of the comment need their own "# ", or the import would take the second for a
        // reading.
        QVERIFY(commented.startsWith("# 16 point(s): 98 meter reading(s)\n# in 5.3 s\nfrequency_mhz,"));
        QCOMPARE(cal::sweep_from_csv(commented), sweep);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sweep.csv"));
        cal::save_sweep_csv(sweep, path);
        QCOMPARE(cal::load_sweep_csv(path), sweep);
        // A missing file is an error, not an empty sweep.
        QVERIFY_THROWS_EXCEPTION(cal::SweepCsvError,
                                 cal::load_sweep_csv(dir.filePath(QStringLiteral("none.csv"))));

        // Another instrument's file: no header, CRLF, comments, blanks, '+' signs.
        const cal::Sweep other = cal::sweep_from_csv("# from a hand-held meter\r\n\r\n"
                                                     "100, 2, +1.5E-6, 0\r\n100,4,6e-6,0.5\r\n");
        QCOMPARE(other, (cal::Sweep{{100, 2, 1.5e-6, 0}, {100, 4, 6e-6, 0.5}}));
    }

    void csv_malformed_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("error");
        const QByteArray head = "frequency_mhz,amplitude_pct,power_w,time_s\n100,2,1e-6,0\n";
        QTest::newRow("three fields") << head + "100,2,1e-6\n"
                                      << "line 3: expected 4 fields, found 3";
        QTest::newRow("five fields") << head + "100,2,1e-6,0,1\n"
                                     << "line 3: expected 4 fields, found 5";
        QTest::newRow("word") << head + "\n100,abc,1e-6,0\n"
                              << "line 4: amplitude is not a number";
        QTest::newRow("empty field") << head + "100,2,,0\n"
                                     << "line 3: power is not a number";
        // Text that many parsers accept as a floating-point value must still be refused, as must
        // 1e999 below, which exceeds the range of a double.
        QTest::newRow("nan") << head + "100,2,nan,0\n"
                             << "line 3: power is not a number";
        QTest::newRow("overflow") << head + "100,2,1e999,0\n"
                                  << "line 3: power is not a number";
        // One leading '+' is allowed, as csv_round_trip shows, but it must not hide a second sign.
        QTest::newRow("two signs") << head + "+-100,2,1e-6,0\n"
                                   << "line 3: frequency is not a number";
        QTest::newRow("unit") << head + "100 MHz,2,1e-6,0\n"
                              << "line 3: frequency is not a number";
        QTest::newRow("negative frequency") << head + "-1,2,1e-6,0\n"
                                            << "line 3: negative frequency";
        QTest::newRow("amplitude above 100") << head + "100,100.5,1e-6,0\n"
                                             << "line 3: amplitude outside 0 to 100 %";
        QTest::newRow("negative time") << head + "100,2,1e-6,-1\n"
                                       << "line 3: negative time";
        // A header is skipped only at the top. Further down it is read as data, and its first word
        // fails as a frequency.
        QTest::newRow("header later") << head + "frequency_mhz,amplitude_pct,power_w,time_s\n"
                                      << "line 3: frequency is not a number";
        // Only commas separate fields, so the whole line counts as one.
        QTest::newRow("semicolons") << QByteArray("100;2;1e-6;0\n") << "line 1: expected 4 fields, found 1";
        QTest::newRow("header only") << QByteArray("frequency_mhz,amplitude_pct,power_w,time_s\n")
                                     << "no readings in the file";
        QTest::newRow("empty") << QByteArray() << "no readings in the file";
    }
    void csv_malformed()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, error);
        QCOMPARE(csv_error(csv), error);
    }

    // The writer refuses what the reader would, rather than write a file
    // that cannot be read back (and writes nothing then).
    void csv_unwritable_data()
    {
        QTest::addColumn<cal::Sweep>("sweep");
        QTest::addColumn<QString>("error");
        const cal::Reading good{100, 2, 1e-6, 0};
        QTest::newRow("no readings") << cal::Sweep{} << "no readings to write";
        // The writer's messages count readings from 1, not lines of the file, so the header does
        // not shift the number.
        QTest::newRow("nan power") << cal::Sweep{good, {100, 2, NAN, 0}} << "reading 2: power is not a number";
        QTest::newRow("infinite frequency") << cal::Sweep{{INFINITY, 2, 1e-6, 0}}
                                            << "reading 1: frequency is not a number";
        QTest::newRow("negative frequency") << cal::Sweep{{-1, 2, 1e-6, 0}} << "reading 1: negative frequency";
        QTest::newRow("amplitude above 100") << cal::Sweep{good, good, {100, 101, 1e-6, 0}}
                                             << "reading 3: amplitude outside 0 to 100 %";
        QTest::newRow("negative time") << cal::Sweep{{100, 2, 1e-6, -0.5}} << "reading 1: negative time";
    }
    void csv_unwritable()
    {
        QFETCH(cal::Sweep, sweep);
        QFETCH(QString, error);
        try {
            cal::sweep_to_csv(sweep);
            // Reached only when the writer accepts the sweep; QFAIL then ends the test before the
            // file check.
            QFAIL("written");
        } catch (const cal::SweepCsvError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sweep.csv"));
        QVERIFY_THROWS_EXCEPTION(cal::SweepCsvError, cal::save_sweep_csv(sweep, path));
        // The directory is new and empty, so a file at this path could only come from the refused
        // save.
        QVERIFY(!QFile::exists(path));
    }
};

// Supplies a main() without a GUI application, so the test runs without a display. The moc file is
// included because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestCalibrationFit)
#include "test_calibration_fit.moc"
