// Curves weighed with their neighbours', against the true curves of seeded
// smooth profiles: the power at each point's amplitude for the target is
// known better than its own readings know it, a resonance keeps its own
// curve and pulls no neighbour with it, the band's edges and points the
// caller keeps apart keep theirs, and a profile too rough for its neighbours
// to predict is not smoothed away.
#include "calibration/flatten.h"
#include "calibration/neighbour_pool.h"
#include "calibration/saturation_fit.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <random>

using cal::SaturationFit;

namespace {

// A band of `n` points whose peak falls towards the top and whose
// saturation drive ripples `periods` times across it, by `ripple`.
std::vector<SaturationFit> smooth_band(int n, double periods, double ripple)
{
    std::vector<SaturationFit> truth;
    for (int i = 0; i < n; ++i) {
        const double u = double(i) / (n - 1);
        truth.push_back({0.08 * (1.0 - 0.4 * u * u),
                         50.0 * (1.0 + ripple * std::sin(periods * 2.0 * std::numbers::pi * u)), 0.0});
    }
    return truth;
}

double frequency(int i, int n)
{
    return 100.0 + 40.0 * i / (n - 1);
}

// A run's readings of one curve: its bend, then four at the amplitude for
// the target, each with relative noise.
cal::OwnCurve read_curve(double f, const SaturationFit& truth, double target_w, double noise,
                         std::mt19937& rng)
{
    std::normal_distribution<double> normal(0.0, noise);
    std::vector<double> a, p;
    const double at_target = cal::amplitude_for_power(truth, target_w);
    for (double x : {0.5 * truth.a0_pct, 0.7 * truth.a0_pct, 0.85 * truth.a0_pct, 0.95 * truth.a0_pct,
                     at_target, at_target, at_target, at_target}) {
        a.push_back(x);
        p.push_back(cal::saturation_power(truth, x) * (1.0 + normal(rng)));
    }
    return {f, cal::fit_saturation_bend(a, p, cal::NoiseModel::Relative).fit, a, false};
}

double target_of(const std::vector<SaturationFit>& truth)
{
    double weakest = INFINITY;
    for (const SaturationFit& t : truth)
        weakest = std::min(weakest, t.g_w);
    return 0.9 * weakest;
}

// The relative error of a fitted curve's power at the true amplitude for the target.
double error_at_target(const SaturationFit& fit, const SaturationFit& truth, double target_w)
{
    return cal::saturation_power(fit, cal::amplitude_for_power(truth, target_w)) / target_w - 1.0;
}

struct Band {
    std::vector<SaturationFit> truth;
    std::vector<cal::OwnCurve> curves;
    double target_w = 0.0;
};

Band read_band(const std::vector<SaturationFit>& truth, double noise, std::mt19937& rng)
{
    Band b{truth, {}, target_of(truth)};
    const int n = static_cast<int>(truth.size());
    for (int i = 0; i < n; ++i)
        b.curves.push_back(read_curve(frequency(i, n), truth[i], b.target_w, noise, rng));
    return b;
}

} // namespace

class TestNeighbourPool : public QObject {
    Q_OBJECT

private slots:
    // Over seeded runs at 1 % noise, a pooled point's power at the target
    // is off by clearly less (RMS) than its own curve's; the points without
    // two neighbours on each side are exactly their own.
    void pooled_curves_know_the_target_better_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("periods");
        QTest::addColumn<double>("gain"); // pooled RMS at most this share of the own RMS
        QTest::newRow("16 points, 1.5 ripples") << 16 << 0.75 << 0.8;
        QTest::newRow("64 points, 1.5 ripples") << 64 << 0.75 << 0.7;
    }
    void pooled_curves_know_the_target_better()
    {
        QFETCH(int, points);
        QFETCH(double, periods);
        QFETCH(double, gain);
        std::mt19937 rng(21);
        const std::vector<SaturationFit> truth = smooth_band(points, periods, 0.2);
        double own_squares = 0.0, pooled_squares = 0.0;
        int count = 0;
        for (int trial = 0; trial < 60; ++trial) {
            const Band b = read_band(truth, 0.01, rng);
            const cal::PooledCurves pooled = cal::pool_with_neighbours(b.curves, 0.01);
            QCOMPARE(pooled.fits.size(), b.curves.size());
            for (int i = 0; i < points; ++i) {
                QVERIFY(b.curves[i].fit);
                const bool edge = i < 2 || i >= points - 2;
                QCOMPARE(pooled.pooled[i], !edge && !pooled.apart[i]);
                if (edge) {
                    QCOMPARE(pooled.fits[i]->g_w, b.curves[i].fit->g_w);
                    QCOMPARE(pooled.fits[i]->a0_pct, b.curves[i].fit->a0_pct);
                    continue;
                }
                own_squares += std::pow(error_at_target(*b.curves[i].fit, truth[i], b.target_w), 2);
                pooled_squares += std::pow(error_at_target(*pooled.fits[i], truth[i], b.target_w), 2);
                ++count;
            }
        }
        const double own = std::sqrt(own_squares / count), pooled = std::sqrt(pooled_squares / count);
        QVERIFY2(pooled <= gain * own, qPrintable(QStringLiteral("pooled %1, own %2").arg(pooled).arg(own)));
    }

    // A transducer resonance moves one point's saturation drive away from
    // its neighbours': that point is set apart with its own curve, and no
    // neighbour is set apart with it or pulled towards it.
    void a_resonance_stands_apart_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<double>("depth");
        QTest::newRow("notch in the middle") << 8 << 0.25;
        QTest::newRow("peak near an edge") << 2 << -0.2;
    }
    void a_resonance_stands_apart()
    {
        QFETCH(int, at);
        QFETCH(double, depth);
        std::mt19937 rng(4);
        std::vector<SaturationFit> truth = smooth_band(16, 0.75, 0.2);
        truth[at].a0_pct *= 1.0 - depth;
        const Band b = read_band(truth, 0.003, rng);
        const cal::PooledCurves pooled = cal::pool_with_neighbours(b.curves, 0.003);
        for (int i = 0; i < 16; ++i) {
            QVERIFY2(bool(pooled.apart[i]) == (i == at), qPrintable(QString::number(i)));
            if (i == at) {
                QVERIFY(!pooled.pooled[i]);
                QCOMPARE(pooled.fits[i]->a0_pct, b.curves[i].fit->a0_pct);
            } else {
                QVERIFY2(std::fabs(error_at_target(*pooled.fits[i], truth[i], b.target_w)) < 0.01,
                         qPrintable(QString::number(i)));
            }
        }
    }

    // A point the caller keeps to its own curve (its readings missed the
    // prediction) and an unfitted point predict nothing: the neighbours'
    // curves come out the same whatever the kept point's curve is.
    void kept_and_unfitted_points_predict_nothing()
    {
        std::mt19937 rng(9);
        const std::vector<SaturationFit> truth = smooth_band(16, 0.75, 0.2);
        Band b = read_band(truth, 0.01, rng);
        b.curves[6].outlier = true;
        b.curves[10].fit.reset();
        const cal::PooledCurves first = cal::pool_with_neighbours(b.curves, 0.01);
        b.curves[6].fit->a0_pct *= 1.5;
        b.curves[6].fit->g_w *= 0.5;
        const cal::PooledCurves second = cal::pool_with_neighbours(b.curves, 0.01);
        QVERIFY(!first.fits[10] && !first.pooled[10]);
        QVERIFY(!first.pooled[6] && !first.apart[6]);
        QCOMPARE(second.fits[6]->a0_pct, b.curves[6].fit->a0_pct);
        for (int i = 0; i < 16; ++i) {
            if (i == 6 || i == 10)
                continue;
            QCOMPARE(first.fits[i]->a0_pct, second.fits[i]->a0_pct);
            QCOMPARE(first.fits[i]->g_w, second.fits[i]->g_w);
        }
        // With an unfitted point and a kept one among them, the points
        // between still have two neighbours on each side.
        QVERIFY(first.pooled[8]);
    }

    // Which points the neighbours can predict: two fitted points on each
    // side, in frequency order, whatever order the points come in.
    void predictable_points_data()
    {
        QTest::addColumn<QList<double>>("f");
        QTest::addColumn<QList<bool>>("fitted");
        QTest::addColumn<QList<bool>>("expected");
        QTest::newRow("seven in order")
            << QList<double>{1, 2, 3, 4, 5, 6, 7} << QList<bool>{true, true, true, true, true, true, true}
            << QList<bool>{false, false, true, true, true, false, false};
        QTest::newRow("an unfitted point leaves fewer below")
            << QList<double>{1, 2, 3, 4, 5, 6, 7} << QList<bool>{true, false, true, true, true, true, true}
            << QList<bool>{false, false, false, true, true, false, false};
        QTest::newRow("out of order")
            << QList<double>{7, 1, 4, 2, 6, 3, 5} << QList<bool>{true, true, true, true, true, true, true}
            << QList<bool>{false, false, true, false, false, true, true};
        QTest::newRow("too few") << QList<double>{1, 2, 3, 4} << QList<bool>{true, true, true, true}
                                 << QList<bool>{false, false, false, false};
    }
    void predictable_points()
    {
        QFETCH(QList<double>, f);
        QFETCH(QList<bool>, fitted);
        QFETCH(QList<bool>, expected);
        const std::vector<bool> got = cal::predictable(std::vector<double>(f.begin(), f.end()),
                                                       std::vector<bool>(fitted.begin(), fitted.end()));
        QCOMPARE(QList<bool>(got.begin(), got.end()), expected);
    }

    // Four ripples of the saturation drive across 16 points, read almost
    // without noise: the neighbours' parabola misses the curves by far more
    // than the noise explains, the pool learns so, and no point's power at
    // the target is pulled off by more than its own curve is.
    void a_rough_profile_keeps_points_to_their_own()
    {
        std::mt19937 rng(13);
        const std::vector<SaturationFit> truth = smooth_band(16, 4.0, 0.2);
        const Band b = read_band(truth, 1e-4, rng);
        const cal::PooledCurves pooled = cal::pool_with_neighbours(b.curves, 1e-4);
        for (int i = 0; i < 16; ++i) {
            const double own = std::fabs(error_at_target(*b.curves[i].fit, truth[i], b.target_w));
            const double mine = std::fabs(error_at_target(*pooled.fits[i], truth[i], b.target_w));
            QVERIFY2(mine <= own + 5e-4,
                     qPrintable(QStringLiteral("%1: %2 against %3").arg(i).arg(mine).arg(own)));
        }
    }
};

QTEST_GUILESS_MAIN(TestNeighbourPool)
#include "test_neighbour_pool.moc"
