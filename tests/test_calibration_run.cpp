// The calibration engine end to end over a TCP meter link: the simulated
// bench's own power meter behind the simulated synthesiser proves the flat
// result, that no overdrive happens and that only the tone and amplifier calls
// are made, and that a slow sensor, a clipping range or a beam that walks off
// the sensor do not drive past the peak; a scripted SCPI meter proves that the
// ramp stops just past the peak, that the neighbours' peak caps a ramp that
// never turns, that every fault path clears the tone and puts the amplifier
// back, and that settings a run cannot use are refused before anything plays.
#include "calibration/bench.h"
#include "calibration/calibration.h"
#include "common/format.h"
#include "support/beam_meter.h"
#include "support/scpi_peer.h"
#include "support/sim_bench.h"
#include "support/test_support.h"

#include <vexalib/sim.h>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <random>
#include <set>

namespace {

// Settings for a run on a SimBench: its meter, its optics' wavelength, a short settle time.
cal::CalibrationSettings sim_settings(const SimBench& bench, const vexa::sim::OpticsSetting& optics,
                                      std::chrono::milliseconds settle)
{
    cal::CalibrationSettings s = fast_settings(bench.address);
    s.wavelength_nm = optics.wavelength_nm;
    s.settle = settle;
    return s;
}

} // namespace

class TestCalibrationRun : public QObject {
    Q_OBJECT

private slots:
    // Runs the first pass and then a refinement on the same bench. The bench is asked for its real
    // power after each, with a limit of 1 % after the first pass and 0.5 % after the second.
    void flat_after_one_pass_and_refinement()
    {
        SimBench bench;
        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(bench.address);
        settings.wavelength_nm = vexa::sim::Optics().wavelength_nm;
        // Twice the 4 ms that the bench's meter needs to settle, in place of the 2 ms from
        // fast_settings, so the readings are of the new power and not of the one before.
        settings.settle = std::chrono::milliseconds(8);
        cal::Calibration calibration(bench.system, settings, rec);
        const LUTPoints points = band_points(16);

        const cal::CalibrationResult first = calibration.run(points);
        // These three checks come first because worst_deviation() below plays tones of its own and
        // would add to the same records.
        QVERIFY(vexa::sim::Overdrives().empty());
        QVERIFY(!vexa::sim::State().tone);
        // Compares the whole set, so one additional kind of device call in the run makes this
        // fail.
        QCOMPARE(call_names(), (std::set<std::string>{"EnableAmplifier", "SetCalibrationTone", "PhaseResync",
                                                      "ClearTone"}));
        QVERIFY(first.verified);
        QCOMPARE(first.points.size(), points.size());
        // Starts at infinity so that the first fitted peak replaces it. The loop leaves the lowest
        // fitted peak, from which the target is worked out below.
        double weakest = INFINITY;
        for (const cal::PointResult& p : first.points) {
            QVERIFY2(p.fit, qPrintable(p.unfit_reason));
            weakest = std::min(weakest, p.fit->g_w);
            // The fit finds the bench's own peak power within the meter's noise.
            const double g = vexa::sim::Response(vexa::MHz(p.f_mhz)).peak_power_w;
            QVERIFY2(std::fabs(p.fit->g_w - g) < 0.01 * g, qPrintable(QString::number(p.f_mhz)));
            // Two amplitudes give the same power, one on each side of the peak. The result has to
            // take the one at or below A0, which needs less drive.
            QVERIFY(p.ampl_after_pct <= p.fit->a0_pct);
        }
        // The default target is 90 % of the weakest fitted peak, a power that every point can
        // reach.
        QCOMPARE(*first.target_w, 0.9 * weakest);
        QVERIFY2(bench.worst_deviation(first) <= 0.01,
                 qPrintable(QString::number(bench.worst_deviation(first))));
        QVERIFY(*first.worst_deviation <= 0.01);
        // At equal amplitudes the spread is over 40 %, so the flatness reached afterwards is the
        // work of the run and not of an even bench.
        QVERIFY(*first.flatness_before > 0.4);
        QVERIFY(*first.flatness_after < 0.02);
        QCOMPARE(
            rec.lines.filter(QRegularExpression(QStringLiteral(R"(^\[Cal\] f=\d+\.\d{6}MHz fit: peak )")))
                .size(),
            16);
        QVERIFY(rec.lines.first().startsWith(
            u"[Cal] Start of 16 point(s): meter VEXALIB,SIMULATED POWER METER,SIM-PM-0,1.0 at tcp://"));
        QCOMPARE(rec.lines.filter(QRegularExpression(QStringLiteral("^\\[Cal\\] Result: target "))).size(),
                 1);
        QCOMPARE(rec.fractions.back(), 1.0);

        // The refinement starts from the first result and keeps its target and its flatness before
        // the run. It corrects amplitudes towards the same goal and does not choose a new one, and
        // the report still compares with the original state.
        const cal::CalibrationResult refined = calibration.refine(points, first);
        QVERIFY2(bench.worst_deviation(refined) <= 0.005,
                 qPrintable(QString::number(bench.worst_deviation(refined))));
        QCOMPARE(*refined.target_w, *first.target_w);
        QCOMPARE(*refined.flatness_before, *first.flatness_before);
        QVERIFY(vexa::sim::Overdrives().empty());
    }

    // The first point ramps; every other one reads where the curve its
    // neighbours predict tells most, stays below its peak, and stops once
    // the amplitude for the target is known.
    void readings_stop_once_the_target_is_known()
    {
        vexa::VexaSystem system = connect_sim_system();
        BeamMeter beam;
        const auto peer = ScpiPeer::tcp([&](const QByteArray& c) { return beam.answer(c); });
        Recorder rec;
        cal::Calibration calibration(system, fast_settings(peer->address()), rec);
        const cal::CalibrationResult r = calibration.run(band_points(16));
        QVERIFY(r.complete);
        int readings = 0;
        for (const cal::PointResult& p : r.points) {
            QVERIFY2(p.fit, qPrintable(p.unfit_reason));
            QVERIFY(std::fabs(p.fit->a0_pct - BeamMeter::a0(p.f_mhz)) < 0.02 * BeamMeter::a0(p.f_mhz));
            QCOMPARE(p.ramp_end, std::optional(cal::RampEnd::Known));
            QCOMPARE(p.ramped, &p == &r.points.front());
            QVERIFY(!p.prediction_missed);
            if (!p.ramped)
                QVERIFY2(p.ramp_top_pct < BeamMeter::a0(p.f_mhz), qPrintable(QString::number(p.f_mhz)));
            const auto at_point = [&](const cal::Sweep& readings) {
                return int(std::count_if(readings.begin(), readings.end(),
                                         [&](const cal::Reading& x) { return x.f_mhz == p.f_mhz; }));
            };
            QCOMPARE(p.readings, at_point(r.sweep) + at_point(r.verifications));
            QCOMPARE(at_point(r.verifications), 1); // the noise allows one
            readings += p.readings;
        }
        QVERIFY(r.readings > readings); // and the sensor check's
        QVERIFY2(r.readings <= 8 * 16, qPrintable(QString::number(r.readings)));
        QVERIFY(r.seconds > 0.0);
        QVERIFY2(beam.highest_drive_ratio() <= 1.15, qPrintable(QString::number(beam.highest_drive_ratio())));
        QVERIFY(rec.lines.contains(QStringLiteral("[Cal] Ramp: ") + cal::ramp_rules_text(fast_settings({}))));
        QVERIFY(rec.lines.contains(QStringLiteral("[Cal] Readings: %1.").arg(cal::readings_text(r))));
    }

    // The operator's ceiling bounds every tone of a run and its refinement,
    // and every amplitude it proposes, also where the fit puts the amplitude
    // for the target above it (readings that stop below the peak still fit a
    // bend): such a point gets the ceiling, and the console says so.
    void nothing_plays_above_the_ceiling_data()
    {
        QTest::addColumn<double>("ceiling");
        QTest::newRow("45 %") << 45.0;
        QTest::newRow("50 %") << 50.0;
        QTest::newRow("55 %") << 55.0;
        QTest::newRow("60 %") << 60.0;
    }
    void nothing_plays_above_the_ceiling()
    {
        QFETCH(double, ceiling);
        SimBench bench;
        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(bench.address);
        settings.wavelength_nm = vexa::sim::Optics().wavelength_nm;
        settings.settle = std::chrono::milliseconds(8);
        settings.ceiling_pct = ceiling;
        // The weakest point's target is its peak, A0 itself: above the ceiling where its readings
        // reached only a share of A0 below it.
        settings.target_fraction = 1.0;
        cal::Calibration calibration(bench.system, settings, rec);
        const LUTPoints points = band_points(16);

        const cal::CalibrationResult first = calibration.run(points);
        const cal::CalibrationResult refined = calibration.refine(points, first);
        double loudest = 0.0;
        for (const vexa::sim::RecordedCall& c : vexa::sim::Calls())
            if (c.name == "SetCalibrationTone")
                loudest = std::max(loudest, c.args.at(1));
        QVERIFY2(loudest <= ceiling, qPrintable(QString::number(loudest)));
        int held = 0;
        for (const cal::CalibrationResult* r : {&std::as_const(first), &refined})
            for (const cal::PointResult& p : r->points) {
                if (!p.fit)
                    continue; // keeps its own amplitude, never played at it
                QVERIFY2(p.ampl_after_pct <= ceiling, qPrintable(QString::number(p.ampl_after_pct)));
                held += p.ampl_after_pct == ceiling;
            }
        QVERIFY(held > 0);
        QVERIFY(std::any_of(rec.lines.begin(), rec.lines.end(), [&](const QString& l) {
            return l.contains(QStringLiteral(", above the ceiling of %1: held at the ceiling.")
                                  .arg(notation::percent(ceiling)));
        }));
        QVERIFY(!vexa::sim::State().tone);
    }

    // Seeded benches of different peak and saturation-drive profiles and
    // meter noise: one pass within 1 % of the target, the refinement within
    // 0.5 %, the readings within the budget per point (verification and
    // sensor check included), and no drive past the margin above the
    // bench's true saturation drive (every excursion past it recorded).
    void adaptive_run_on_random_benches_data()
    {
        QTest::addColumn<int>("seed"); // 0: the optics as given
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("elements");  // the peak's profile: more elements, a narrower band
        QTest::addColumn<double>("ripple"); // of the saturation drive
        QTest::addColumn<double>("noise");
        QTest::addColumn<double>("budget");   // readings per point
        QTest::addColumn<double>("one_pass"); // worst |P - T| / T; half of it after the refinement
        QTest::addColumn<int>("meter_seed");  // 0: the optics' own
        QTest::newRow("default bench, 16 points") << 0 << 16 << 15 << 0.2 << 0.003 << 8.0 << 0.01 << 0;
        QTest::newRow("default bench, 64 points") << 0 << 64 << 15 << 0.2 << 0.003 << 8.0 << 0.01 << 0;
        // One point's one verification reading there strays three standard
        // errors from its curve by chance: a refinement that moved the curve
        // through it alone left the point 0.9 % off.
        QTest::newRow("default bench, 64 points, meter seed 8")
            << 0 << 64 << 15 << 0.2 << 0.003 << 8.0 << 0.01 << 8;
        QTest::newRow("uneven bench, 0.3 % noise") << 0 << 16 << 16 << 0.2 << 0.003 << 8.0 << 0.01 << 0;
        // At 1 % noise a point's eight readings of its curve know its power
        // at the target to about 0.45 % (one standard error); weighed with
        // its neighbours' curves, to about 0.3 %. Over thirty meter seeds
        // the worst of 16 points is then within 1 % after one pass on 28,
        // within 0.5 % after the refinement on 29 (below its statistical
        // reach on the rest: the worst of 16 draws lies near three standard
        // errors now and then).
        QTest::newRow("uneven bench, 1 % noise") << 0 << 16 << 16 << 0.2 << 0.01 << 12.0 << 0.01 << 0;
        QTest::newRow("uneven bench, 1 % noise, meter seed 2")
            << 0 << 16 << 16 << 0.2 << 0.01 << 12.0 << 0.01 << 2;
        for (int seed : {1, 2, 3, 4})
            QTest::addRow("random bench %d", seed) << seed << 16 << 0 << 0.0 << 0.0 << 0.0 << 0.01 << 0;
    }
    void adaptive_run_on_random_benches()
    {
        QFETCH(int, seed);
        QFETCH(int, points);
        QFETCH(int, elements);
        QFETCH(double, ripple);
        QFETCH(double, noise);
        QFETCH(double, budget);
        QFETCH(double, one_pass);
        QFETCH(int, meter_seed);
        vexa::sim::OpticsSetting optics = uneven_optics();
        optics.transducer_elements = elements;
        optics.saturation_ripple = ripple;
        optics.meter_noise = noise;
        if (meter_seed > 0)
            optics.meter_seed = static_cast<std::uint32_t>(meter_seed);
        if (seed > 0) {
            std::mt19937 rng(static_cast<unsigned>(seed));
            optics.transducer_elements = std::uniform_int_distribution<int>(12, 17)(rng);
            optics.saturation_drive = std::uniform_real_distribution<double>(0.12, 0.18)(rng);
            optics.saturation_ripple = std::uniform_real_distribution<double>(0.0, 0.25)(rng);
            optics.meter_noise = std::uniform_real_distribution<double>(0.001, 0.005)(rng);
            optics.meter_seed = rng();
            // 8 readings per point up to 0.3 % noise, 12 for a noisier meter.
            budget = optics.meter_noise <= 0.003 ? 8.0 : 12.0;
        }
        optics.overdrive_hold = std::chrono::milliseconds(0);
        SimBench bench(optics);
        Recorder rec;
        cal::CalibrationSettings settings = sim_settings(bench, optics, std::chrono::milliseconds(8));
        // Two readings of a settled sensor agree within a few times the noise.
        settings.ramp.agreement = std::max(settings.ramp.agreement, 3.0 * optics.meter_noise);
        cal::Calibration calibration(bench.system, settings, rec);
        const LUTPoints band = band_points(points);

        const cal::CalibrationResult first = calibration.run(band);
        QVERIFY(first.complete);
        const double per_point = double(first.readings) / points;
        QVERIFY2(per_point <= budget, qPrintable(QString::number(per_point)));
        QVERIFY2(bench.worst_deviation(first) <= one_pass,
                 qPrintable(QString::number(bench.worst_deviation(first))));
        const cal::CalibrationResult refined = calibration.refine(band, first);
        QVERIFY2(bench.worst_deviation(refined) <= one_pass / 2,
                 qPrintable(QString::number(bench.worst_deviation(refined))));
        const double highest = SimBench::highest_drive_ratio();
        QVERIFY2(highest <= 1.0 + settings.ramp.neighbour_margin, qPrintable(QString::number(highest)));
    }

    // A transducer resonance moves one point's saturation drive away from
    // its neighbours': its readings miss the prediction, it ramps, and the
    // run still ends flat without driving past the margin.
    void resonance_falls_back_to_the_ramp_data()
    {
        QTest::addColumn<double>("depth"); // A_sat lower by this share at the point
        QTest::newRow("notch down 25 %") << 0.25;
        QTest::newRow("peak up 20 %") << -0.2;
    }
    void resonance_falls_back_to_the_ramp()
    {
        QFETCH(double, depth);
        const LUTPoints band = band_points(16);
        const std::size_t resonant = 7;
        vexa::sim::OpticsSetting optics = uneven_optics();
        optics.resonance_mhz = band[resonant].f_mhz;
        optics.resonance_depth = depth;
        optics.overdrive_hold = std::chrono::milliseconds(0);
        SimBench bench(optics);
        Recorder rec;
        cal::CalibrationSettings settings = sim_settings(bench, optics, std::chrono::milliseconds(8));
        cal::Calibration calibration(bench.system, settings, rec);

        const cal::CalibrationResult first = calibration.run(band);
        QVERIFY(first.complete);
        const cal::PointResult& p = first.points[resonant];
        QVERIFY(p.prediction_missed);
        QVERIFY(p.ramped);
        QCOMPARE(
            rec.lines
                .filter(QRegularExpression(
                    QStringLiteral(
                        R"(^\[Cal\] %1: .* at \d+\.\d\d%, where its neighbours predict .*: a ramp instead\.$)")
                        .arg(cal::mhz_text(p.f_mhz))))
                .size(),
            1);
        // Only the resonant point, and the one after it whose prediction
        // leans on it, miss.
        for (std::size_t i = 0; i < band.size(); ++i)
            if (i != resonant && i != resonant + 1)
                QVERIFY2(!first.points[i].prediction_missed, qPrintable(QString::number(i)));
        const double a_sat = vexa::sim::Response(vexa::MHz(p.f_mhz)).saturation_drive / 0.25 * 100.0;
        QVERIFY2(std::fabs(p.fit->a0_pct - a_sat) < 0.02 * a_sat, qPrintable(QString::number(p.fit->a0_pct)));
        QVERIFY2(bench.worst_deviation(first) <= 0.01,
                 qPrintable(QString::number(bench.worst_deviation(first))));
        QVERIFY2(first.readings <= 8 * 16, qPrintable(QString::number(first.readings)));
        const cal::CalibrationResult refined = calibration.refine(band, first);
        QVERIFY2(bench.worst_deviation(refined) <= 0.005,
                 qPrintable(QString::number(bench.worst_deviation(refined))));
        const double highest = SimBench::highest_drive_ratio();
        QVERIFY2(highest <= 1.0 + settings.ramp.neighbour_margin, qPrintable(QString::number(highest)));
    }

    // A meter that reads the light of one point rising with the drive,
    // however far past its peak: that ramp ends at the margin above the A0
    // its neighbours lead to expect, and the point is named as not
    // flattened; the point after it, whose neighbour is unfitted, has no cap.
    void neighbours_cap_a_ramp_that_never_turns()
    {
        vexa::VexaSystem system = connect_sim_system();
        const LUTPoints points = band_points(16);
        const double rising_f = points[5].f_mhz;
        BeamMeter beam;
        beam.fault = [&](int) -> std::optional<ScpiPeer::Answer> {
            const vexa::sim::DeviceState s = vexa::sim::State();
            if (!s.tone || s.tone->freq.value != rising_f)
                return std::nullopt;
            return ScpiPeer::Answer{QByteArray::number(1e-5 * s.tone->ampl.value, 'E', 6) + '\n'};
        };
        const auto peer = ScpiPeer::tcp([&](const QByteArray& c) { return beam.answer(c); });
        Recorder rec;
        const cal::CalibrationSettings settings = fast_settings(peer->address());
        cal::Calibration calibration(system, settings, rec);
        const cal::CalibrationResult r = calibration.run(points);

        // The line through the two points before it, or the nearer one's A0, whichever is higher.
        const cal::PointResult& capped = r.points[5];
        QCOMPARE(capped.ramp_end, std::optional(cal::RampEnd::Cap));
        const double a3 = r.points[3].own_fit->a0_pct, a4 = r.points[4].own_fit->a0_pct;
        const double trend =
            a4 + (a4 - a3) * (points[5].f_mhz - points[4].f_mhz) / (points[4].f_mhz - points[3].f_mhz);
        const double cap = (1.0 + settings.ramp.neighbour_margin) * std::max(a4, trend);
        QVERIFY2(std::fabs(capped.ramp_top_pct - cap) < 1e-9,
                 qPrintable(QString::number(capped.ramp_top_pct)));
        for (const cal::Reading& reading : r.sweep)
            if (reading.f_mhz == rising_f)
                QVERIFY(reading.ampl_pct <= cap + 1e-9);
        QVERIFY(!capped.fit);
        QVERIFY2(capped.unfit_reason.endsWith(QStringLiteral(": the ramp stopped at ")
                                              + cal::ramp_end_text(cal::RampEnd::Cap)),
                 qPrintable(capped.unfit_reason));
        QCOMPARE(capped.ampl_after_pct, capped.ampl_before_pct);
        QVERIFY(!r.complete);
        QCOMPARE(cal::incomplete_reason(capped), capped.unfit_reason);
        QCOMPARE(rec.lines.filter(QStringLiteral("[Cal] Incomplete: 1 of 16 point(s) not flattened")).size(),
                 1);
    }

    // Three meters that never show the drop past the peak: each run stops
    // every ramp within the stated margin above the bench's true saturation
    // drive (every excursion past it is recorded).
    void meter_faults_do_not_overdrive_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("slow sensor") << "lag";
        QTest::newRow("clipping range") << "clip";
        QTest::newRow("beam walks off the sensor") << "walk-off";
    }
    void meter_faults_do_not_overdrive()
    {
        QFETCH(QString, fault);
        vexa::sim::OpticsSetting optics = uneven_optics();
        optics.saturation_ripple = 0.05;
        optics.meter_settling = std::chrono::milliseconds(0);
        optics.overdrive_hold = std::chrono::milliseconds(0);
        optics.meter_dark_noise_w = 0.0;
        const LUTPoints points = band_points(5);
        vexa::sim::SetOptics(optics);
        std::vector<double> peaks;
        for (const LUTPoint& p : points)
            peaks.push_back(vexa::sim::Response(vexa::MHz(p.f_mhz)).peak_power_w);
        const auto [weakest, strongest] = std::minmax_element(peaks.begin(), peaks.end());
        if (fault == QLatin1String("lag"))
            optics.meter_lag = std::chrono::milliseconds(5);
        if (fault == QLatin1String("clip"))
            optics.meter_range_w = 0.5 * (*weakest + *strongest);
        if (fault == QLatin1String("walk-off")) {
            optics.walk_off_mhz = 125.0;
            optics.meter_offset_w = 1e-5; // background light: readings that never change
        }
        SimBench bench(optics);
        Recorder rec;
        cal::CalibrationSettings settings = sim_settings(bench, optics, std::chrono::milliseconds(1));
        cal::Calibration calibration(bench.system, settings, rec);
        const cal::CalibrationResult r = calibration.run(points);

        const double highest = SimBench::highest_drive_ratio();
        QVERIFY2(highest <= 1.0 + settings.ramp.neighbour_margin, qPrintable(QString::number(highest)));
        QVERIFY(!vexa::sim::State().tone);
        int clipped = 0;
        for (const cal::PointResult& p : r.points) {
            QVERIFY(p.ramp_end != cal::RampEnd::Ceiling);
            const double a_sat = vexa::sim::Response(vexa::MHz(p.f_mhz)).saturation_drive / 0.25 * 100.0;
            if (fault == QLatin1String("walk-off") && p.f_mhz > 125.0) {
                // Nothing but the background: the first point misses its
                // prediction, and the ramp levels off at once, in fine steps
                // after its first.
                QCOMPARE(p.ramp_end, std::optional(cal::RampEnd::Plateau));
                QVERIFY(p.ramped);
                QCOMPARE(p.prediction_missed, p.f_mhz < 135.0);
                QVERIFY2(p.ramp_top_pct < 0.6 * a_sat, qPrintable(QString::number(p.ramp_top_pct)));
                QCOMPARE(p.readings, (p.prediction_missed ? 1 : 0) + 1 + settings.ramp.plateau_readings);
                QCOMPARE(p.unfit_reason, QStringLiteral("flat readings (no rise to a peak)"));
            } else if (p.unfit_reason.endsWith(u"the meter's range clips")) {
                QCOMPARE(fault, QStringLiteral("clip"));
                QVERIFY(p.ramp_top_pct < a_sat); // readings stop rising once they reach the top
                ++clipped;
            } else {
                QVERIFY2(p.fit, qPrintable(p.unfit_reason));
                QVERIFY2(std::fabs(p.fit->a0_pct - a_sat) < 0.02 * a_sat,
                         qPrintable(QString::number(p.f_mhz)));
            }
        }
        if (fault == QLatin1String("clip"))
            QVERIFY(clipped > 0 && clipped < int(points.size()));
        if (fault == QLatin1String("lag"))
            QVERIFY(!rec.lines.filter(QStringLiteral("[Cal] The meter's sensor settles in about")).isEmpty());
        if (fault == QLatin1String("walk-off"))
            QVERIFY(!r.complete);
    }

    // Every fault clears the tone, then puts the amplifier back as the run
    // found it (off when it was not known).
    void faults_clear_the_tone_data()
    {
        add_meter_fault_rows();
        // The stop reaches the wait for the meter's reply.
        QTest::newRow("cancel while the meter is silent") << "cancel-silent"
                                                          << "cancelled" << 1;
    }
    void faults_clear_the_tone()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(int, found);
        vexa::VexaSystem system = connect_sim_system();
        vexa::SystemFunc(system).EnableAmplifier(found == 1);
        FaultyMeter meter(fault, 20);
        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(meter.peer->address());
        if (found >= 0)
            settings.amplifier_found_on = found == 1;
        cal::Calibration calibration(system, settings, rec);
        QString caught;
        try {
            calibration.run(band_points(16), meter.stop.get_token());
        } catch (const std::exception& e) {
            caught = QString::fromUtf8(e.what());
        }
        QVERIFY2(caught.contains(error), qPrintable(caught));
        QVERIFY(!vexa::sim::State().tone);
        QCOMPARE(vexa::sim::State().amplifier_on, found == 1);
        // The tone goes first, then the amplifier, and nothing after it.
        const std::vector<vexa::sim::RecordedCall> switched_off{{"EnableAmplifier", {0.0}}};
        QVERIFY(calls_after_last_clear()
                == (found == 1 ? std::vector<vexa::sim::RecordedCall>{} : switched_off));
        QCOMPARE(rec.amplifier.back(), found == 1);
        QVERIFY(rec.lines.last().endsWith(u"tone cleared, points unchanged."));
        QVERIFY(rec.lines.last().startsWith(fault.startsWith(QLatin1String("cancel")) ? u"[Cal] Cancelled"
                                                                                      : u"[Cal] Failed: "));
    }

    // A run that succeeds leaves the amplifier as it found it, and says so
    // to the observer each time it switches it.
    void amplifier_left_as_found_data()
    {
        QTest::addColumn<int>("found"); // 0 off, 1 on, -1 not known
        QTest::addColumn<QString>("line");
        QTest::newRow("found off") << 0 << "[Cal] Amplifier off again, as the run found it.";
        QTest::newRow("found on") << 1 << QString();
        QTest::newRow("not known") << -1 << "[Cal] Amplifier off: its state before the run was not known.";
    }
    // Goes through found off, found on and not known for a run that succeeds, and then for a
    // refinement of its result. Both have to put the amplifier back and report the same switches.
    void amplifier_left_as_found()
    {
        QFETCH(int, found);
        QFETCH(QString, line);
        vexa::VexaSystem system = connect_sim_system();
        vexa::SystemFunc(system).EnableAmplifier(found == 1);
        BeamMeter beam;
        const auto peer = ScpiPeer::tcp([&](const QByteArray& c) { return beam.answer(c); });
        Recorder rec;
        cal::CalibrationSettings settings = fast_settings(peer->address());
        if (found >= 0)
            settings.amplifier_found_on = found == 1;
        cal::Calibration calibration(system, settings, rec);
        cal::CalibrationResult r = calibration.run(band_points(16));
        QCOMPARE(vexa::sim::State().amplifier_on, found == 1);
        QCOMPARE(rec.amplifier, (found == 1 ? std::vector<bool>{true} : std::vector<bool>{true, false}));
        // An amplifier found on has no line of its own, so its row is empty and the check then
        // expects that no such line is in the log.
        QCOMPARE(rec.lines.contains(line), !line.isEmpty());
        // The refinement too.
        rec.amplifier.clear();
        // The reports were cleared just above, so the list compared below holds those of the
        // refinement alone.
        r = calibration.refine(band_points(16), r);
        QCOMPARE(vexa::sim::State().amplifier_on, found == 1);
        QCOMPARE(rec.amplifier, (found == 1 ? std::vector<bool>{true} : std::vector<bool>{true, false}));
    }

    // One double carries the value for every field and is converted where it is used. The infinite
    // and not-a-number rows matter because a plain comparison with a limit can let such values
    // through: every ordering comparison with NaN is false.
    void settings_refused_before_anything_plays_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("problem");
        QTest::newRow("step 0") << "step" << 0.0 << "the amplitude step must be 0.01 % to 100 %, not 0 %";
        QTest::newRow("step not a number")
            << "step" << double(NAN) << "the amplitude step must be 0.01 % to 100 %, not nan %";
        QTest::newRow("ceiling below a step")
            << "ceiling" << 1.0 << "the amplitude ceiling (1.00 %) is below one step (2.00 %)";
        QTest::newRow("ceiling infinite")
            << "ceiling" << double(INFINITY)
            << "the amplitude ceiling must be more than 0 % and at most 100 %, not inf %";
        QTest::newRow("no verification reading")
            << "verify" << 0.0 << "the verification takes 1 to 1000 readings per point, not 0";
        QTest::newRow("negative settle")
            << "settle" << -5.0 << "the settle time must be 0 to 60000 ms, not -5 ms";
        QTest::newRow("tolerance infinite")
            << "tolerance" << double(INFINITY)
            << "the tolerance must be more than 0 % and less than 100 %, not inf %";
        QTest::newRow("target 0")
            << "target" << 0.0
            << "the target must be more than 0 % and at most 100 % of the weakest peak, not 0 %";
        QTest::newRow("no meter address") << "meter" << 0.0 << "no meter address is given";
    }
    // Changes one field at a time and expects the same problem text from the check itself and in
    // the log of the run, with an exception from both ways into the engine.
    void settings_refused_before_anything_plays()
    {
        QFETCH(QString, field);
        QFETCH(double, value);
        QFETCH(QString, problem);
        // The defaults pass, so the problem found below comes from the one field that the row
        // changes.
        QVERIFY(!cal::settings_problem(cal::CalibrationSettings{}));
        cal::CalibrationSettings s = fast_settings(QStringLiteral("tcp://127.0.0.1:1"));
        if (field == QLatin1String("step"))
            s.step_pct = value;
        if (field == QLatin1String("ceiling"))
            s.ceiling_pct = value;
        if (field == QLatin1String("verify"))
            s.verify_readings = int(value);
        if (field == QLatin1String("settle"))
            s.settle = std::chrono::milliseconds(std::lround(value));
        if (field == QLatin1String("tolerance"))
            s.tolerance = value;
        if (field == QLatin1String("target"))
            s.target_fraction = value;
        // An address of nothing but spaces counts as none. The row's number is not used here.
        if (field == QLatin1String("meter"))
            s.meter_address = QStringLiteral("  ");
        QCOMPARE(cal::settings_problem(s), std::optional(problem));

        vexa::VexaSystem system = connect_sim_system();
        vexa::sim::ClearCalls();
        Recorder rec;
        cal::Calibration calibration(system, s, rec);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calibration.run(band_points(4)));
        // Not even the amplifier may have been switched on, and the log holds the failure alone,
        // without a start line before it.
        QVERIFY(vexa::sim::Calls().empty());
        QCOMPARE(rec.lines, QStringList{QStringLiteral("[Cal] Failed: %1.").arg(problem)});
        // Flattening a recorded sweep plays nothing, but it goes through the same check of the
        // settings and refuses them in the same way.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 cal::flatten_sweep(band_points(4), {{100.0, 2.0, 1e-6, 0.0}}, s, rec));
    }

    // The settings are valid here, so the run gets as far as connecting, and the error is the
    // meter's and not an invalid argument. The check is that no tone was set before the link was
    // there.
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
        // Stops one short, so the last point at 140 MHz gets no readings at all.
        for (std::size_t i = 0; i < points.size() - 1; ++i)
            for (double a = 2; a <= 100; a += 2) {
                // Point 1 has a full set of readings, all of them zero. That has to be told apart
                // from having none, hence the two different reasons below.
                const double p = i == 1 ? 0.0 : BeamMeter::power(points[i].f_mhz, a);
                sweep.push_back({points[i].f_mhz, a, p, 0.0});
                // Ends each ramp at the first 2 % step that is more than 10 % past A0, so the
                // sweep shows the peak and the start of the fall. The break leaves only the
                // amplitude loop.
                if (a > BeamMeter::a0(points[i].f_mhz) * 1.1)
                    break;
            }
        Recorder rec;
        // Needs no synthesiser and no meter. The result is therefore not verified, and the target
        // comes from the points that could be fitted.
        const cal::CalibrationResult r = cal::flatten_sweep(points, sweep, cal::CalibrationSettings{}, rec);
        QVERIFY(!r.verified);
        QCOMPARE(r.points[1].unfit_reason, QStringLiteral("no light"));
        QCOMPARE(r.points[4].unfit_reason, QStringLiteral("no readings"));
        QCOMPARE(r.points[1].ampl_after_pct, 50.0);
        QCOMPARE(r.points[4].ampl_after_pct, 50.0);
        // Only these three points have a fit. The readings come straight from the beam's formula
        // without noise, so the powers can be held to one part in a million of the target.
        for (int i : {0, 2, 3})
            QVERIFY(std::fabs(BeamMeter::power(points[i].f_mhz, r.points[i].ampl_after_pct) - *r.target_w)
                    <= 1e-6 * *r.target_w);
        QVERIFY(rec.lines.contains(
            QStringLiteral("[Cal] f=140.000000MHz not fitted: no readings; amplitude kept at 50.00%.")));
    }
};

// No widgets are used here, so an application object without a GUI is enough, and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestCalibrationRun)
#include "test_calibration_run.moc"
