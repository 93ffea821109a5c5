/*
 * Sets up a simulated device with its power meter and gives the calibration tests reference
 * figures that do not depend on that meter. A SimBench connects the system, sets the optics and
 * the RF levels, empties the recorded calls and overdrives and then starts the meter, so that a
 * later reading of those records tells of the pass under test. FaultyMeter is the alternative
 * source of readings: a scripted TCP peer that goes wrong from a chosen reading on. The records
 * belong to the simulator, not to these objects, so a true_power() call adds its own ClearTone to
 * what calls_after_last_clear() searches.
 */
#include "support/sim_bench.h"

#include "support/test_support.h"

#include <QTest>

#include <algorithm>
#include <cmath>

LUTPoints band_points(int n)
{
    LUTPoints points;
    // n must be at least 2, since the spacing divides by n - 1. With n = 5 the points lie at 100,
    // 110, 120, 130 and 140 MHz, with phases 0 to 40 degrees.
    for (int i = 0; i < n; ++i)
        points.push_back({100.0 + 40.0 * i / (n - 1), 50.0, 10.0 * i});
    return points;
}

cal::CalibrationSettings fast_settings(const QString& address)
{
    cal::CalibrationSettings s;
    s.meter_address = address;
    s.settle = std::chrono::milliseconds(2);
    // The row "meter silent" in add_meter_fault_rows() expects the text "within 300 ms", so the
    // two change together.
    s.timeouts.reply = std::chrono::milliseconds(300);
    return s;
}

vexa::sim::OpticsSetting uneven_optics()
{
    vexa::sim::OpticsSetting optics;
    optics.transducer_elements = 16;
    optics.saturation_ripple = 0.2;
    optics.meter_noise = 0.003;
    optics.meter_settling = std::chrono::milliseconds(4);
    return optics;
}

SimBench::SimBench(const vexa::sim::OpticsSetting& optics)
    : system(connect_sim_system())
{
    vexa::sim::SetOptics(optics);
    vexa::SignalPath sp(system);
    sp.SwitchRFAmplitudeControlSource(vexa::SignalPath::AmplitudeControl_INDEPENDENT);
    sp.UpdateDDSPowerLevel(vexa::Percent(50.0));
    for (int channel : {1, 2})
        sp.UpdateRFAmplitude(channel == 1 ? vexa::SignalPath::AmplitudeControl_WIPER_1
                                          : vexa::SignalPath::AmplitudeControl_WIPER_2,
                             vexa::Percent(50.0), vexa::RFChannel(channel));
    // Emptied after the RF levels are set, or the set-up's own calls would count as the run's.
    vexa::sim::ClearOverdrives();
    vexa::sim::ClearCalls();
    // Port 0 leaves the choice to the system; StartMeter() gives back the port it got.
    address = QStringLiteral("tcp://127.0.0.1:%1").arg(vexa::sim::StartMeter(0));
}

SimBench::~SimBench()
{
    vexa::sim::StopMeter();
}

double true_power(vexa::VexaSystem& system, double f_mhz, double ampl_pct)
{
    vexa::SignalPath sp(system);
    vexa::SystemFunc amplifier(system);
    // Declared before the amplifier goes on, so that a throw from either call below still reaches
    // its destructor. On success it runs after the return value is computed, hence the power is
    // read while the tone plays. It swallows exceptions because one leaving a destructor during
    // unwinding would end the process.
    struct Silence {
        vexa::SignalPath& sp;
        vexa::SystemFunc& amplifier;
        ~Silence()
        {
            try {
                sp.ClearTone();
                amplifier.EnableAmplifier(false);
            } catch (const std::exception&) {
            }
        }
    } silence{sp, amplifier};
    amplifier.EnableAmplifier(true);
    sp.SetCalibrationTone(vexa::FAP(vexa::MHz(f_mhz), vexa::Percent(ampl_pct), vexa::Degrees(0.0)));
    return vexa::sim::OpticalPower();
}

double true_worst_deviation(vexa::VexaSystem& system, const cal::CalibrationResult& r)
{
    // The result must hold a target. With a target of 0.50 W, a point that gives 0.49 W counts as
    // 0.02.
    double worst = 0.0;
    for (const cal::PointResult& p : r.points)
        worst = std::max(worst, std::fabs(true_power(system, p.f_mhz, p.ampl_after_pct) - *r.target_w)
                                    / *r.target_w);
    return worst;
}

double SimBench::true_power(double f_mhz, double ampl_pct)
{
    // The leading :: is needed: the member of the same name hides the free function here.
    return ::true_power(system, f_mhz, ampl_pct);
}

double SimBench::highest_drive_ratio()
{
    double highest = 0.0;
    for (const vexa::sim::Overdrive& o : vexa::sim::Overdrives())
        highest = std::max(highest, o.drive_ratio);
    return highest;
}

double SimBench::worst_deviation(const cal::CalibrationResult& r)
{
    return true_worst_deviation(system, r);
}

FaultyMeter::FaultyMeter(const QString& fault, int from)
{
    // Both lambdas capture this, so the object must stay where it was constructed.
    beam.fault = [this, fault, from](int n) -> std::optional<ScpiPeer::Answer> {
        if (n < from)
            return std::nullopt;
        if (fault == QLatin1String("silent"))
            return ScpiPeer::Answer{};
        if (fault == QLatin1String("garbage"))
            return ScpiPeer::Answer{"#*?\n"};
        if (fault == QLatin1String("drop"))
            return ScpiPeer::Answer{{}, true};
        // Injected once, at the reading numbered `from`: throwing() defaults to every later call,
        // so one injection lasts.
        if (fault == QLatin1String("synth") && n == from)
            vexa::sim::InjectFault(vexa::sim::Call::SetCalibrationTone, throwing("synthesiser refused"));
        // Matches "cancel-silent" too, which then answers nothing; plain "cancel" falls through
        // and the reading is answered as usual.
        if (fault.startsWith(QLatin1String("cancel")))
            stop.request_stop();
        if (fault == QLatin1String("cancel-silent"))
            return ScpiPeer::Answer{};
        return std::nullopt;
    };
    peer = ScpiPeer::tcp([this](const QByteArray& c) { return beam.answer(c); });
}

void add_meter_fault_rows()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("found");
    QTest::newRow("meter silent") << "silent"
                                  << "meter did not answer READ? within 300 ms" << 0;
    QTest::newRow("garbage") << "garbage"
                             << "power reply is not a number" << -1;
    QTest::newRow("link lost") << "drop"
                               << "link to the meter at 127.0.0.1:" << 1;
    QTest::newRow("synthesiser fault") << "synth"
                                       << "synthesiser refused" << 0;
    QTest::newRow("cancel") << "cancel"
                            << "cancelled" << 1;
    QTest::newRow("cancel, amplifier off") << "cancel"
                                           << "cancelled" << 0;
}

std::optional<std::vector<vexa::sim::RecordedCall>> calls_after_last_clear()
{
    const std::vector<vexa::sim::RecordedCall> calls = vexa::sim::Calls();
    const auto last_clear =
        std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.name == "ClearTone"; });
    if (last_clear == calls.rend())
        return std::nullopt;
    // base() of a reverse iterator points one past the element found. For ClearTone, A, ClearTone,
    // B the result is just B; when ClearTone came last it is an empty vector, which is not the
    // same as no value.
    return std::vector<vexa::sim::RecordedCall>(last_clear.base(), calls.end());
}

std::set<std::string> call_names()
{
    std::set<std::string> names;
    for (const vexa::sim::RecordedCall& c : vexa::sim::Calls())
        names.insert(c.name);
    return names;
}
