// The one simulated bench of the process: its systems, faults, phase
// scripts, link speed and state folder, behind one lock.
#pragma once

#include "sim/faults.h"
#include "sim/meter_server.h"
#include "sim/optics.h"

#include <vexalib/sim.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vexa::sim {

class BenchDevice;

struct PhaseScript {
    std::vector<ScriptedEvent> events;
    int times; // -1: every phase
};

// How the downloads still to come misbehave; counts of -1 never run out.
struct DownloadMischief {
    int fail = 0;
    int corrupt_times = 0;
    int corrupt_entries = 0;
};

// Where the power meter is to listen: from a port, trying so many ports.
struct MeterRequest {
    int port = 5025;
    int tries = 100;
};

struct Bench {
    std::mutex mutex;
    bool initialised = false;
    std::vector<std::shared_ptr<BenchDevice>> systems;
    FaultBook faults;
    LinkTiming timing;
    std::map<Phase, std::deque<PhaseScript>> scripts;
    DownloadMischief mischief;
    std::optional<std::string> state_dir;
    OpticsSetting optics;
    std::shared_ptr<const AoResponse> response;
    std::mt19937 meter_noise;
    std::optional<MeterRequest> meter = MeterRequest{}; // none: no meter
    bool meter_pending = true;                          // started at the first Connect
    MeterBehaviour meter_behaviour;                     // of the meter that starts next
};

// The bench, laid out from VEXALIB_SIM_BENCH on first use; `lock` holds its
// mutex on return.
Bench& ReadyBench(std::unique_lock<std::mutex>& lock);
std::string StateDirLocked(const Bench& b);
// Power-cycles the bench into these systems: the old ones leave it.
void LayOutLocked(Bench& b, const std::vector<SystemSpec>& specs);
// Throws when the bench has no such system.
std::shared_ptr<BenchDevice> SystemAt(std::size_t system);

// Acts on the fault that applies to this call: throws it, or hands it back
// for the call to return instead of its result.
std::optional<Fault> Intercept(Call call, std::optional<std::size_t> system,
                               std::optional<int> arg = std::nullopt);

// Makes the optics of every system and of systems laid out later follow the
// setting; reseeds the meter noise.
void SetOpticsLocked(Bench& b, const OpticsSetting& setting, std::shared_ptr<const AoResponse> response);

// The process's one simulated power meter.
MeterServer& Meter();
// Starts the meter the bench setting asks for, once, when a system is first
// connected: that is when the optics have a synthesiser to show.
void StartPendingMeter();
// Starts the meter with the bench's meter behaviour; returns the port.
int StartMeterAsLaidOut(int port, int tries);
// Says on standard error where the meter listens, when VEXALIB_SIM_VERBOSE
// asks for it: a library stays quiet unless asked.
void AnnounceMeter(int port);

// Uses up one of a count; -1 never runs out. False when none was left.
bool UseUp(int& count);

} // namespace vexa::sim
