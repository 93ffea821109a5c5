#include "sim/bench_setting.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

namespace vexa::sim {

namespace {

std::vector<SystemSpec> NumberedSystems(std::size_t count)
{
    std::vector<SystemSpec> specs(count);
    for (std::size_t i = 0; i < count; ++i)
        specs[i].port = "SIM" + std::to_string(i);
    return specs;
}

// Named faults of VEXALIB_SIM_BENCH, for trying the tool's failure paths by hand.
bool AddNamedFault(Bench& b, const std::string& name, std::optional<int> arg, std::vector<SystemSpec>& specs)
{
    const auto add = [&](Call c, Fault::Kind kind, int times = -1, int value = -1) {
        Fault f;
        f.kind = kind;
        f.text = "Simulated fault: " + name;
        f.times = times;
        f.value = value;
        f.arg = arg;
        b.faults.Add({c, f, std::nullopt});
    };
    using K = Fault::Kind;
    static const std::map<std::string, Call> throwing = {
        {"scan", Call::Scan},
        {"connport", Call::ConnPort},
        {"model", Call::Model},
        {"connect", Call::Connect},
        {"signalpath", Call::SignalPath},
        {"systemfunc", Call::SystemFunc},
        {"vco", Call::VCO},
        {"dds", Call::UpdateDDSPowerLevel},
        {"wiper", Call::UpdateRFAmplitude},
        {"tone", Call::SetCalibrationTone},
        {"resync", Call::PhaseResync},
        {"amplifier", Call::EnableAmplifier},
        {"aomodels", Call::AODeviceList},
        {"subscribe", Call::Subscribe},
        {"verify-error", Call::GetVerifyError},
    };
    if (auto it = throwing.find(name); it != throwing.end()) {
        add(it->second, K::Throw);
    } else if (name == "connect-once") {
        add(Call::Connect, K::Throw, 1);
    } else if (name == "open-false") {
        add(Call::Connect, K::Throw);
        add(Call::Open, K::ReturnFalse);
    } else if (name == "open-throw") {
        add(Call::Connect, K::Throw);
        add(Call::Open, K::Throw);
    } else if (name == "invalid") {
        for (SystemSpec& s : specs)
            s.valid = false;
    } else if (name == "start-download") {
        add(Call::StartDownload, K::ReturnFalse);
    } else if (name == "start-verify") {
        add(Call::StartVerify, K::ReturnFalse);
    } else if (name == "download-error") {
        b.mischief.fail = -1;
    } else if (name == "verify-fail") {
        b.mischief.corrupt_times = -1;
        b.mischief.corrupt_entries = arg.value_or(3);
    } else if (name == "no-events") {
        b.scripts[Phase::Download].push_back({{}, -1});
        b.scripts[Phase::Verify].push_back({{}, -1});
    } else if (name == "store") {
        add(Call::Store, K::ReturnValue, -1, -1);
    } else if (name == "export") {
        add(Call::ExportGlobalLUT, K::ReturnFalse);
    } else {
        return false;
    }
    return true;
}

void Warn(const std::string& text)
{
    std::cerr << "vexalib: VEXALIB_SIM_BENCH: " << text << "\n";
}

bool SetLinkByName(Bench& b, const std::string& name)
{
    if (name == "instant")
        b.timing = LinkTiming{std::chrono::microseconds(0), 1e12};
    else if (name == "default")
        b.timing = LinkTiming{};
    else if (name == "slow")
        b.timing = LinkTiming{std::chrono::microseconds(250000), 256.0};
    else
        return false;
    return true;
}

} // namespace

void ApplyBenchSetting(Bench& b, const std::string& setting)
{
    std::vector<SystemSpec> specs = NumberedSystems(1);
    std::vector<std::pair<std::string, std::optional<int>>> faults;
    std::istringstream in(setting);
    std::string item;
    while (std::getline(in, item, ';')) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty())
            continue;
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "none") {
            specs.clear();
        } else if (key == "systems") {
            const int n = std::atoi(value.c_str());
            if (n < 0 || n > 16 || value.empty())
                Warn("systems must be 0 to 16, not '" + value + "'");
            else
                specs = NumberedSystems(static_cast<std::size_t>(n));
        } else if (key == "link") {
            if (!SetLinkByName(b, value))
                Warn("unknown link '" + value + "' (instant, default, slow)");
        } else if (key == "fault" || key == "faults") {
            std::istringstream names(value);
            std::string name;
            while (std::getline(names, name, ',')) {
                const auto colon = name.find(':');
                std::optional<int> arg;
                if (colon != std::string::npos)
                    arg = std::atoi(name.c_str() + colon + 1);
                faults.emplace_back(name.substr(0, colon), arg);
            }
        } else {
            Warn("unknown item '" + item + "'");
        }
    }
    for (const auto& [name, arg] : faults)
        if (!AddNamedFault(b, name, arg, specs))
            Warn("unknown fault '" + name + "'");
    LayOutLocked(b, specs);
}

} // namespace vexa::sim
