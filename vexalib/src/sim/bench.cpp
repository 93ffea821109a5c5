/*
 * Keeps the simulated bench behind one mutex and hands out what callers need from it. ReadyBench
 * takes the lock into the caller's unique_lock and sets the bench up on first use; the functions
 * ending in Locked expect that lock to be held. The mutex is not recursive, so code holding it
 * must not call SystemAt, Intercept or Meter. Slower work, such as sensing light or starting the
 * meter, runs on copies and shared pointers after the lock is released.
 */
#include "sim/bench.h"

#include "sim/bench_device.h"
#include "sim/bench_setting.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace vexa::sim {

namespace {

Bench& TheBench()
{
    static Bench bench;
    return bench;
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string DefaultStateDir()
{
    // The first non-empty variable wins; without any of them the folder is
    // ./.local/share/vexalib-sim.
    if (const char* d = std::getenv("VEXALIB_SIM_STATE_DIR"); d && *d)
        return d;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d)
        return std::string(d) + "/vexalib-sim";
    return EnvOr("HOME", ".") + "/.local/share/vexalib-sim";
}

// What the meter shows at its wavelength setting: the first-order beam of the
// first connected system as it was one settling time ago (as much of it as is
// on the sensor, through the sensor's lag), through a sensor whose
// responsivity grows with the wavelength (constant quantum efficiency), with
// noise and offset, and no more than the top of its range.
double MeterReading(double wavelength_nm)
{
    OpticsSetting setting;
    std::shared_ptr<BenchDevice> lit;
    double relative = 0.0;
    double dark = 0.0;
    {
        // The shared pointer keeps the system alive after the lock is gone, even if the bench is
        // laid out anew meanwhile.
        std::unique_lock<std::mutex> lock;
        Bench& b = ReadyBench(lock);
        setting = b.optics;
        for (const auto& system : b.systems)
            if (system->Hardware().IsConnected()) {
                lit = system;
                break;
            }
        std::normal_distribution<double> normal;
        // Both numbers are drawn even when no system is connected.
        relative = normal(b.meter_noise);
        dark = normal(b.meter_noise);
    }
    const auto seen = std::chrono::steady_clock::now() - setting.meter_settling;
    const double light = lit ? lit->Hardware().Light().SensedAt(seen, setting) : 0.0;
    // With the light at 400 nm and the meter set to 800 nm, half the light is shown.
    const double sensed = light * setting.wavelength_nm / wavelength_nm;
    const double reading = sensed * (1.0 + setting.meter_noise * relative) + setting.meter_dark_noise_w * dark
                           + setting.meter_offset_w;
    // A range of zero or less means no limit. Only the top is clipped, so noise and offset can
    // give a negative reading.
    return setting.meter_range_w > 0.0 ? std::min(reading, setting.meter_range_w) : reading;
}

} // namespace

Bench& ReadyBench(std::unique_lock<std::mutex>& lock)
{
    Bench& b = TheBench();
    lock = std::unique_lock(b.mutex);
    if (!b.initialised) {
        // Set before the work, so a setting that throws is not applied again by the next call.
        b.initialised = true;
        // Comes before the bench setting, so that systems laid out by it find a response.
        SetOpticsLocked(b, b.optics, std::make_shared<const AoResponse>(b.optics));
        ApplyBenchSetting(b, EnvOr("VEXALIB_SIM_BENCH", ""));
    }
    return b;
}

std::string StateDirLocked(const Bench& b)
{
    return b.state_dir ? *b.state_dir : DefaultStateDir();
}

// Retires the old systems before dropping them, since callers may still hold pointers to them. The
// position in specs becomes the system's index.
void LayOutLocked(Bench& b, const std::vector<SystemSpec>& specs)
{
    for (auto& d : b.systems)
        d->Retire();
    b.systems.clear();
    const std::string dir = StateDirLocked(b);
    for (std::size_t i = 0; i < specs.size(); ++i)
        b.systems.push_back(std::make_shared<BenchDevice>(i, specs[i], dir, b.response));
}

std::shared_ptr<BenchDevice> SystemAt(std::size_t system)
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    if (system >= b.systems.size())
        throw VexaError("The bench has no system " + std::to_string(system) + " (it has "
                        + std::to_string(b.systems.size()) + ")");
    return b.systems[system];
}

std::optional<Fault> Intercept(Call call, std::optional<std::size_t> system, std::optional<int> arg)
{
    std::optional<Fault> taken;
    {
        std::unique_lock<std::mutex> lock;
        taken = ReadyBench(lock).faults.Take(call, system, arg);
    }
    if (taken && taken->kind == Fault::Kind::Throw)
        throw VexaError(taken->text);
    return taken;
}

void SetOpticsLocked(Bench& b, const OpticsSetting& setting, std::shared_ptr<const AoResponse> response)
{
    b.optics = setting;
    b.response = std::move(response);
    // Setting the same seed again replays the same noise.
    b.meter_noise.seed(setting.meter_seed);
    for (const auto& system : b.systems)
        system->Hardware().Light().SetResponse(b.response);
}

MeterServer& Meter()
{
    // The bench is made first, so that it outlives the meter's thread.
    {
        std::unique_lock<std::mutex> lock;
        ReadyBench(lock);
    }
    static MeterServer meter(MeterReading);
    return meter;
}

void StartPendingMeter()
{
    std::optional<MeterRequest> request;
    {
        std::unique_lock<std::mutex> lock;
        Bench& b = ReadyBench(lock);
        if (!b.meter_pending)
            return;
        // Cleared under the lock, so of several simultaneous connects only one starts the meter.
        b.meter_pending = false;
        request = b.meter;
    }
    if (!request)
        return;
    try {
        AnnounceMeter(StartMeterAsLaidOut(request->port, request->tries));
    } catch (const VexaError& e) {
        // Reported instead of thrown, so that the Connect that led here still succeeds.
        std::cerr << "vexalib: " << e.what() << "\n";
    }
}

int StartMeterAsLaidOut(int port, int tries)
{
    MeterBehaviour behaviour;
    {
        std::unique_lock<std::mutex> lock;
        behaviour = ReadyBench(lock).meter_behaviour;
    }
    // Called without the lock: Meter() and each reading take the bench mutex themselves.
    return Meter().Start(port, tries, behaviour);
}

void AnnounceMeter(int port)
{
    const char* verbose = std::getenv("VEXALIB_SIM_VERBOSE");
    if (verbose && *verbose && std::string(verbose) != "0")
        std::cerr << "vexalib: simulated power meter listening on 127.0.0.1:" << port << "\n";
}

// A count of 2 gives true twice, then false; -1 gives true and stays -1.
bool UseUp(int& count)
{
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

} // namespace vexa::sim
