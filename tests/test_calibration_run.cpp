// The calibration engine end to end over a TCP meter link: the simulated
// bench's own power meter behind the simulated synthesiser proves the flat
// result, that no overdrive happens and that only the tone and amplifier calls
// are made; a scripted SCPI meter proves that the ramp stops just past the
// peak and that every fault path clears the tone and leaves no result.
#include "calibration/calibration.h"
#include "support/beam_meter.h"
#include "support/scpi_peer.h"
#include "support/test_support.h"

#include <vexalib/sim.h>

#include <QtTest>

#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <random>
#include <set>

namespace {

LUTPoints band_points(int n)
{
    LUTPoints points;
    for (int i = 0; i < n; ++i)
        points.push_back({100.0 + 40.0 * i / (n - 1), 50.0, 10.0 * i});
    return points;
}

struct Recorder : cal::CalibrationObserver {
    QStringList lines;
    std::vector<double> fractions;
    void log(const QString& line) override { lines << line; }
    void progress(double fraction, std::optional<double>) override { fractions.push_back(fraction); }
};

cal::CalibrationSettings fast_settings(const QString& address)
{
    cal::CalibrationSettings s;
    s.meter_address = address;
    s.settle = std::chrono::milliseconds(2);
    s.timeouts.reply = std::chrono::milliseconds(300);
    return s;
}

// The simulated bench with a device harder to flatten than the default one
// (peak power about +-27 %, saturation drive +-20 % across 100-140 MHz),
// 0.3 % meter noise, the tool's start-up RF levels, and its meter serving on
// a free port.
class SimBench {
public:
    SimBench()
        : system(connect_sim_system())
    {
        vexa::sim::OpticsSetting optics;
        optics.transducer_elements = 16;
        optics.saturation_ripple = 0.2;
        optics.meter_noise = 0.003;
        optics.meter_settling = std::chrono::milliseconds(4);
        vexa::sim::SetOptics(optics);
        vexa::SignalPath sp(system);
        sp.SwitchRFAmplitudeControlSource(vexa::SignalPath::AmplitudeControl_INDEPENDENT);
        sp.UpdateDDSPowerLevel(vexa::Percent(50.0));
        for (int channel : {1, 2})
            sp.UpdateRFAmplitude(channel == 1 ? vexa::SignalPath::AmplitudeControl_WIPER_1
                                              : vexa::SignalPath::AmplitudeControl_WIPER_2,
                                 vexa::Percent(50.0), vexa::RFChannel(channel));
        vexa::sim::ClearOverdrives();
        vexa::sim::ClearCalls();
        address = QStringLiteral("tcp://127.0.0.1:%1").arg(vexa::sim::StartMeter(0));
    }
    ~SimBench() { vexa::sim::StopMeter(); }

    // The noiseless power of a point played at an amplitude, as the bench's optics give it.
    double true_power(double f_mhz, double ampl_pct)
    {
        vexa::SignalPath sp(system);
        sp.SetCalibrationTone(vexa::FAP(vexa::MHz(f_mhz), vexa::Percent(ampl_pct), vexa::Degrees(0.0)));
        const double p = vexa::sim::OpticalPower();
        sp.ClearTone();
        return p;
    }

    // Largest |P - T| / T over the points at the result's amplitudes.
    double worst_deviation(const cal::CalibrationResult& r)
    {
        double worst = 0.0;
        for (const cal::PointResult& p : r.points)
            worst =
                std::max(worst, std::fabs(true_power(p.f_mhz, p.ampl_after_pct) - *r.target_w) / *r.target_w);
        return worst;
    }

    vexa::VexaSystem system;
    QString address;
};

std::set<std::string> call_names()
{
    std::set<std::string> names;
    for (const vexa::sim::RecordedCall& c : vexa::sim::Calls())
        names.insert(c.name);
    return names;
}

} // namespace

class TestCalibrationRun : public QObject {
    Q_OBJECT

private slots:
    void flat_after_one_pass_and_refinement()
    {
        SimBench bench;
        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(bench.address);
        settings.wavelength_nm = vexa::sim::Optics().wavelength_nm;
        settings.settle = std::chrono::milliseconds(8);
        cal::Calibration calibration(bench.system, settings, rec);
        const LUTPoints points = band_points(16);

        const cal::CalibrationResult first = calibration.run(points);
        QVERIFY(vexa::sim::Overdrives().empty());
        QVERIFY(!vexa::sim::State().tone);
        QCOMPARE(call_names(), (std::set<std::string>{"EnableAmplifier", "SetCalibrationTone", "PhaseResync",
                                                      "ClearTone"}));
        QVERIFY(first.verified);
        QCOMPARE(first.points.size(), points.size());
        double weakest = INFINITY;
        for (const cal::PointResult& p : first.points) {
            QVERIFY2(p.fit, qPrintable(p.unfit_reason));
            weakest = std::min(weakest, p.fit->g_w);
            // The fit finds the bench's own peak power within the meter's noise.
            const double g = vexa::sim::Response(vexa::MHz(p.f_mhz)).peak_power_w;
            QVERIFY2(std::fabs(p.fit->g_w - g) < 0.01 * g, qPrintable(QString::number(p.f_mhz)));
            QVERIFY(p.ampl_after_pct <= p.fit->a0_pct);
        }
        QCOMPARE(*first.target_w, 0.9 * weakest);
        QVERIFY2(bench.worst_deviation(first) <= 0.01,
                 qPrintable(QString::number(bench.worst_deviation(first))));
        QVERIFY(*first.worst_deviation <= 0.01);
        QVERIFY(*first.flatness_before > 0.4);
        QVERIFY(*first.flatness_after < 0.02);
        QCOMPARE(
            rec.lines.filter(QRegularExpression(QStringLiteral(R"(^\[Cal\] f=\d+\.\d{6}MHz fit: peak )")))
                .size(),
            16);
        QVERIFY(rec.lines.first().startsWith(
            u"[Cal] Start of 16 point(s): meter VEXALIB,SIMULATED POWER METER,SIM-PM-0,1.0 at tcp://"));
        QVERIFY(rec.lines.last().startsWith(u"[Cal] Result: target "));
        QCOMPARE(rec.fractions.back(), 1.0);

        const cal::CalibrationResult refined = calibration.refine(points, first);
        QVERIFY2(bench.worst_deviation(refined) <= 0.005,
                 qPrintable(QString::number(bench.worst_deviation(refined))));
        QCOMPARE(*refined.target_w, *first.target_w);
        QCOMPARE(*refined.flatness_before, *first.flatness_before);
        QVERIFY(vexa::sim::Overdrives().empty());
    }

    // The ramp stops at the first reading past the peak: a 2 % drop comes
    // about 9 % past A0, plus one step.
    void ramp_stops_just_past_the_peak()
    {
        vexa::VexaSystem system = connect_sim_system();
        BeamMeter beam;
        const auto peer = ScpiPeer::tcp([&](const QByteArray& c) { return beam.answer(c); });
        Recorder rec;
        cal::Calibration calibration(system, fast_settings(peer->address()), rec);
        const cal::CalibrationResult r = calibration.run(band_points(4));
        for (const cal::PointResult& p : r.points)
            QVERIFY(std::fabs(p.fit->a0_pct - BeamMeter::a0(p.f_mhz)) < 0.02 * BeamMeter::a0(p.f_mhz));
        QVERIFY2(beam.highest_drive_ratio() < 1.16, qPrintable(QString::number(beam.highest_drive_ratio())));
        QVERIFY(beam.highest_drive_ratio() > 1.0);
    }

    void faults_clear_the_tone_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("meter silent") << "silent"
                                      << "meter did not answer READ? within 300 ms";
        QTest::newRow("garbage") << "garbage"
                                 << "power reply is not a number";
        QTest::newRow("link lost") << "drop"
                                   << "link to the meter at 127.0.0.1:";
        QTest::newRow("synthesiser fault") << "synth"
                                           << "synthesiser refused";
        QTest::newRow("cancel") << "cancel"
                                << "cancelled";
        // The stop reaches the wait for the meter's reply.
        QTest::newRow("cancel while the meter is silent") << "cancel-silent"
                                                          << "cancelled";
    }
    void faults_clear_the_tone()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        vexa::VexaSystem system = connect_sim_system();
        std::stop_source stop;
        BeamMeter beam;
        beam.fault = [&](int n) -> std::optional<ScpiPeer::Answer> {
            if (n < 20)
                return std::nullopt;
            if (fault == QLatin1String("silent"))
                return ScpiPeer::Answer{};
            if (fault == QLatin1String("garbage"))
                return ScpiPeer::Answer{"#*?\n"};
            if (fault == QLatin1String("drop"))
                return ScpiPeer::Answer{{}, true};
            if (fault == QLatin1String("synth") && n == 20)
                vexa::sim::InjectFault(
                    vexa::sim::Call::SetCalibrationTone,
                    {vexa::sim::Fault::Kind::Throw, "synthesiser refused", -1, -1, std::nullopt});
            if (fault.startsWith(QLatin1String("cancel")))
                stop.request_stop();
            if (fault == QLatin1String("cancel-silent"))
                return ScpiPeer::Answer{};
            return std::nullopt;
        };
        const auto peer = ScpiPeer::tcp([&](const QByteArray& c) { return beam.answer(c); });
        Recorder rec;
        cal::Calibration calibration(system, fast_settings(peer->address()), rec);
        QString caught;
        try {
            calibration.run(band_points(16), stop.get_token());
        } catch (const std::exception& e) {
            caught = QString::fromUtf8(e.what());
        }
        QVERIFY2(caught.contains(error), qPrintable(caught));
        QVERIFY(!vexa::sim::State().tone);
        QCOMPARE(vexa::sim::Calls().back().name, std::string("ClearTone"));
        QVERIFY(rec.lines.last().endsWith(u"tone cleared, points unchanged."));
        QVERIFY(rec.lines.last().startsWith(fault.startsWith(QLatin1String("cancel")) ? u"[Cal] Cancelled"
                                                                                      : u"[Cal] Failed: "));
    }

    void no_meter_no_tone()
    {
        vexa::VexaSystem system = connect_sim_system();
        vexa::sim::ClearCalls();
        Recorder rec;
        cal::Calibration calibration(system, fast_settings(QStringLiteral("tcp://127.0.0.1:1")), rec);
        QVERIFY_THROWS_EXCEPTION(meter::MeterError, calibration.run(band_points(4)));
        for (const vexa::sim::RecordedCall& c : vexa::sim::Calls())
            QVERIFY(c.name != "SetCalibrationTone");
        QVERIFY(rec.lines.last().startsWith(u"[Cal] Failed: cannot reach the meter at 127.0.0.1:1"));
    }

    void imported_sweep_is_fitted_and_flattened()
    {
        // A recorded sweep with one frequency missing and one without light.
        const LUTPoints points = band_points(5);
        cal::Sweep sweep;
        for (std::size_t i = 0; i < points.size() - 1; ++i)
            for (double a = 2; a <= 100; a += 2) {
                const double p = i == 1 ? 0.0 : BeamMeter::power(points[i].f_mhz, a);
                sweep.push_back({points[i].f_mhz, a, p, 0.0});
                if (a > BeamMeter::a0(points[i].f_mhz) * 1.1)
                    break;
            }
        Recorder rec;
        const cal::CalibrationResult r = cal::flatten_sweep(points, sweep, cal::CalibrationSettings{}, rec);
        QVERIFY(!r.verified);
        QCOMPARE(r.points[1].unfit_reason, QStringLiteral("no light"));
        QCOMPARE(r.points[4].unfit_reason, QStringLiteral("no readings"));
        QCOMPARE(r.points[1].ampl_after_pct, 50.0);
        QCOMPARE(r.points[4].ampl_after_pct, 50.0);
        for (int i : {0, 2, 3})
            QVERIFY(std::fabs(BeamMeter::power(points[i].f_mhz, r.points[i].ampl_after_pct) - *r.target_w)
                    <= 1e-6 * *r.target_w);
        QVERIFY(rec.lines.contains(
            QStringLiteral("[Cal] f=140.000000MHz not fitted: no readings; amplitude kept at 50.00%.")));
    }
};

QTEST_GUILESS_MAIN(TestCalibrationRun)
#include "test_calibration_run.moc"
