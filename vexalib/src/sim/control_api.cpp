// The control API of vexalib/sim.h, through which tests lay out the bench,
// script it and read it back.
#include "sim/bench.h"
#include "sim/bench_device.h"
#include "sim/bench_setting.h"

#include <algorithm>

namespace vexa::sim {

namespace {

// The kinds are the variant's indexes: 0 an int, 1 a double, 2 bytes. An int followed by a double
// is refused, since a second parameter may only be an int or bytes. Each size is tested before its
// elements are read.
void ValidateEventShape(const ScriptedEvent& e)
{
    const auto& p = e.params;
    const auto is = [&](std::size_t i, std::size_t kind) { return p[i].index() == kind; };
    const bool ok = p.empty() || (p.size() == 1 && (is(0, 0) || is(0, 1)))
                    || (p.size() == 2 && is(0, 0) && (is(1, 0) || is(1, 2)));
    if (!ok)
        throw VexaError("ScriptPhase: event " + std::to_string(e.code)
                        + " has parameters of no EventAction form: (), (i), (i, i), (d), (i, bytes)");
}

} // namespace

void ResetBench(const std::vector<SystemSpec>& systems)
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    LayOutLocked(b, systems);
}

void ResetBenchFromSetting(const std::string& setting)
{
    std::optional<MeterRequest> meter;
    {
        std::unique_lock<std::mutex> lock;
        Bench& b = ReadyBench(lock);
        // Without a meter item, a running meter and a pending start are both left as they are.
        if (!ApplyBenchSetting(b, setting).meter_named)
            return;
        // Clearing this keeps the pending start from coming on top of the one made below.
        b.meter_pending = false;
        meter = b.meter;
    }
    // Outside the bench's lock: the meter's thread takes it for each reading.
    Meter().Stop();
    // After "meter=off" the request is empty, so the meter is only stopped.
    if (meter)
        AnnounceMeter(StartMeterAsLaidOut(meter->port, meter->tries));
}

void SetStateDir(const std::string& dir)
{
    std::vector<std::shared_ptr<BenchDevice>> systems;
    {
        std::unique_lock<std::mutex> lock;
        Bench& b = ReadyBench(lock);
        b.state_dir = dir;
        // The shared pointers are copied so that the devices stay alive once the lock is released,
        // and each Reload runs without it.
        systems = b.systems;
    }
    for (auto& d : systems)
        d->Hardware().Reload(dir);
}

std::string StateDir()
{
    std::unique_lock<std::mutex> lock;
    return StateDirLocked(ReadyBench(lock));
}

void InjectFault(Call call, Fault fault, std::optional<std::size_t> system)
{
    // An entry stored with a count of 0 would never be used up, because FaultBook::Take counts
    // down only positive values; it would fail every matching call until cleared.
    if (fault.times == 0)
        return;
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).faults.Add({call, std::move(fault), system});
}

// Also undoes scripted phases, download mischief and the meter's behaviour, except for its
// dialect. Link timing, optics and the systems stay as they are.
void ClearFaults()
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    b.faults.Clear();
    b.scripts.clear();
    b.mischief = DownloadMischief{};
    b.meter_behaviour = MeterBehaviour{b.meter_behaviour.dialect};
}

void SetRandomFaults(double probability, std::uint32_t seed, std::vector<Call> calls)
{
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(probability >= 0.0 && probability <= 1.0))
        throw VexaError("SetRandomFaults: the probability must lie within 0 to 1");
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).faults.SetRandom(probability, seed, std::move(calls));
}

std::vector<RandomFault> TakeRandomFaults()
{
    std::unique_lock<std::mutex> lock;
    return ReadyBench(lock).faults.TakeRandomRecord();
}

std::uint64_t RandomFaultDraws()
{
    std::unique_lock<std::mutex> lock;
    return ReadyBench(lock).faults.RandomDraws();
}

void SetLinkTiming(LinkTiming timing)
{
    // The negated comparison refuses a NaN rate as well as zero and negative ones. A latency of
    // zero is allowed.
    if (!(timing.entries_per_second > 0.0) || timing.latency.count() < 0)
        throw VexaError("SetLinkTiming: the rate must be positive and the latency not negative");
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).timing = timing;
}

void ScriptPhase(Phase phase, std::vector<ScriptedEvent> events, int times)
{
    // All events are checked before anything is stored, so one bad event leaves the scripts
    // untouched, and it throws even when times is 0.
    for (const ScriptedEvent& e : events)
        ValidateEventShape(e);
    if (times == 0)
        return;
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).scripts[phase].push_back({std::move(events), times});
}

void CorruptNextDownload(int entries)
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    // Replaces what a "verify-fail" fault had set, so the lasting damage ends with it. A negative
    // count becomes 0.
    b.mischief.corrupt_times = 1;
    b.mischief.corrupt_entries = std::max(entries, 0);
}

void FailNextDownload()
{
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).mischief.fail = 1;
}

std::size_t SystemCount()
{
    std::unique_lock<std::mutex> lock;
    return ReadyBench(lock).systems.size();
}

DeviceState State(std::size_t system)
{
    return SystemAt(system)->Hardware().Snapshot();
}

std::vector<RecordedCall> Calls(std::size_t system)
{
    return SystemAt(system)->Calls();
}

void ClearCalls(std::size_t system)
{
    SystemAt(system)->ClearCalls();
}

} // namespace vexa::sim

namespace vexa::sim {

void SetOptics(const OpticsSetting& setting)
{
    // Built before the lock is taken: a setting that is refused throws with the bench unchanged,
    // and other users do not wait for the computation.
    auto response = std::make_shared<const AoResponse>(setting);
    std::unique_lock<std::mutex> lock;
    SetOpticsLocked(ReadyBench(lock), setting, std::move(response));
}

OpticsSetting Optics()
{
    std::unique_lock<std::mutex> lock;
    return ReadyBench(lock).optics;
}

BeamResponse Response(MHz frequency)
{
    std::unique_lock<std::mutex> lock;
    return ReadyBench(lock).response->At(frequency.value);
}

double RfDrive(std::size_t system)
{
    // Both fields come from one copy of the output, so the drive belongs to the same state as the
    // lit flag.
    const RfOutput output = SystemAt(system)->Hardware().Light().Output();
    return output.lit ? output.drive : 0.0;
}

double OpticalPower(std::size_t system)
{
    return SystemAt(system)->Hardware().Light().PowerAt(std::chrono::steady_clock::now());
}

std::vector<Overdrive> Overdrives()
{
    std::unique_lock<std::mutex> lock;
    // The list runs system by system, so entries of different systems are not in order of time.
    std::vector<Overdrive> all;
    for (const auto& system : ReadyBench(lock).systems) {
        std::vector<Overdrive> its = system->Hardware().Light().Overdrives(system->Index());
        all.insert(all.end(), its.begin(), its.end());
    }
    return all;
}

void ClearOverdrives()
{
    std::unique_lock<std::mutex> lock;
    for (const auto& system : ReadyBench(lock).systems)
        system->Hardware().Light().ClearOverdrives();
}

namespace {

// No meter starts by itself once a test has chosen.
void CancelPendingMeter()
{
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).meter_pending = false;
}

} // namespace

void SetMeterBehaviour(const MeterBehaviour& behaviour)
{
    if (behaviour.reading_time.count() < 0)
        throw VexaError("SetMeterBehaviour: the reading time must not be negative");
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).meter_behaviour = behaviour;
}

MeterBehaviour CurrentMeterBehaviour()
{
    std::unique_lock<std::mutex> lock;
    return ReadyBench(lock).meter_behaviour;
}

int StartMeter(int port)
{
    // The lock is released again when this returns. Starting or stopping the meter with it held
    // could block, as the meter's thread takes it for each reading.
    CancelPendingMeter();
    return StartMeterAsLaidOut(port, 1);
}

void StopMeter()
{
    CancelPendingMeter();
    Meter().Stop();
}

int MeterPort()
{
    return Meter().Port();
}

} // namespace vexa::sim
