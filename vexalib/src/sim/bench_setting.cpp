/*
 * Turns one text of semicolon-separated items into changes on a Bench whose lock the caller holds.
 * ApplyBenchSetting writes link and meter items to the bench as it reads them, but gathers
 * systems, faults and optics in locals until the whole text is read. It then applies the optics,
 * runs the action stored under each fault name, and lays the systems out last, because one of
 * those actions edits the system list. The small parsers return an empty value or false for bad
 * text, which is reported through Warn and leaves the bench as it was.
 */
#include "sim/bench_setting.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace vexa::sim {

namespace {

// A count of 3 gives the ports SIM0, SIM1 and SIM2, and 0 gives an empty bench. The other fields
// keep their defaults.
std::vector<SystemSpec> NumberedSystems(std::size_t count)
{
    std::vector<SystemSpec> specs(count);
    for (std::size_t i = 0; i < count; ++i)
        specs[i].port = "SIM" + std::to_string(i);
    return specs;
}

// The whole text has to be the number: "12x" stops early, " 12" and "+12" do not start one, and a
// value too big for long sets the error. Negative numbers pass, so callers check the range.
std::optional<long> WholeNumber(const std::string& text)
{
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<double> RealNumber(const std::string& text)
{
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan", which would otherwise reach the optics as settings.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void Warn(const std::string& text)
{
    std::cerr << "vexalib: VEXALIB_SIM_BENCH: " << text << "\n";
}

// A thermal head's reading, and the longest a simulated one may take.
constexpr int kSlowReadingMs = 2500;
// The meter-slow warning in ReadFault spells this limit out, so the two have to change together.
constexpr int kLongestReadingMs = 60000;

// One fault as the setting names it. The name is a key of NamedFaults, and arg stays empty when no
// ":ARG" was given.
struct NamedFault {
    std::string name;
    std::optional<int> arg;
};

using FaultAction = std::function<void(Bench&, const NamedFault&, std::vector<SystemSpec>&)>;

// A fault on every system, for every call.
void AddFault(Bench& b, const NamedFault& named, Call call, Fault::Kind kind, int times = -1, int value = -1)
{
    Fault f;
    f.kind = kind;
    f.text = "Simulated fault: " + named.name;
    f.times = times;
    f.value = value;
    f.arg = named.arg;
    b.faults.Add({call, f, std::nullopt});
}

// The call is captured by value because the returned action is kept in a static map and runs long
// after this function has returned.
FaultAction Throws(Call call)
{
    return [call](Bench& b, const NamedFault& f, auto&) { AddFault(b, f, call, Fault::Kind::Throw); };
}

// Named faults of VEXALIB_SIM_BENCH, for trying the tool's failure paths by hand.
const std::map<std::string, FaultAction>& NamedFaults()
{
    using K = Fault::Kind;
    // Built once, on first use. The keys are also the list of names ReadFault accepts, so a new
    // entry is available at once; one that takes an argument needs a branch there too.
    static const std::map<std::string, FaultAction> faults = {
        {"scan", Throws(Call::Scan)},
        {"connport", Throws(Call::ConnPort)},
        {"model", Throws(Call::Model)},
        {"connect", Throws(Call::Connect)},
        {"signalpath", Throws(Call::SignalPath)},
        {"systemfunc", Throws(Call::SystemFunc)},
        {"vco", Throws(Call::VCO)},
        {"dds", Throws(Call::UpdateDDSPowerLevel)},
        {"wiper", Throws(Call::UpdateRFAmplitude)},
        {"tone", Throws(Call::SetCalibrationTone)},
        {"resync", Throws(Call::PhaseResync)},
        {"amplifier", Throws(Call::EnableAmplifier)},
        {"aomodels", Throws(Call::AODeviceList)},
        {"subscribe", Throws(Call::Subscribe)},
        {"verify-error", Throws(Call::GetVerifyError)},
        {"connect-once",
         [](Bench& b, const NamedFault& f, auto&) { AddFault(b, f, Call::Connect, K::Throw, 1); }},
        {"open-false",
         [](Bench& b, const NamedFault& f, auto&) {
             // Both calls need an entry: with only Open faulted, Connect would still go through.
             AddFault(b, f, Call::Connect, K::Throw);
             AddFault(b, f, Call::Open, K::ReturnFalse);
         }},
        {"open-throw",
         [](Bench& b, const NamedFault& f, auto&) {
             AddFault(b, f, Call::Connect, K::Throw);
             AddFault(b, f, Call::Open, K::Throw);
         }},
        {"invalid",
         [](Bench&, const NamedFault&, std::vector<SystemSpec>& specs) {
             // Changes the specs and not the bench, so it has an effect only while the systems
             // have not been laid out yet.
             for (SystemSpec& s : specs)
                 s.valid = false;
         }},
        {"start-download",
         [](Bench& b, const NamedFault& f, auto&) { AddFault(b, f, Call::StartDownload, K::ReturnFalse); }},
        {"start-verify",
         [](Bench& b, const NamedFault& f, auto&) { AddFault(b, f, Call::StartVerify, K::ReturnFalse); }},
        {"download-error", [](Bench& b, const NamedFault&, auto&) { b.mischief.fail = -1; }},
        {"verify-fail",
         [](Bench& b, const NamedFault& f, auto&) {
             // The count of -1 never runs out, so the damage goes on for every download.
             // "verify-fail:5" damages 5 entries, plain "verify-fail" 3.
             b.mischief.corrupt_times = -1;
             b.mischief.corrupt_entries = f.arg.value_or(3);
         }},
        {"no-events",
         [](Bench& b, const NamedFault&, auto&) {
             // A script with no events, in force for every phase, makes the phase report nothing.
             // It goes behind any scripts already queued.
             b.scripts[Phase::Download].push_back({{}, -1});
             b.scripts[Phase::Verify].push_back({{}, -1});
         }},
        {"store",
         [](Bench& b, const NamedFault& f, auto&) { AddFault(b, f, Call::Store, K::ReturnValue, -1, -1); }},
        {"export",
         [](Bench& b, const NamedFault& f, auto&) { AddFault(b, f, Call::ExportGlobalLUT, K::ReturnFalse); }},
        {"meter-twice", [](Bench& b, const NamedFault&, auto&) { b.meter_behaviour.answers_twice = true; }},
        {"meter-dbm", [](Bench& b, const NamedFault&, auto&) { b.meter_behaviour.starts_in_dbm = true; }},
        {"meter-slow",
         [](Bench& b, const NamedFault& f, auto&) {
             b.meter_behaviour.reading_time = std::chrono::milliseconds(f.arg.value_or(kSlowReadingMs));
         }},
    };
    return faults;
}

// Reads one NAME[:ARG] of a fault item; reports and skips a bad one.
std::optional<NamedFault> ReadFault(const std::string& text)
{
    const auto colon = text.find(':');
    // Without a colon, substr takes the whole text, so "scan" and "subscribe:41" both give their
    // name here. The name is checked before the argument, so a misspelt fault is reported as
    // unknown whatever follows it.
    NamedFault fault{text.substr(0, colon), std::nullopt};
    if (!NamedFaults().contains(fault.name)) {
        Warn("unknown fault '" + fault.name + "'");
        return std::nullopt;
    }
    // A fault that can take an argument may also come without one. "subscribe:" is different: its
    // argument is the empty text, which is no number and is refused below.
    if (colon == std::string::npos)
        return fault;
    const std::string arg = text.substr(colon + 1);
    const std::optional<long> n = WholeNumber(arg);
    if (fault.name == "subscribe") {
        if (!n || *n < CompensationEvents_DOWNLOAD_FINISHED || *n > CompensationEvents_VERIFY_FAIL) {
            Warn("fault subscribe takes an event code 40 to 43, not '" + arg + "'");
            return std::nullopt;
        }
    } else if (fault.name == "meter-slow") {
        if (!n || *n < 0 || *n > kLongestReadingMs) {
            Warn("fault meter-slow takes a reading time of 0 to 60000 ms, not '" + arg + "'");
            return std::nullopt;
        }
    } else if (fault.name == "verify-fail") {
        // The shift binds tighter than the comparison, so the upper limit is 1048576 entries.
        if (!n || *n < 1 || *n > 1 << 20) {
            Warn("fault verify-fail takes a count of damaged entries, 1 or more, not '" + arg + "'");
            return std::nullopt;
        }
    } else {
        Warn("fault " + fault.name + " takes no argument, not '" + arg + "'");
        return std::nullopt;
    }
    // Each branch that gets here has checked that n holds a value and lies in a range that fits an
    // int.
    fault.arg = static_cast<int>(*n);
    return fault;
}

// Replaces the whole timing at once, so the last link item wins. An unknown name returns false and
// leaves the timing alone.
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

std::optional<MeterDialect> DialectNamed(const std::string& name)
{
    static const std::map<std::string, MeterDialect> dialects = {
        {"scpi", MeterDialect::Scpi}, {"lightwave", MeterDialect::Lightwave}, {"pm", MeterDialect::Pm}};
    const auto it = dialects.find(name);
    if (it == dialects.end())
        return std::nullopt;
    return it->second;
}

// An empty result has two meanings, which ok tells apart: "off" asks for no meter and sets ok,
// while a bad port clears it so that the caller keeps the present request.
std::optional<MeterRequest> ReadMeter(const std::string& value, bool& ok)
{
    ok = true;
    if (value == "off")
        return std::nullopt;
    const std::optional<long> port = WholeNumber(value);
    if (!port || *port < 0 || *port > 65535) {
        ok = false;
        Warn("meter takes a port 0 to 65535 or off, not '" + value + "'");
        return std::nullopt;
    }
    // A port named by the user gets a single try, unlike the default request, which moves on
    // through 100 ports. Port 0 lets the system pick one.
    return MeterRequest{static_cast<int>(*port), 1};
}

// The optics items: each sets one field from a number with its unit.
bool SetOpticsItem(OpticsSetting& o, const std::string& key, const std::string& value)
{
    // Handled before the number is parsed, since a model name is text. It is first used when
    // AoResponse is built.
    if (key == "aod") {
        o.aod_model = value;
        return true;
    }
    const std::optional<double> x = RealNumber(value);
    if (!x) {
        Warn(key + " takes a number, not '" + value + "'");
        return false;
    }
    // Rounds to whole milliseconds, so 12.6 becomes 13 ms. Ranges are not checked here: the
    // AoResponse constructor does that for all the fields together.
    const auto ms = [&] { return std::chrono::milliseconds(static_cast<long long>(std::llround(*x))); };
    if (key == "wavelength")
        o.wavelength_nm = *x;
    else if (key == "power")
        o.input_power_w = *x;
    else if (key == "meter-noise")
        o.meter_noise = *x;
    else if (key == "meter-offset")
        o.meter_offset_w = *x;
    else if (key == "meter-settle")
        o.meter_settling = ms();
    else if (key == "overdrive-hold")
        o.overdrive_hold = ms();
    else if (key == "meter-lag")
        o.meter_lag = ms();
    else if (key == "meter-range")
        o.meter_range_w = *x;
    else if (key == "walk-off")
        o.walk_off_mhz = *x;
    else if (key == "resonance")
        o.resonance_mhz = *x;
    else if (key == "resonance-depth")
        o.resonance_depth = *x;
    return true;
}

// Has to list the same keys as SetOpticsItem. A key missing here is reported as unknown, and one
// that is only here would count as set without changing anything.
bool IsOpticsKey(const std::string& key)
{
    static const std::set<std::string> keys = {
        "aod",          "wavelength",   "power",          "meter-noise",
        "meter-offset", "meter-settle", "overdrive-hold", "meter-lag",
        "meter-range",  "walk-off",     "resonance",      "resonance-depth"};
    return keys.contains(key);
}

} // namespace

SettingEffects ApplyBenchSetting(Bench& b, const std::string& setting)
{
    SettingEffects effects;
    // A setting that says nothing about systems still gets one, SIM0.
    std::vector<SystemSpec> specs = NumberedSystems(1);
    std::vector<NamedFault> faults;
    // Working on a copy keeps the present value of each field not named, and lets a refused
    // combination be dropped without touching the bench.
    OpticsSetting optics = b.optics;
    bool optics_named = false;
    std::istringstream in(setting);
    std::string item;
    while (std::getline(in, item, ';')) {
        // For an item of blanks only, the first erase removes everything and the second then
        // starts at npos + 1, which is 0, so the item ends up empty.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty())
            continue;
        // Splits at the first "=". Blanks around it are kept, so "link = slow" has the key "link "
        // and is reported as unknown.
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key == "none" && eq == std::string::npos) {
            specs.clear();
        } else if (key == "systems") {
            const std::optional<long> n = WholeNumber(value);
            // Each good count replaces the list, so the last of several systems or none items
            // decides.
            if (!n || *n < 0 || *n > 16)
                Warn("systems must be 0 to 16, not '" + value + "'");
            else
                specs = NumberedSystems(static_cast<std::size_t>(*n));
        } else if (key == "link") {
            if (!SetLinkByName(b, value))
                Warn("unknown link '" + value + "' (instant, default, slow)");
        } else if (key == "fault" || key == "faults") {
            std::istringstream names(value);
            std::string name;
            // Names are split at commas but not trimmed: in "scan, tone" the second name starts
            // with a blank and is unknown. A bad name does not stop those after it.
            while (std::getline(names, name, ','))
                if (auto fault = ReadFault(name))
                    faults.push_back(*fault);
        } else if (key == "meter") {
            bool ok = false;
            const std::optional<MeterRequest> request = ReadMeter(value, ok);
            if (ok) {
                b.meter = request;
                effects.meter_named = true;
            }
        } else if (key == "meter-dialect") {
            if (const std::optional<MeterDialect> dialect = DialectNamed(value))
                b.meter_behaviour.dialect = *dialect;
            else
                Warn("unknown meter dialect '" + value + "' (scpi, lightwave, pm)");
        } else if (IsOpticsKey(key)) {
            // The |= runs SetOpticsItem for every item, even once optics_named is true; a
            // short-circuiting || would skip the later ones.
            optics_named |= SetOpticsItem(optics, key, value);
        } else {
            Warn("unknown item '" + item + "'");
        }
    }
    // With no optics item the present optics stay untouched, and the meter noise is not reseeded.
    if (optics_named) {
        try {
            // The response is built before SetOpticsLocked is entered, so a value out of range
            // throws while the bench still has its old optics. All optics items are then dropped
            // together: "wavelength=532;walk-off=-1" changes neither.
            SetOpticsLocked(b, optics, std::make_shared<const AoResponse>(optics));
        } catch (const VexaError& e) {
            Warn(e.what());
        }
    }
    // Waits for the end of the text so that "fault=invalid;systems=4" marks all four systems. at()
    // finds each name because ReadFault let only known ones through.
    for (const NamedFault& fault : faults)
        NamedFaults().at(fault.name)(b, fault, specs);
    LayOutLocked(b, specs);
    return effects;
}

} // namespace vexa::sim
