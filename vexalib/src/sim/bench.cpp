#include "sim/bench.h"

#include "sim/bench_device.h"
#include "sim/bench_setting.h"

#include <cstdlib>

namespace vexa::sim {

namespace {

Bench& TheBench()
{
    static Bench bench;
    return bench;
}

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string DefaultStateDir()
{
    if (const char* d = std::getenv("VEXALIB_SIM_STATE_DIR"); d && *d)
        return d;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d)
        return std::string(d) + "/vexalib-sim";
    return EnvOr("HOME", ".") + "/.local/share/vexalib-sim";
}

} // namespace

Bench& ReadyBench(std::unique_lock<std::mutex>& lock)
{
    Bench& b = TheBench();
    lock = std::unique_lock(b.mutex);
    if (!b.initialised) {
        b.initialised = true;
        ApplyBenchSetting(b, EnvOr("VEXALIB_SIM_BENCH", ""));
    }
    return b;
}

std::string StateDirLocked(const Bench& b)
{
    return b.state_dir ? *b.state_dir : DefaultStateDir();
}

void LayOutLocked(Bench& b, const std::vector<SystemSpec>& specs)
{
    for (auto& d : b.systems)
        d->Retire();
    b.systems.clear();
    const std::string dir = StateDirLocked(b);
    for (std::size_t i = 0; i < specs.size(); ++i)
        b.systems.push_back(std::make_shared<BenchDevice>(i, specs[i], dir));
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

bool UseUp(int& count)
{
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

} // namespace vexa::sim
