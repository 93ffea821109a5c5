// The flatness check: one reading per point at its own amplitude and phase, judged against the
// mean. On the simulated bench a table flattened by bisection on the bench's own optics passes and
// the same table with one point moved fails naming that point, each point played once as it
// stands; points that cannot be judged are said and counted as documented; a scripted meter
// proves that every fault and a cancel leave the tone cleared and the amplifier as found.
#include "calibration/bench.h"
#include "calibration/flatness_check.h"
#include "common/format.h"
#include "support/beam_meter.h"
#include "support/scpi_peer.h"
#include "support/sim_bench.h"
#include "support/test_support.h"

#include <vexalib/sim.h>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numbers>

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// The amplitude at which the bench's optics give `target_w` at f, by bisection below the
// saturation drive (where power rises with amplitude).
double amplitude_for(SimBench& bench, double f_mhz, double target_w)
{
    double lo = 0.0;
    double hi = std::min(100.0, vexa::sim::Response(vexa::MHz(f_mhz)).saturation_drive / 0.25 * 100.0);
    for (int i = 0; i < 50; ++i) {
        const double mid = 0.5 * (lo + hi);
        (bench.true_power(f_mhz, mid) < target_w ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The tones the check played after its sensor check: one per point played.
std::vector<vexa::sim::RecordedCall> point_tones(std::size_t played)
{
    std::vector<vexa::sim::RecordedCall> tones;
    for (const vexa::sim::RecordedCall& c : vexa::sim::Calls())
        if (c.name == "SetCalibrationTone")
            tones.push_back(c);
    if (tones.size() < played)
        return {};
    return {tones.end() - static_cast<std::ptrdiff_t>(played), tones.end()};
}

std::vector<vexa::sim::RecordedCall> tones_of(const LUTPoints& points)
{
    std::vector<vexa::sim::RecordedCall> tones;
    for (const LUTPoint& p : points)
        tones.push_back({"SetCalibrationTone", {p.f_mhz, p.ampl_pct, p.phase_deg}});
    return tones;
}

} // namespace

class TestFlatnessCheck : public QObject {
    Q_OBJECT

private slots:
    // The figures and the verdict against hand-worked readings.
    void judged_against_the_mean_data()
    {
        QTest::addColumn<std::vector<double>>("powers");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<double>("flatness");
        QTest::addColumn<double>("worst");
        QTest::addColumn<int>("worst_index");
        QTest::addColumn<bool>("within");
        // mean 1.025: (1.1 - 1.0) / 1.025, and (1.1 - 1.025) / 1.025
        QTest::newRow("one high, outside")
            << std::vector<double>{1.0, 1.0, 1.0, 1.1} << 0.05 << 0.1 / 1.025 << 0.075 / 1.025 << 3 << false;
        QTest::newRow("one high, inside")
            << std::vector<double>{1.0, 1.0, 1.0, 1.1} << 0.08 << 0.1 / 1.025 << 0.075 / 1.025 << 3 << true;
        // mean 0.9: the low one is the worst, by 0.3 / 0.9
        QTest::newRow("one low") << std::vector<double>{1.0, 0.6, 1.0, 1.0} << 0.2 << 0.4 / 0.9 << 0.3 / 0.9
                                 << 1 << false;
        QTest::newRow("all equal") << std::vector<double>{2e-3, 2e-3, 2e-3} << 1e-6 << 0.0 << 0.0 << 0
                                   << true;
        QTest::newRow("one point") << std::vector<double>{5e-4} << 0.01 << 0.0 << 0.0 << 0 << true;
    }
    void judged_against_the_mean()
    {
        QFETCH(std::vector<double>, powers);
        QFETCH(double, tolerance);
        QFETCH(double, flatness);
        QFETCH(double, worst);
        QFETCH(int, worst_index);
        QFETCH(bool, within);
        std::vector<cal::CheckedPoint> points;
        for (std::size_t i = 0; i < powers.size(); ++i)
            points.push_back({100.0 + 10.0 * double(i), 50.0, 0.0, powers[i], std::nullopt, std::nullopt});
        const cal::FlatnessCheck c = cal::judge_flatness(points, tolerance);
        QVERIFY(std::fabs(*c.flatness - flatness) < 1e-12);
        QVERIFY(std::fabs(*c.worst_deviation - worst) < 1e-12);
        QCOMPARE(*c.worst_f_mhz, points[std::size_t(worst_index)].f_mhz);
        QCOMPARE(c.within_tolerance, within);
        QCOMPARE(c.within(worst + 1e-9), true);
        QCOMPARE(c.tolerance, tolerance);
        double sum = 0.0;
        for (const cal::CheckedPoint& p : c.points)
            sum += *p.deviation;
        QVERIFY(std::fabs(sum) < 1e-12); // deviations from the mean add up to nothing
        QCOMPARE(c.points[std::size_t(worst_index)].deviation.value() < 0,
                 powers[std::size_t(worst_index)] < *c.mean_w);
    }

    // Points that cannot be judged: a dark amplitude is left out of the verdict; a point the
    // meter sees dark, or one above the ceiling, fails it; with nothing judged it fails.
    void unjudged_points_data()
    {
        QTest::addColumn<int>("why"); // -1: every point without light; -2: point 2 reads 0.5 % of the others
        QTest::addColumn<bool>("within");
        QTest::newRow("amplitude 0") << int(cal::Unjudged::AmplitudeZero) << true;
        QTest::newRow("dark beside the others") << -2 << false;
        QTest::newRow("no light") << int(cal::Unjudged::NoLight) << false;
        QTest::newRow("above the ceiling") << int(cal::Unjudged::AboveCeiling) << false;
        QTest::newRow("nothing judged") << -1 << false;
    }
    void unjudged_points()
    {
        QFETCH(int, why);
        QFETCH(bool, within);
        std::vector<cal::CheckedPoint> points;
        for (int i = 0; i < 4; ++i)
            points.push_back({100.0 + i, 50.0, 0.0, 1e-3, std::nullopt, std::nullopt});
        if (why == -2)
            points[2].power_w = 5e-6;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (why == -1 || (why >= 0 && i == 2))
                points[i].unjudged = why < 0 ? cal::Unjudged::NoLight : cal::Unjudged(why);
        if (why == -2) {
            QCOMPARE(cal::judge_flatness(points, 0.01).points[2].unjudged,
                     std::optional(cal::Unjudged::NoLight));
            why = int(cal::Unjudged::NoLight);
        }
        const cal::FlatnessCheck c = cal::judge_flatness(points, 0.01);
        QCOMPARE(c.within_tolerance, within);
        QVERIFY(!c.points[2].deviation);
        if (why == -1) {
            QVERIFY(!c.flatness && !c.worst_deviation && !c.mean_w);
            QVERIFY(cal::check_summary(c).startsWith(u"no point could be judged; not judged: f=100.000000MHz "
                                                     u"(no light), "));
            return;
        }
        QCOMPARE(*c.flatness, 0.0);
        const QString failing =
            QStringLiteral("f=102.000000MHz (%1)").arg(cal::unjudged_text(cal::Unjudged(why)));
        QCOMPARE(c.failing_text(), within ? QString() : failing);
        QCOMPARE(cal::check_summary(c).contains(QStringLiteral("not judged: ") + failing), !within);
        QVERIFY(cal::check_summary(c).endsWith(within ? u"within the tolerance of 1.00 %."
                                                      : u"outside the tolerance of 1.00 %."));
    }

    // On the simulated bench: a table flat by the bench's own optics passes; the same table with
    // one point moved fails and names it, with its deviation as the optics give it. Every point
    // is played once, at its own amplitude and phase; the tone is cleared and the amplifier left
    // off as found.
    void the_bench_judged_data()
    {
        QTest::addColumn<double>("moved"); // the power of point 5 as a share of the others'
        QTest::addColumn<bool>("within");
        QTest::newRow("flat") << 1.0 << true;
        QTest::newRow("one point 10 % low") << 0.9 << false;
        QTest::newRow("one point 6 % high") << 1.06 << false;
    }
    void the_bench_judged()
    {
        QFETCH(double, moved);
        QFETCH(bool, within);
        SimBench bench;
        LUTPoints points = band_points(16);
        double weakest = INFINITY;
        for (const LUTPoint& p : points)
            weakest = std::min(weakest, vexa::sim::Response(vexa::MHz(p.f_mhz)).peak_power_w);
        const double target = 0.8 * weakest;
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i].ampl_pct = amplitude_for(bench, points[i].f_mhz, i == 5 ? moved * target : target);
        vexa::sim::ClearCalls();
        vexa::sim::ClearOverdrives();

        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(bench.address);
        settings.wavelength_nm = vexa::sim::Optics().wavelength_nm;
        settings.settle = std::chrono::milliseconds(8);
        settings.tolerance = 0.02;
        settings.amplifier_found_on = false;
        const cal::FlatnessCheck c = cal::check_flatness(bench.system, settings, points, rec);

        QCOMPARE(c.within_tolerance, within);
        QCOMPARE(c.points.size(), points.size());
        QCOMPARE(point_tones(points.size()), tones_of(points));
        QVERIFY(!vexa::sim::State().tone);
        QVERIFY(!vexa::sim::State().amplifier_on);
        QCOMPARE(rec.amplifier, (std::vector<bool>{true, false}));
        QVERIFY(vexa::sim::Overdrives().empty());
        QCOMPARE(call_names(), (std::set<std::string>{"EnableAmplifier", "SetCalibrationTone", "PhaseResync",
                                                      "ClearTone"}));
        const double mean_share = (15.0 + moved) / 16.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double expected = ((i == 5 ? moved : 1.0) - mean_share) / mean_share;
            QVERIFY2(std::fabs(*c.points[i].deviation - expected) < 0.012,
                     qPrintable(QStringLiteral("%1: %2").arg(i).arg(*c.points[i].deviation)));
            QCOMPARE(c.points[i].ampl_pct, points[i].ampl_pct);
        }
        QVERIFY(std::fabs(*c.mean_w - mean_share * target) < 0.01 * target);
        if (!within)
            QCOMPARE(*c.worst_f_mhz, points[5].f_mhz);
        QCOMPARE(rec.lines
                     .filter(QRegularExpression(
                         QStringLiteral(R"(^\[Cal\] Check: f=\d+\.\d{6}MHz at \d+\.\d\d%: [0-9.]+ .W\.$)")))
                     .size(),
                 16);
        QCOMPARE(rec.lines.filter(QStringLiteral("[Cal] Ramp: ")).size(), 0);
        QVERIFY(rec.lines.first().startsWith(u"[Cal] Start of the flatness check of 16 point(s): meter "));
        QCOMPARE(rec.lines.filter(QStringLiteral("[Cal] Check: flatness ")).size(), 1);
        QVERIFY(rec.lines.contains(QStringLiteral("[Cal] Check: ") + cal::check_summary(c)));
        QCOMPARE(rec.fractions.back(), 1.0);
    }

    // Dark points on a scripted meter: one the table leaves at 0 is not played; one the meter
    // sees dark fails the check; one above the ceiling is never played.
    void points_not_played_or_dark()
    {
        vexa::VexaSystem system = connect_sim_system();
        LUTPoints points = band_points(6);
        for (LUTPoint& p : points) // flat on the scripted meter's optics
            p.ampl_pct = 2.0 * BeamMeter::a0(p.f_mhz) / std::numbers::pi
                         * std::asin(std::sqrt(0.7 * 0.75e-3 / BeamMeter::g(p.f_mhz)));
        points[1].ampl_pct = 0.0;
        const double dark_f = points[5].f_mhz;
        points[4].ampl_pct = 95.0;
        BeamMeter beam;
        beam.fault = [&](int) -> std::optional<ScpiPeer::Answer> {
            const vexa::sim::DeviceState s = vexa::sim::State();
            if (s.tone && s.tone->freq.value == dark_f)
                return ScpiPeer::Answer{"0.000000E+00\n"};
            return std::nullopt;
        };
        const auto peer = ScpiPeer::tcp([&](const QByteArray& c) { return beam.answer(c); });
        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(peer->address());
        settings.ceiling_pct = 90.0;
        vexa::sim::ClearCalls();
        const cal::FlatnessCheck c = cal::check_flatness(system, settings, points, rec);
        QCOMPARE(c.points[1].unjudged, std::optional(cal::Unjudged::AmplitudeZero));
        QCOMPARE(c.points[5].unjudged, std::optional(cal::Unjudged::NoLight));
        QCOMPARE(c.points[4].unjudged, std::optional(cal::Unjudged::AboveCeiling));
        QVERIFY(!c.points[1].power_w && c.points[5].power_w && !c.points[4].power_w);
        QVERIFY(!c.within_tolerance);
        QCOMPARE(c.failing_text(), QStringLiteral("%1 (amplitude above the ceiling), %2 (no light)")
                                       .arg(cal::mhz_text(points[4].f_mhz), cal::mhz_text(dark_f)));
        QVERIFY(*c.worst_deviation < 0.01); // the three judged points are flat
        for (const vexa::sim::RecordedCall& call : vexa::sim::Calls())
            if (call.name == "SetCalibrationTone")
                QVERIFY(call.args[1] <= settings.ceiling_pct && call.args[0] != points[1].f_mhz);
        QVERIFY(rec.lines.contains(QStringLiteral("[Cal] Check: %1 not played: amplitude 0, left out.")
                                       .arg(cal::mhz_text(points[1].f_mhz))));
        QVERIFY(rec.lines.contains(QStringLiteral("[Cal] Check: %1 at %2%: 0 W, no light.")
                                       .arg(cal::mhz_text(dark_f), notation::fixed(points[5].ampl_pct, 2))));
        QVERIFY(!vexa::sim::State().tone);
    }

    // Every fault and a cancel: the tone cleared, then the amplifier as found, and nothing after.
    void faults_leave_the_device_as_found_data()
    {
        add_meter_fault_rows();
        QTest::newRow("no meter") << "nometer"
                                  << "cannot reach the meter at 127.0.0.1:1" << 0;
    }
    void faults_leave_the_device_as_found()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(int, found);
        vexa::VexaSystem system = connect_sim_system();
        vexa::SystemFunc(system).EnableAmplifier(found == 1);
        FaultyMeter meter(fault, 8); // past the sensor check's readings
        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(
            fault == QLatin1String("nometer") ? QStringLiteral("tcp://127.0.0.1:1") : meter.peer->address());
        if (found >= 0)
            settings.amplifier_found_on = found == 1;
        vexa::sim::ClearCalls();
        QString caught;
        try {
            cal::check_flatness(system, settings, band_points(16), rec, meter.stop.get_token());
        } catch (const std::exception& e) {
            caught = QString::fromUtf8(e.what());
        }
        QVERIFY2(caught.contains(error), qPrintable(caught));
        QVERIFY(!vexa::sim::State().tone);
        QCOMPARE(vexa::sim::State().amplifier_on, found == 1);
        QVERIFY(rec.lines.last().startsWith(fault == QLatin1String("cancel") ? u"[Cal] Cancelled"
                                                                             : u"[Cal] Failed: "));
        QVERIFY(rec.lines.filter(QStringLiteral("[Cal] Check: flatness")).isEmpty());
        if (fault == QLatin1String("nometer")) {
            // Nothing played without a meter; the tone is cleared all the same.
            QCOMPARE(vexa::sim::Calls(), (std::vector<vexa::sim::RecordedCall>{{"ClearTone", {}}}));
            return;
        }
        // The tone goes first, then the amplifier, and nothing after it.
        const std::vector<vexa::sim::RecordedCall> switched_off{{"EnableAmplifier", {0.0}}};
        QCOMPARE(calls_after_last_clear(),
                 std::optional(found == 1 ? std::vector<vexa::sim::RecordedCall>{} : switched_off));
    }

    // Settings a pass cannot use are refused before anything plays.
    void bad_settings_refused_before_anything_plays()
    {
        vexa::VexaSystem system = connect_sim_system();
        vexa::sim::ClearCalls();
        cal::CalibrationSettings s = fast_settings(QStringLiteral("tcp://127.0.0.1:1"));
        s.tolerance = std::nan("");
        Recorder rec;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, cal::check_flatness(system, s, band_points(4), rec));
        QVERIFY(vexa::sim::Calls().empty());
        QCOMPARE(rec.lines, QStringList{QStringLiteral("[Cal] Failed: %1.").arg(*cal::settings_problem(s))});
    }
};

QTEST_GUILESS_MAIN(TestFlatnessCheck)
#include "test_flatness_check.moc"
