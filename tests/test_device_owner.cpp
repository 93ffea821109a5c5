// The synthesiser's one owner: one holder at a time, calls refused while another holder has the
// device and never overlapping a call in progress; a session's RF state and the safe disconnect,
// as the simulated synthesiser receives them. No GUI: this binary also runs under ThreadSanitizer.
#include "support/test_support.h"
#include "synth/device_owner.h"
#include "synth/device_state.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using vexa::sim::Call;
using Calls = std::vector<vexa::sim::RecordedCall>;

namespace {

constexpr double kIndependent = vexa::SignalPath::AmplitudeControl_INDEPENDENT;
constexpr double kBypass = vexa::Compensation_BYPASS;

const Calls kRfStateCalls{
    {"UpdateDDSPowerLevel", {12.5}},
    {"UpdateRFAmplitude", {vexa::SignalPath::AmplitudeControl_WIPER_1, 33.0, 1}},
    {"UpdateRFAmplitude", {vexa::SignalPath::AmplitudeControl_WIPER_2, 44.0, 2}},
    {"EnableImagePathCompensation", {kBypass, kBypass}},
    {"SwitchRFAmplitudeControlSource", {kIndependent, 0}},
};

std::shared_ptr<DeviceOwner> owner_of_sim()
{
    return std::make_shared<DeviceOwner>(connect_sim_system());
}

} // namespace

class TestDeviceOwner : public QObject {
    Q_OBJECT

private slots:
    // A second holder is refused with a text naming the first; a moved lease still holds the device,
    // which is free again once the lease is gone. The watcher hears of each change.
    void one_holder_at_a_time_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("store during a calibration") << "calibration"
                                                    << "store";
        QTest::newRow("calibration during a store") << "store"
                                                    << "calibration";
    }
    void one_holder_at_a_time()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const auto owner = owner_of_sim();
        QStringList heard;
        owner->watch([&] { heard << owner->holder(); });
        {
            DeviceLease lease = owner->lease(first);
            try {
                const DeviceLease other = owner->lease(second);
                QFAIL("a second holder got the device");
            } catch (const DeviceBusy& busy) {
                QCOMPARE(busy.holder(), first);
                QCOMPARE(QString::fromUtf8(busy.what()),
                         QStringLiteral("The synthesiser is in use by the %1.").arg(first));
            }
            const DeviceLease moved = std::move(lease);
            QCOMPARE(owner->holder(), first);
            QCOMPARE(moved.holder(), first);
        }
        QCOMPARE(owner->holder(), QString());
        const DeviceLease next = owner->lease(second);
        QCOMPARE(heard, (QStringList{first, QString(), second}));
    }

    // While a holder has the device nothing else reaches it; the holder's own calls do, and so
    // does everyone once it is free. A call that throws leaves the owner usable.
    void calls_refused_while_held()
    {
        const auto owner = owner_of_sim();
        vexa::SignalPath sp(owner->system());
        vexa::sim::ClearCalls();
        QVERIFY(owner->call([&] { sp.ClearTone(); }));
        {
            DeviceLease lease = owner->lease(QStringLiteral("calibration"));
            bool ran = false;
            QVERIFY(!owner->call([&] {
                ran = true;
                sp.ClearTone();
            }));
            QVERIFY(!ran);
            lease.call([&] { sp.PhaseResync(); });
            lease.release();
            QVERIFY(owner->holder().isEmpty());
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 owner->call([] { throw std::runtime_error("refused by the device"); }));
        QVERIFY(owner->call([&] { sp.UpdateDDSPowerLevel(vexa::Percent(10.0)); }));
        QCOMPARE(vexa::sim::Calls(),
                 (Calls{{"ClearTone", {}}, {"PhaseResync", {}}, {"UpdateDDSPowerLevel", {10.0}}}));
    }

    // The device never changes hands in the middle of a call: a lease asked for meanwhile waits.
    void lease_waits_for_a_call_in_progress()
    {
        const auto owner = std::make_shared<DeviceOwner>(vexa::VexaSystem::NoDevice());
        std::promise<void> in_call;
        std::atomic<bool> leased{false};
        bool leased_during_call = true;
        std::thread caller([&] {
            owner->call([&] {
                in_call.set_value();
                // Time for the lease below to be taken, were it not waiting.
                std::this_thread::sleep_for(100ms);
                leased_during_call = leased.load();
            });
        });
        in_call.get_future().wait();
        const DeviceLease lease = owner->lease(QStringLiteral("store"));
        leased = true;
        caller.join();
        QVERIFY(!leased_during_call);
    }

    // The levels, then each channel on its own wiper and the image path in bypass; a refused
    // level is told and the rest follows; without a listener it is thrown, and so is a refused mode.
    void rf_state_data()
    {
        QTest::addColumn<int>("fault"); // a call made to fail once, or -1
        QTest::addColumn<bool>("told");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<int>("calls"); // how many of kRfStateCalls were made
        QTest::addColumn<bool>("thrown");
        QTest::newRow("all of it") << -1 << true << QStringList() << 5 << false;
        QTest::newRow("DDS refused, told")
            << int(Call::UpdateDDSPowerLevel) << true << QStringList{"0: refused"} << 5 << false;
        QTest::newRow("wiper refused, told")
            << int(Call::UpdateRFAmplitude) << true << QStringList{"1: refused"} << 5 << false;
        QTest::newRow("DDS refused, thrown")
            << int(Call::UpdateDDSPowerLevel) << false << QStringList() << 1 << true;
        QTest::newRow("bypass refused")
            << int(Call::EnableImagePathCompensation) << true << QStringList() << 4 << true;
    }
    void rf_state()
    {
        QFETCH(int, fault);
        QFETCH(bool, told);
        QFETCH(QStringList, refused);
        QFETCH(int, calls);
        QFETCH(bool, thrown);
        vexa::SignalPath sp(connect_sim_system());
        vexa::sim::ClearCalls();
        if (fault >= 0)
            vexa::sim::InjectFault(Call(fault), throwing("refused", 1));
        QStringList heard;
        const RfLevelRefused listener = [&](RfLevel level, const std::exception& e) {
            heard << QStringLiteral("%1: %2").arg(int(level)).arg(QString::fromUtf8(e.what()));
        };
        bool threw = false;
        try {
            apply_rf_state(sp, {12.5, 33.0, 44.0}, told ? listener : RfLevelRefused());
        } catch (const std::exception&) {
            threw = true;
        }
        QCOMPARE(threw, thrown);
        QCOMPARE(heard, refused);
        QCOMPARE(vexa::sim::Calls(), Calls(kRfStateCalls.begin(), kRfStateCalls.begin() + calls));
        if (!thrown) {
            const vexa::sim::DeviceState s = vexa::sim::State();
            QCOMPARE(s.image_comp_amplitude, int(vexa::Compensation_BYPASS));
            QCOMPARE(s.image_comp_phase, int(vexa::Compensation_BYPASS));
            QCOMPARE(s.amplitude_control_source, int(kIndependent));
        }
    }

    // The tone is cleared before the link closes, unless it is the one meant to outlive it; a
    // device that refuses the clear is disconnected all the same.
    void safe_disconnect_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("refuse_clear");
        QTest::addColumn<bool>("tone_after");
        QTest::newRow("tone cleared") << false << false << false;
        QTest::newRow("tone kept playing") << true << false << true;
        QTest::newRow("clear refused") << false << true << true;
    }
    void safe_disconnect()
    {
        QFETCH(bool, keep);
        QFETCH(bool, refuse_clear);
        QFETCH(bool, tone_after);
        vexa::VexaSystem system = connect_sim_system();
        vexa::SignalPath(system).SetCalibrationTone(
            vexa::FAP(vexa::MHz(110.0), vexa::Percent(30.0), vexa::Degrees(0.0)));
        vexa::sim::ClearCalls();
        if (refuse_clear)
            vexa::sim::InjectFault(Call::ClearTone, throwing("link lost"));
        leave_safe_and_disconnect(system, keep ? ToneAtExit::KeptPlaying : ToneAtExit::Cleared);
        const vexa::sim::DeviceState s = vexa::sim::State();
        QVERIFY(!s.connected);
        QCOMPARE(s.tone.has_value(), tone_after);
        QCOMPARE(vexa::sim::Calls(), (keep ? Calls() : Calls{{"ClearTone", {}}}));
        vexa::VexaSystem none = vexa::VexaSystem::NoDevice();
        leave_safe_and_disconnect(none); // nothing to reach, nothing thrown
    }
};

QTEST_GUILESS_MAIN(TestDeviceOwner)
#include "test_device_owner.moc"
