/*
 * Puts the bench's faults, call record and transfer scripts in front of a simulated system that
 * does the work. A typical call first checks for a fault, which may throw or supply the result,
 * and only then reaches system_. Calls that change the signal path or tone also record their
 * arguments before that check. Transfers return a plan of timed steps, built from the system's own
 * step and whatever script the bench holds for that phase. The driver at the end hands these
 * devices to the library.
 */
#include "sim/bench_device.h"

#include "sim/bench.h"

#include <type_traits>

namespace vexa::sim {

namespace {

using detail::Event;
using detail::TableImage;
using detail::TransferPlan;
using detail::TransferStep;

static_assert(std::is_same_v<EventParam, detail::EventParam>, "scripted events travel as device events");

// A fault that makes a call report failure by its result.
bool ReturnsFalse(const std::optional<Fault>& fault)
{
    return fault && fault->kind == Fault::Kind::ReturnFalse;
}

// What a call that returns a number gives under a fault that does not throw.
int ReturnedValue(const Fault& fault)
{
    // A ReturnFalse fault on such a call gives 0.
    return fault.kind == Fault::Kind::ReturnValue ? fault.value : 0;
}

// Copied out of the bench in one go, so that the plan can be built and run without its lock.
struct PhaseExtras {
    LinkTiming timing;
    // No script and an empty script differ: the first lets the device report its own events, the
    // second silences it.
    std::optional<std::vector<ScriptedEvent>> script;
    DownloadFlaws flaws;
};

// Takes what the bench holds for the next phase of that kind.
PhaseExtras TakePhaseExtras(Phase phase)
{
    PhaseExtras extras;
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    extras.timing = b.timing;
    auto& queue = b.scripts[phase];
    if (!queue.empty()) {
        PhaseScript& next = queue.front();
        // Copied before pop_front below can destroy the script that next refers to.
        extras.script = next.events;
        // A script with times 2 serves two phases: the count goes to 1, then to 0, and it is
        // dropped. One with -1 never reaches 0 and stays at the front, ahead of later scripts.
        UseUp(next.times);
        if (next.times == 0)
            queue.pop_front();
    }
    // A verify leaves the mischief counts alone.
    if (phase == Phase::Download) {
        // Both counts run down on the same download: one that is to fail also uses up a
        // corruption.
        extras.flaws.fail = UseUp(b.mischief.fail);
        if (UseUp(b.mischief.corrupt_times))
            extras.flaws.corrupt = b.mischief.corrupt_entries;
    }
    return extras;
}

// The device still does its work; only what it reports is scripted.
TransferPlan Scripted(TransferStep natural, const std::vector<ScriptedEvent>& script)
{
    TransferPlan plan;
    // Runs the device's action at its usual time but throws its events away, so the script alone
    // decides what is reported.
    plan.steps.push_back(TransferStep{natural.at, [action = natural.action] {
                                          action();
                                          return std::vector<Event>{};
                                      }});
    for (const ScriptedEvent& e : script) {
        Event event{e.code, e.params};
        plan.steps.push_back(
            TransferStep{e.delay, [event] { return std::vector<Event>{event}; }, e.before_return});
    }
    return plan;
}

// A missing channel is recorded as 0, which keeps the number of recorded arguments fixed.
double ChannelArg(const std::optional<RFChannel>& channel)
{
    return channel ? channel->value() : 0.0;
}

} // namespace

BenchDevice::BenchDevice(std::size_t index, SystemSpec spec, const std::string& state_dir,
                         std::shared_ptr<const AoResponse> optics)
    : index_(index)
    , system_(std::make_shared<SimSystem>(std::move(spec), state_dir, std::move(optics)))
{
}

// Returns a copy made under the lock, so the caller can go through it while other threads record
// calls.
std::vector<RecordedCall> BenchDevice::Calls()
{
    std::lock_guard lock(calls_mutex_);
    return calls_;
}

void BenchDevice::ClearCalls()
{
    std::lock_guard lock(calls_mutex_);
    calls_.clear();
}

// Adds this device's index, so that a fault can be aimed at one system of the bench.
std::optional<Fault> BenchDevice::Check(Call call, std::optional<int> arg)
{
    return Intercept(call, index_, arg);
}

// Records first, so a call that a fault makes throw still shows in the record. The record's mutex
// is released before Check takes the bench's, so the two are not held together.
void BenchDevice::RecordAndCheck(Call call, std::vector<double> args)
{
    {
        std::lock_guard lock(calls_mutex_);
        calls_.push_back(RecordedCall{CallName(call), std::move(args)});
    }
    Check(call);
}

std::string BenchDevice::Port()
{
    Check(Call::ConnPort);
    return system_->Spec().port;
}

std::string BenchDevice::Model()
{
    Check(Call::Model);
    return system_->Spec().model;
}

void BenchDevice::Connect()
{
    Check(Call::Connect);
    system_->Connect();
    // Last, so that a Connect that throws leaves the meter pending for the next one.
    StartPendingMeter();
}

bool BenchDevice::Open()
{
    // Under this fault the system is not opened at all.
    if (ReturnsFalse(Check(Call::Open)))
        return false;
    return system_->Open();
}

void BenchDevice::Disconnect()
{
    system_->Disconnect();
}

// Has no work of its own; it exists as a point where a fault can strike.
void BenchDevice::PrepareSynth()
{
    Check(Call::Synth);
}

bool BenchDevice::IsValid()
{
    if (ReturnsFalse(Check(Call::IsValid)))
        return false;
    return system_->Spec().valid;
}

Capabilities BenchDevice::Cap()
{
    Check(Call::GetCap);
    return system_->Cap();
}

// The fault is checked before the connection, so a scripted error wins over the one for a system
// that is not connected.
void BenchDevice::AttachControl(Call control)
{
    Check(control);
    system_->RequireConnected();
}

void BenchDevice::AttachSignalPath()
{
    AttachControl(Call::SignalPath);
}

void BenchDevice::AttachSystemFunc()
{
    AttachControl(Call::SystemFunc);
}

void BenchDevice::AttachVco()
{
    AttachControl(Call::VCO);
}

void BenchDevice::UpdateDDSPowerLevel(Percent level)
{
    RecordAndCheck(Call::UpdateDDSPowerLevel, {level.value});
    system_->UpdateDDSPowerLevel(level);
}

void BenchDevice::UpdateRFAmplitude(SignalPath::AmplitudeControl wiper, Percent level, RFChannel channel)
{
    // Recorded in the order of the parameters, with the wiper as its enum number.
    RecordAndCheck(Call::UpdateRFAmplitude,
                   {static_cast<double>(wiper), level.value, static_cast<double>(channel.value())});
    system_->UpdateRFAmplitude(wiper, level, channel);
}

void BenchDevice::SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl source,
                                                 std::optional<RFChannel> channel)
{
    // The channel goes only into the record; the system gets the source alone.
    RecordAndCheck(Call::SwitchRFAmplitudeControlSource, {static_cast<double>(source), ChannelArg(channel)});
    system_->SwitchRFAmplitudeControlSource(source);
}

void BenchDevice::EnableImagePathCompensation(Compensation amplitude, Compensation phase)
{
    RecordAndCheck(Call::EnableImagePathCompensation,
                   {static_cast<double>(amplitude), static_cast<double>(phase)});
    system_->EnableImagePathCompensation(amplitude, phase);
}

void BenchDevice::ClearTone()
{
    RecordAndCheck(Call::ClearTone, {});
    system_->ClearTone();
}

void BenchDevice::SetCalibrationTone(const FAP& tone)
{
    RecordAndCheck(Call::SetCalibrationTone, {tone.freq.value, tone.ampl.value, tone.phase.value});
    system_->SetCalibrationTone(tone);
}

void BenchDevice::PhaseResync()
{
    RecordAndCheck(Call::PhaseResync, {});
    system_->PhaseResync();
}

void BenchDevice::EnableAmplifier(bool on)
{
    RecordAndCheck(Call::EnableAmplifier, {on ? 1.0 : 0.0});
    system_->EnableAmplifier(on);
}

// Neither recorded nor open to faults.
double BenchDevice::VcoGain()
{
    return system_->VcoGain();
}

void BenchDevice::OpenTransfer()
{
    Check(Call::DownloadConstruct);
}

void BenchDevice::Subscribe(int code)
{
    // The event code goes along as the argument, so a fault can be limited to one code.
    Check(Call::Subscribe, code);
}

void BenchDevice::Unsubscribe(int code)
{
    Check(Call::Unsubscribe, code);
}

TransferPlan BenchDevice::PlanPhase(Phase phase, const TableImage& image)
{
    // Comes before TakePhaseExtras: an image that is refused here does not use up a script or a
    // download flaw.
    system_->RequireTransferable(image);
    const PhaseExtras extras = TakePhaseExtras(phase);
    TransferStep natural = phase == Phase::Download
                               ? system_->DownloadStep(image, extras.timing, extras.flaws)
                               : system_->VerifyStep(image, extras.timing);
    // Tests whether a script is present, not whether it has events; an empty one still replaces
    // the device's reports.
    if (extras.script)
        return Scripted(std::move(natural), *extras.script);
    TransferPlan plan;
    plan.steps.push_back(std::move(natural));
    return plan;
}

// A ReturnFalse fault gives no plan and leaves the scripts and flaws for the next download that
// starts.
std::optional<TransferPlan> BenchDevice::StartDownload(const TableImage& image)
{
    if (ReturnsFalse(Check(Call::StartDownload)))
        return std::nullopt;
    return PlanPhase(Phase::Download, image);
}

std::optional<TransferPlan> BenchDevice::StartVerify(const TableImage& image)
{
    if (ReturnsFalse(Check(Call::StartVerify)))
        return std::nullopt;
    return PlanPhase(Phase::Verify, image);
}

int BenchDevice::VerifyError()
{
    // Any fault that does not throw replaces the count, whatever the last verify found.
    if (const auto fault = Check(Call::GetVerifyError))
        return ReturnedValue(*fault);
    return system_->LastVerifyMismatches();
}

int BenchDevice::Store(const TableImage& image, const std::string& name, bool make_default)
{
    // With a fault nothing is stored; the caller gets only the scripted number.
    if (const auto fault = Check(Call::Store))
        return ReturnedValue(*fault);
    return system_->Store(image, name, make_default);
}

bool BenchDevice::ExportGlobalLUT(const std::optional<CompensationTable>& table, const std::string& path)
{
    if (ReturnsFalse(Check(Call::ExportGlobalLUT)))
        return false;
    // Without a table the answer is false and no file is touched.
    return table && table->Save(path);
}

std::vector<std::shared_ptr<detail::Device>> BenchDriverImpl::Discover()
{
    // Must precede the lock below: Intercept takes the same mutex itself and would deadlock.
    Intercept(Call::Scan, std::nullopt);
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    // Copies the pointers, so the list stays usable after the bench is laid out anew.
    return {b.systems.begin(), b.systems.end()};
}

void BenchDriverImpl::ReadModelCatalogue()
{
    Intercept(Call::AODeviceList, std::nullopt);
}

} // namespace vexa::sim

namespace vexa::detail {

std::shared_ptr<Driver> BenchDriver()
{
    // Built at the first call and shared by later ones.
    static const std::shared_ptr<Driver> driver = std::make_shared<sim::BenchDriverImpl>();
    return driver;
}

} // namespace vexa::detail
