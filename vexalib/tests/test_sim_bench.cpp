// The simulated bench: discovery, connection, the device state each call
// leaves behind, the recorded calls, and every scriptable fault.
#include "sim_fixture.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace vexa::testing {
namespace {

using sim::Call;
using sim::Fault;

// Both strings are taken by value and lowered before the search, so "SIM0" contains "sim". An
// empty word is found in any text.
bool ContainsNoCase(std::string text, std::string word)
{
    const auto lower = [](std::string s) {
        // The parameter is unsigned char because std::tolower is undefined for negative values
        // other than EOF, which a plain char can hold.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    return lower(text).find(lower(word)) != std::string::npos;
}

// Builds a fault that throws VexaError with this text. The default of -1 keeps it in force until
// the faults are cleared; a positive count is used up call by call.
Fault Throwing(const std::string& text, int times = -1)
{
    Fault f;
    f.kind = Fault::Kind::Throw;
    f.text = text;
    f.times = times;
    return f;
}

// Builds a fault that makes the call return instead of throw. The value matters for ReturnValue;
// the ReturnFalse cases leave it at its default.
Fault Returning(Fault::Kind kind, int value = -1, int times = -1)
{
    Fault f;
    f.kind = kind;
    f.value = value;
    f.times = times;
    return f;
}

class BenchTest : public SimBenchTest {};

TEST_F(BenchTest, ByDefaultScanFindsOneSimulatedSystem)
{
    const std::vector<VexaSystem> systems = ConnectionList().Scan();
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_TRUE(systems[0].IsSystem());
    EXPECT_TRUE(ContainsNoCase(systems[0].ConnPort(), "sim")) << systems[0].ConnPort();
    EXPECT_TRUE(ContainsNoCase(systems[0].Synth().Model(), "simulated")) << systems[0].Synth().Model();
    // Scanning lists the system without connecting to it.
    EXPECT_FALSE(sim::State().connected);
}

TEST_F(BenchTest, ScanReturnsTheBenchsSystemsInOrder)
{
    sim::ResetBench({{"SIMA", "model A"}, {"SIMB", "model B"}, {"SIMC", "model C"}});
    const std::vector<VexaSystem> systems = ConnectionList().Scan();
    ASSERT_EQ(systems.size(), 3u);
    EXPECT_EQ(systems[1].ConnPort(), "SIMB");
    EXPECT_EQ(systems[2].Synth().Model(), "model C");
    EXPECT_FALSE(systems[0] == systems[1]);
    // Equality goes by the system a handle stands for, so handles from two separate scans compare
    // equal.
    EXPECT_TRUE(ConnectionList().Scan()[1] == systems[1]) << "a rescan gives handles to the same systems";
    sim::ResetBench({});
    EXPECT_TRUE(ConnectionList().Scan().empty());
    // The handle in the list outlives its system. The list is const, so Connect is called on a
    // temporary copy.
    EXPECT_THROW(VexaSystem(systems[0]).Connect(), VexaError) << "a system removed from the bench";
}

TEST_F(BenchTest, HandlesAreCopiesOfOneSystem)
{
    VexaSystem a = FirstSystem();
    VexaSystem b = a;
    // Connecting through b and disconnecting through a shows that the link state belongs to the
    // system and not to the handle.
    b.Connect();
    EXPECT_TRUE(sim::State().connected);
    a.Disconnect();
    EXPECT_FALSE(sim::State().connected);
    EXPECT_TRUE(a == b);
}

TEST_F(BenchTest, ConnectOpenAndDisconnectChangeTheLinkState)
{
    VexaSystem s = FirstSystem();
    // The braces matter: with round brackets the statement would declare a new variable named s
    // instead of building a control from the existing one.
    EXPECT_THROW(SignalPath{s}, VexaError) << "controls need a connection";
    // Open and Connect are separate steps: opening sets the open flag and leaves the system
    // unconnected.
    EXPECT_TRUE(s.Open());
    EXPECT_TRUE(sim::State().open);
    EXPECT_FALSE(sim::State().connected);
    s.Connect();
    // This control is built while the link is up and kept past Disconnect, so that its later call
    // can be shown to throw.
    SignalPath sp(s);
    EXPECT_TRUE(sim::State().connected);
    s.Disconnect();
    EXPECT_FALSE(sim::State().connected);
    // Disconnect undoes the earlier Open as well, so both flags end up false.
    EXPECT_FALSE(sim::State().open);
    EXPECT_THROW(sp.ClearTone(), VexaError) << "a control outlives its connection";
    EXPECT_THROW(SystemFunc{s}, VexaError);
}

TEST_F(BenchTest, TheSynthesiserReportsItsCapabilitiesAndValidity)
{
    sim::SystemSpec spec;
    spec.max_table_entries = 2048;
    sim::SystemSpec invalid;
    invalid.port = "SIM1";
    invalid.valid = false;
    // The two specs go in by position, so systems[0] is the one with 2048 entries and systems[1]
    // the invalid one.
    sim::ResetBench({spec, invalid});
    const std::vector<VexaSystem> systems = ConnectionList().Scan();
    const Capabilities cap = systems[0].Synth().GetCap();
    EXPECT_EQ(cap.max_table_entries, 2048u);
    EXPECT_EQ(cap.channels, 2);
    EXPECT_LT(cap.lower_frequency.value, cap.upper_frequency.value);
    EXPECT_TRUE(systems[0].Synth().IsValid());
    EXPECT_FALSE(systems[1].Synth().IsValid());
}

// One step of driving the signal path, the state it must leave and the call it records.
struct ControlStep {
    // Names the step in a failure message, since the steps share one loop.
    const char* what;
    std::function<void(SignalPath&, SystemFunc&)> act;
    // Judges the device state after the step; it may also check what earlier steps left behind.
    std::function<bool(const sim::DeviceState&)> holds;
    // The call's name and its arguments as numbers, enums and booleans included:
    // EnableAmplifier(true) is recorded as 1.0.
    sim::RecordedCall recorded;
};

TEST_F(BenchTest, EveryControlCallLeavesItsStateAndIsRecordedInOrder)
{
    VexaSystem s = ConnectedSystem();
    SignalPath sp(s);
    SystemFunc sf(s);
    VCO vco(s);
    EXPECT_GT(vco.GetGain(), 0.0);
    using SP = SignalPath;
    // The steps run on one device in this order and lean on each other. "wiper 2" still expects
    // the 40.0 that "wiper 1" set, and "amplifier off" expects the 50.0 from "dds", so moving a
    // step can break a later one.
    const std::vector<ControlStep> steps = {
        {"dds",
         [](SP& p, SystemFunc&) { p.UpdateDDSPowerLevel(Percent(50.0)); },
         [](const sim::DeviceState& st) { return st.dds_power_pct == 50.0; },
         {"UpdateDDSPowerLevel", {50.0}}},
        {"wiper 1",
         [](SP& p, SystemFunc&) {
             // The record holds the control, the level and the channel in argument order, here
             // 2.0, 40.0 and 1.0. Channel 1 lands in wiper_pct[0].
             p.UpdateRFAmplitude(SP::AmplitudeControl_WIPER_1, Percent(40.0), RFChannel(1));
         },
         [](const sim::DeviceState& st) { return st.wiper_pct[0] == 40.0 && st.wiper_pct[1] == 0.0; },
         {"UpdateRFAmplitude", {2.0, 40.0, 1.0}}},
        {"wiper 2",
         [](SP& p, SystemFunc&) {
             p.UpdateRFAmplitude(SP::AmplitudeControl_WIPER_2, Percent(30.5), RFChannel(2));
         },
         [](const sim::DeviceState& st) { return st.wiper_pct[0] == 40.0 && st.wiper_pct[1] == 30.5; },
         {"UpdateRFAmplitude", {3.0, 30.5, 2.0}}},
        {"source",
         [](SP& p, SystemFunc&) { p.SwitchRFAmplitudeControlSource(SP::AmplitudeControl_INDEPENDENT); },
         [](const sim::DeviceState& st) {
             // The call passes just the source, yet its record holds a second number, 0.0.
             return st.amplitude_control_source == SP::AmplitudeControl_INDEPENDENT;
         },
         {"SwitchRFAmplitudeControlSource", {4.0, 0.0}}},
        {"image path",
         [](SP& p, SystemFunc&) { p.EnableImagePathCompensation(Compensation_BYPASS, Compensation_BYPASS); },
         [](const sim::DeviceState& st) { return st.image_comp_amplitude == 0 && st.image_comp_phase == 0; },
         {"EnableImagePathCompensation", {0.0, 0.0}}},
        {"amplifier on",
         [](SP&, SystemFunc& f) { f.EnableAmplifier(true); },
         [](const sim::DeviceState& st) { return st.amplifier_on; },
         {"EnableAmplifier", {1.0}}},
        {"tone",
         [](SP& p, SystemFunc&) { p.SetCalibrationTone(FAP(MHz(120.0), Percent(55.0), Degrees(-30.0))); },
         [](const sim::DeviceState& st) {
             // The tone is optional, so its presence is tested before its fields are read; the
             // short circuit keeps an absent tone from being dereferenced.
             return st.tone && st.tone->freq.value == 120.0 && st.tone->ampl.value == 55.0
                    && st.tone->phase.value == -30.0;
         },
         {"SetCalibrationTone", {120.0, 55.0, -30.0}}},
        {"resync",
         [](SP& p, SystemFunc&) { p.PhaseResync(); },
         [](const sim::DeviceState& st) { return st.phase_resyncs == 1; },
         {"PhaseResync", {}}},
        {"stop tone",
         [](SP& p, SystemFunc&) { p.ClearTone(); },
         [](const sim::DeviceState& st) { return !st.tone && st.amplifier_on; },
         {"ClearTone", {}}},
        {"amplifier off",
         [](SP&, SystemFunc& f) { f.EnableAmplifier(false); },
         [](const sim::DeviceState& st) { return !st.amplifier_on && st.dds_power_pct == 50.0; },
         {"EnableAmplifier", {0.0}}},
    };
    // Grows by one entry per step and is compared with the whole record, so an extra, missing or
    // misplaced call shows up at the step that caused it.
    std::vector<sim::RecordedCall> expected_calls;
    for (const ControlStep& step : steps) {
        step.act(sp, sf);
        expected_calls.push_back(step.recorded);
        EXPECT_TRUE(step.holds(sim::State())) << step.what;
        EXPECT_EQ(sim::Calls(), expected_calls) << step.what;
    }
    // ClearCalls empties the record of calls.
    sim::ClearCalls();
    EXPECT_TRUE(sim::Calls().empty());
}

TEST_F(BenchTest, OutOfRangeControlValuesAreRefusedWithoutChangingTheDevice)
{
    VexaSystem s = ConnectedSystem();
    SignalPath sp(s);
    // Sets a level other than zero first, so that a refused call which reset the level, or stored
    // its own value, would be noticed.
    sp.UpdateDDSPowerLevel(Percent(25.0));
    EXPECT_THROW(sp.UpdateDDSPowerLevel(Percent(100.5)), VexaError);
    EXPECT_THROW(sp.UpdateDDSPowerLevel(Percent(-1.0)), VexaError);
    // The level and the channel are ones the device accepts elsewhere; what is refused here is
    // EXTERNAL as the control to set.
    EXPECT_THROW(sp.UpdateRFAmplitude(SignalPath::AmplitudeControl_EXTERNAL, Percent(10.0), RFChannel(1)),
                 VexaError);
    EXPECT_THROW(sp.SetCalibrationTone(FAP(MHz(100.0), Percent(120.0), Degrees(0.0))), VexaError);
    // One snapshot taken after all the refusals serves the three checks below.
    const sim::DeviceState st = sim::State();
    EXPECT_EQ(st.dds_power_pct, 25.0);
    EXPECT_EQ(st.wiper_pct[0], 0.0);
    EXPECT_FALSE(st.tone.has_value());
}

// ---------------------------------------------------------------- scripted faults

// A call under test: what it returns as a number (false/true as 0/1).
using Operation = std::function<int(VexaSystem&)>;

struct FaultCase {
    const char* name;
    // The call that the fault is tied to. The operation may make other calls on the way, such as
    // Connect, and those must work.
    Call call;
    Fault fault;
    // Receives a system that is not connected, so an operation that needs a link has to make it
    // itself.
    Operation op;
    int normal; // the result once the fault is used up
};

// Connects first and then runs the operation, passing its result through. An exception from either
// step reaches the caller.
int Connected(VexaSystem& s, const std::function<int(VexaSystem&)>& op)
{
    s.Connect();
    return op(s);
}

// Gives the operation a fresh download of a 16-entry table. The download is destroyed on return,
// before the caller disconnects the system.
int WithDownload(VexaSystem& s, const std::function<int(CompensationTableDownload&)>& op)
{
    s.Connect();
    CompensationTableDownload d(s, RampTable(16));
    return op(d);
}

// Builds the table of faults, each with an operation that reaches the faulted call and the number
// it gives when nothing fails. Calls without a result return 1 by hand, so that they fit the same
// form.
std::vector<FaultCase> FaultCases()
{
    using K = Fault::Kind;
    // Turns an action on a SignalPath into an Operation. The outer lambda copies f because it
    // outlives this call; the inner one can refer to it, as Connected runs it before returning.
    const auto sp = [](std::function<void(SignalPath&)> f) {
        return [f](VexaSystem& s) {
            return Connected(s, [&](VexaSystem& c) {
                SignalPath p(c);
                f(p);
                return 1;
            });
        };
    };
    // The normal results are plain numbers taken from the default bench: 1 for the one system a
    // scan finds, 4 for the length of its port name, 0 for a model name that is not empty.
    return {
        {"scan", Call::Scan, Throwing("no interfaces"),
         [](VexaSystem&) { return static_cast<int>(ConnectionList().Scan().size()); }, 1},
        {"port", Call::ConnPort, Throwing("port gone"),
         [](VexaSystem& s) { return static_cast<int>(s.ConnPort().size()); }, 4},
        {"model", Call::Model, Throwing("no model"),
         [](VexaSystem& s) { return static_cast<int>(s.Synth().Model().empty()); }, 0},
        {"connect", Call::Connect, Throwing("link down"),
         [](VexaSystem& s) {
             // Reaching the return is the result: a Connect that fails throws before it.
             s.Connect();
             return 1;
         },
         1},
        {"open throws", Call::Open, Throwing("cannot open"),
         [](VexaSystem& s) { return static_cast<int>(s.Open()); }, 1},
        {"open false", Call::Open, Returning(K::ReturnFalse),
         [](VexaSystem& s) { return static_cast<int>(s.Open()); }, 1},
        {"synth", Call::Synth, Throwing("no synth"),
         [](VexaSystem& s) {
             s.Synth();
             return 1;
         },
         1},
        {"invalid", Call::IsValid, Returning(K::ReturnFalse),
         [](VexaSystem& s) { return static_cast<int>(s.Synth().IsValid()); }, 1},
        {"cap", Call::GetCap, Throwing("no cap"),
         [](VexaSystem& s) { return static_cast<int>(s.Synth().GetCap().channels); }, 2},
        {"signal path", Call::SignalPath, Throwing("no sp"),
         [](VexaSystem& s) {
             return Connected(s, [](VexaSystem& c) {
                 // Building the object is the call under test, so the control is not used any
                 // further.
                 SignalPath p(c);
                 return 1;
             });
         },
         1},
        {"system func", Call::SystemFunc, Throwing("no sf"),
         [](VexaSystem& s) {
             return Connected(s, [](VexaSystem& c) {
                 SystemFunc f(c);
                 return 1;
             });
         },
         1},
        {"vco", Call::VCO, Throwing("no vco"),
         [](VexaSystem& s) {
             return Connected(s, [](VexaSystem& c) {
                 VCO v(c);
                 return 1;
             });
         },
         1},
        {"dds", Call::UpdateDDSPowerLevel, Throwing("dds"),
         sp([](SignalPath& p) { p.UpdateDDSPowerLevel(Percent(5.0)); }), 1},
        {"wiper", Call::UpdateRFAmplitude, Throwing("wiper"), sp([](SignalPath& p) {
             p.UpdateRFAmplitude(SignalPath::AmplitudeControl_WIPER_1, Percent(5.0), RFChannel(1));
         }),
         1},
        {"source", Call::SwitchRFAmplitudeControlSource, Throwing("source"), sp([](SignalPath& p) {
             p.SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl_INDEPENDENT);
         }),
         1},
        {"image path", Call::EnableImagePathCompensation, Throwing("image"),
         sp([](SignalPath& p) { p.EnableImagePathCompensation(Compensation_BYPASS, Compensation_ACTIVE); }),
         1},
        {"clear tone", Call::ClearTone, Throwing("clear"), sp([](SignalPath& p) { p.ClearTone(); }), 1},
        {"tone", Call::SetCalibrationTone, Throwing("tone"),
         sp([](SignalPath& p) { p.SetCalibrationTone(FAP(MHz(1.0), Percent(1.0), Degrees(1.0))); }), 1},
        {"resync", Call::PhaseResync, Throwing("resync"), sp([](SignalPath& p) { p.PhaseResync(); }), 1},
        {"amplifier", Call::EnableAmplifier, Throwing("amp"),
         [](VexaSystem& s) {
             return Connected(s, [](VexaSystem& c) {
                 SystemFunc f(c);
                 f.EnableAmplifier(true);
                 return 1;
             });
         },
         1},
        {"ao models", Call::AODeviceList, Throwing("no catalogue"),
         [](VexaSystem&) { return static_cast<int>(AODeviceList::GetList().empty()); }, 0},
        {"subscribe", Call::Subscribe, Throwing("no subscription"),
         [](VexaSystem& s) {
             return WithDownload(s, [](CompensationTableDownload& d) {
                 RecordingHandler h;
                 d.CompensationTableDownloadEventSubscribe(CompensationEvents_VERIFY_FAIL, &h);
                 // The handler is local and goes out of scope before the download does, so it is
                 // taken off again while both still exist.
                 d.CompensationTableDownloadEventUnsubscribe(CompensationEvents_VERIFY_FAIL, &h);
                 return 1;
             });
         },
         1},
        {"unsubscribe", Call::Unsubscribe, Throwing("stuck"),
         [](VexaSystem& s) {
             return WithDownload(s, [](CompensationTableDownload& d) {
                 RecordingHandler h;
                 // Nothing was subscribed before this. Once the fault is used up the call must
                 // return quietly, so removing a handler that is not there is no error.
                 d.CompensationTableDownloadEventUnsubscribe(CompensationEvents_VERIFY_FAIL, &h);
                 return 1;
             });
         },
         1},
        {"download object", Call::DownloadConstruct, Throwing("no transfer"),
         [](VexaSystem& s) { return WithDownload(s, [](CompensationTableDownload&) { return 1; }); }, 1},
        {"start download false", Call::StartDownload, Returning(K::ReturnFalse),
         [](VexaSystem& s) {
             return WithDownload(
                 s, [](CompensationTableDownload& d) { return static_cast<int>(d.StartDownload()); });
         },
         1},
        {"start download throws", Call::StartDownload, Throwing("busy"),
         [](VexaSystem& s) {
             return WithDownload(
                 s, [](CompensationTableDownload& d) { return static_cast<int>(d.StartDownload()); });
         },
         1},
        {"start verify false", Call::StartVerify, Returning(K::ReturnFalse),
         [](VexaSystem& s) {
             return WithDownload(
                 s, [](CompensationTableDownload& d) { return static_cast<int>(d.StartVerify()); });
         },
         1},
        {"start verify throws", Call::StartVerify, Throwing("busy"),
         [](VexaSystem& s) {
             return WithDownload(
                 s, [](CompensationTableDownload& d) { return static_cast<int>(d.StartVerify()); });
         },
         1},
        {"verify error throws", Call::GetVerifyError, Throwing("no code"),
         [](VexaSystem& s) {
             return WithDownload(s, [](CompensationTableDownload& d) { return d.GetVerifyError(); });
         },
         0},
        {"verify error value", Call::GetVerifyError, Returning(K::ReturnValue, 7),
         [](VexaSystem& s) {
             // The fault makes the code 7 once; after that a download on which no verification ran
             // reports 0.
             return WithDownload(s, [](CompensationTableDownload& d) { return d.GetVerifyError(); });
         },
         0},
        {"store fails", Call::Store, Returning(K::ReturnValue, -1),
         [](VexaSystem& s) {
             return WithDownload(
                 s, [](CompensationTableDownload& d) { return d.Store(FileDefault_DEFAULT, "LUTDFLT"); });
         },
         0},
        {"store throws", Call::Store, Throwing("flash"),
         [](VexaSystem& s) {
             return WithDownload(
                 s, [](CompensationTableDownload& d) { return d.Store(FileDefault_DEFAULT, "LUTDFLT"); });
         },
         0},
        {"export false", Call::ExportGlobalLUT, Returning(K::ReturnFalse),
         [](VexaSystem& s) {
             // The exporter is built without a connection, unlike the other objects that take the
             // system here, so the case does not go through Connected.
             CompensationTableExporter e(s);
             e.ProvideGlobalTable(RampTable(4));
             return static_cast<int>(e.ExportGlobalLUT(sim::StateDir() + "/x.lut"));
         },
         1},
    };
}

TEST_F(BenchTest, EveryScriptedFaultActsOnceThenTheCallWorksAgain)
{
    for (const FaultCase& c : FaultCases()) {
        SCOPED_TRACE(c.name);
        // Faults and bench are both renewed for each case, so a fault that was not used up or a
        // stored table cannot leak into the next one.
        sim::ClearFaults();
        sim::ResetBench();
        VexaSystem s = FirstSystem();
        // The table's faults carry times -1 and would last, so a copy is limited to a single use.
        Fault once = c.fault;
        once.times = 1;
        sim::InjectFault(c.call, once);
        if (c.fault.kind == Fault::Kind::Throw) {
            try {
                // The result is ignored, because returning at all is the failure; the line after
                // it reports that.
                c.op(s);
                ADD_FAILURE() << "did not throw";
            } catch (const VexaError& e) {
                EXPECT_EQ(std::string(e.what()), c.fault.text);
            }
        } else {
            // ReturnFalse must show up as 0 and ReturnValue as the value it was given, such as 7
            // for "verify error value".
            EXPECT_EQ(c.op(s), c.fault.kind == Fault::Kind::ReturnFalse ? 0 : c.fault.value);
        }
        // The operation may have left the system connected. Disconnecting makes the second run
        // start as the first did, and it must also be harmless for operations that did not
        // connect, such as "scan".
        s.Disconnect();
        // The same operation on the same system now has to give its normal result, which shows
        // that one use was taken and no damage stayed behind.
        EXPECT_EQ(c.op(s), c.normal) << "after the fault was used up";
        s.Disconnect();
    }
}

TEST_F(BenchTest, EveryControlCallThatFailsIsStillRecordedAndChangesNothing)
{
    VexaSystem s = ConnectedSystem();
    SystemFunc sf(s);
    sim::InjectFault(Call::EnableAmplifier, Throwing("relay stuck"));
    EXPECT_THROW(sf.EnableAmplifier(true), VexaError);
    EXPECT_THROW(sf.EnableAmplifier(true), VexaError) << "times -1 lasts";
    EXPECT_FALSE(sim::State().amplifier_on);
    // Both attempts are in the record with their argument, although neither switched the amplifier
    // on.
    EXPECT_EQ(sim::Calls(),
              (std::vector<sim::RecordedCall>{{"EnableAmplifier", {1.0}}, {"EnableAmplifier", {1.0}}}));
}

TEST_F(BenchTest, ConnectCanFailThenOpenThenFailAgain)
{
    // The fault has two uses. The first and the second Connect take them, and the third one works.
    sim::InjectFault(Call::Connect, Throwing("no answer", 2));
    VexaSystem s = FirstSystem();
    EXPECT_THROW(s.Connect(), VexaError);
    // Open lies between the two failures and succeeds: the fault is tied to Connect, so Open
    // neither fails nor uses it up.
    EXPECT_TRUE(s.Open());
    EXPECT_THROW(s.Connect(), VexaError);
    EXPECT_NO_THROW(s.Connect());
    EXPECT_TRUE(sim::State().connected);
}

TEST_F(BenchTest, AFaultCanTargetOneSystemOrOneEventCode)
{
    sim::SystemSpec second;
    second.port = "SIM1";
    sim::ResetBench({sim::SystemSpec{}, second});
    // The last argument is the position of the system in the bench, so 1 picks the second one and
    // the first still connects.
    sim::InjectFault(Call::Connect, Throwing("only SIM1"), 1);
    Fault sub = Throwing("no verify events");
    // Limits the fault to subscriptions for this event code; the loop below shows that the other
    // codes go through.
    sub.arg = CompensationEvents_VERIFY_SUCCESS;
    sim::InjectFault(Call::Subscribe, sub);

    std::vector<VexaSystem> systems = ConnectionList().Scan();
    EXPECT_NO_THROW(systems[0].Connect());
    EXPECT_THROW(systems[1].Connect(), VexaError);

    CompensationTableDownload d(systems[0], RampTable(8));
    RecordingHandler h;
    for (int code : kAllEvents) {
        if (code == CompensationEvents_VERIFY_SUCCESS)
            EXPECT_THROW(d.CompensationTableDownloadEventSubscribe(code, &h), VexaError);
        else
            EXPECT_NO_THROW(d.CompensationTableDownloadEventSubscribe(code, &h));
    }
    // The handler was declared after the download and is destroyed before it, so its subscriptions
    // are removed first.
    UnsubscribeAll(d, &h);
}

TEST_F(BenchTest, TheSettingForPeopleLaysOutBenchesAndNamedFaults)
{
    // "none" lays out a bench without any system.
    sim::ResetBenchFromSetting("none");
    EXPECT_EQ(sim::SystemCount(), 0u);
    sim::ResetBenchFromSetting("systems=3");
    ASSERT_EQ(ConnectionList().Scan().size(), 3u);
    // Ports are numbered from 0, so the third system is SIM2.
    EXPECT_EQ(ConnectionList().Scan()[2].ConnPort(), "SIM2");

    // Parts of the setting are split by a semicolon and fault names by a comma. No system is named
    // for a fault here: the connect fault is seen on the second system, the invalid one on the
    // first.
    sim::ResetBenchFromSetting("systems=2; fault=connect,invalid");
    std::vector<VexaSystem> systems = ConnectionList().Scan();
    EXPECT_THROW(systems[1].Connect(), VexaError);
    // The connect fault leaves Open working, as in a system that answers but will not connect.
    EXPECT_TRUE(systems[1].Open());
    EXPECT_FALSE(systems[0].Synth().IsValid());

    // Removes the connect and invalid faults before the next setting, so that the scan fault is
    // judged by itself.
    sim::ClearFaults();
    sim::ResetBenchFromSetting("fault=scan");
    EXPECT_THROW(ConnectionList().Scan(), VexaError);
}

TEST_F(BenchTest, TheNamedVerifyFaultMakesEveryVerificationFail)
{
    // The number after the colon is the code that GetVerifyError reports once a verification has
    // failed, here 4.
    sim::ResetBenchFromSetting("fault=verify-fail:4");
    VexaSystem s = ConnectedSystem();
    // A second round with a new download shows that the named fault is not used up by the first
    // failure.
    for (int round = 0; round < 2; ++round) {
        CompensationTableDownload d(s, RampTable(64));
        RecordingHandler h;
        SubscribeAll(d, &h);
        ASSERT_TRUE(d.StartDownload());
        // Waits for the download's own event before verification starts, which puts that event at
        // index 0 and the verification's at index 1.
        h.WaitFor(1);
        // StartVerify still returns true. The failure arrives later as an event, and the error
        // code is read after that.
        ASSERT_TRUE(d.StartVerify());
        const std::vector<Received> events = h.WaitFor(2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].code, CompensationEvents_VERIFY_FAIL);
        EXPECT_EQ(d.GetVerifyError(), 4);
        // Takes the handler off before the round ends, because it is destroyed before the
        // download.
        UnsubscribeAll(d, &h);
    }
}

} // namespace
} // namespace vexa::testing
