// The simulated synthesiser bench: an interface driver whose systems behave
// like the hardware (state that sticks, paced transfers, a persisted file
// system) and whose every call point can be made to fail on purpose.
#include "internal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <utility>

namespace vexa::sim {

namespace {

using detail::DeviceWord;
using detail::Event;
using detail::Override;
using detail::TableImage;
using detail::TransferKind;
using detail::TransferPlan;
using detail::TransferStep;

constexpr double kVcoGainMHzPerVolt = 12.5;
constexpr double kCapLowerMHz = 1.0;
constexpr double kCapUpperMHz = 500.0;
constexpr int kChannels = 2;

// Store() results besides a file index.
constexpr int kStoreBadName = -1;
// Store() otherwise returns an index from 0 up, so the failures must stay negative.
// DrawRandomFault computes its failure value as -1, -2 or -3, so the three codes must also stay
// next to each other.
constexpr int kStoreFull = -2;
constexpr int kStoreWriteFailed = -3;

// One injected fault. An entry with no system matches calls on all systems, and its times count
// goes down in TakeFault until the entry is erased.
struct FaultEntry {
    Call call;
    Fault fault;
    std::optional<std::size_t> system;
};

// What a phase reports in place of its natural event. An empty event list is a valid script: the
// phase then does its work and reports nothing.
struct PhaseScript {
    std::vector<ScriptedEvent> events;
    int times; // -1: every phase
};

// How the downloads still to come misbehave; counts of -1 never run out.
struct DownloadMischief {
    // Used up by PlanTransfer through UseUp, so 1 spoils one download and -1 spoils all that
    // follow.
    int fail = 0;
    int corrupt_times = 0;
    int corrupt_entries = 0;
};

// Faults drawn at random: which calls, how often, and what was made.
struct RandomMode {
    double probability = 0.0;
    std::vector<Call> calls; // empty: every call point
    std::mt19937 generator;
    // Counts the calls that passed the filter, whether or not a fault came of them; made counts
    // the faults and numbers them.
    std::uint64_t draws = 0;
    std::uint64_t made = 0;
    std::vector<RandomFault> record;
};

class SimDevice;

// All state shared between the control functions, the driver and the devices. The mutex guards
// every other field. Where both locks are needed, it is taken before a device's own mutex_, as
// LayOutLocked does; taking them the other way round could deadlock.
struct Bench {
    std::mutex mutex;
    bool initialised = false;
    std::vector<std::shared_ptr<SimDevice>> systems;
    std::vector<FaultEntry> faults;
    LinkTiming timing;
    // Index 0 queues scripts for downloads, index 1 for verifications. The front script is used
    // until its times run out, then the next one takes over.
    std::deque<PhaseScript> scripts[2];
    DownloadMischief mischief;
    std::optional<RandomMode> random;
    std::optional<std::string> state_dir;
};

Bench& TheBench()
{
    // Built on first use, so it is ready for callers that run during static initialisation, and
    // the language makes that construction thread-safe.
    static Bench bench;
    return bench;
}

// The caller passes an empty lock, which comes back holding the bench mutex; the reference may be
// used only while that lock is held. The mutex is not recursive, so a thread that already holds it
// must not call this again.
Bench& ReadyBench(std::unique_lock<std::mutex>& lock);

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? std::string(v) : fallback;
}

std::string DefaultStateDir()
{
    // The first non-empty variable wins. With XDG_DATA_HOME=/data the folder is /data/vexalib-sim;
    // with HOME unset as well it falls back to ./.local/share/vexalib-sim.
    if (const char* d = std::getenv("VEXALIB_SIM_STATE_DIR"); d && *d)
        return d;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d)
        return std::string(d) + "/vexalib-sim";
    return EnvOr("HOME", ".") + "/.local/share/vexalib-sim";
}

std::string StateDirLocked(Bench& b)
{
    // A folder set through SetStateDir wins over the environment, which is otherwise read afresh
    // at each call. The caller holds the bench mutex.
    return b.state_dir ? *b.state_dir : DefaultStateDir();
}

bool Matches(const FaultEntry& e, Call call, std::optional<std::size_t> system, std::optional<int> arg)
{
    if (e.call != call)
        return false;
    // The system is compared only when both sides name one, so an entry for system 1 still matches
    // a call that belongs to no system, such as Scan.
    if (e.system && system && *e.system != *system)
        return false;
    // An entry without an argument matches any call of its kind; one with an argument needs the
    // call to carry the same value, and a call that carries none does not match.
    return !e.fault.arg || (arg && *e.fault.arg == *arg);
}

// The ways a call can fail besides throwing: by its result.
std::optional<Fault::Kind> FailureByResult(Call call)
{
    switch (call) {
    case Call::Open:
    case Call::IsValid:
    case Call::StartDownload:
    case Call::StartVerify:
    case Call::ExportGlobalLUT: return Fault::Kind::ReturnFalse;
    case Call::Store: return Fault::Kind::ReturnValue;
    default: return std::nullopt;
    }
}

// Draws for one call of the random mode; the fault it makes, if any.
std::optional<Fault> DrawRandomFault(RandomMode& mode, Call call)
{
    if (!mode.calls.empty() && std::find(mode.calls.begin(), mode.calls.end(), call) == mode.calls.end())
        return std::nullopt;
    // Counted after the filter, so RandomFaultDraws() tells how many calls could have failed, not
    // how many were made.
    ++mode.draws;
    // The number drawn is at least 0 and below 1, so a probability of 1 makes a fault at each
    // draw. The same seed gives the same faults only if the calls come in the same order.
    if (std::uniform_real_distribution<double>(0.0, 1.0)(mode.generator) >= mode.probability)
        return std::nullopt;
    RandomFault made;
    made.serial = ++mode.made;
    made.call = call;
    // The coin is tossed only for calls that can fail by result. Such calls take more numbers from
    // the generator than others, so changing FailureByResult shifts the whole sequence for a given
    // seed.
    if (const auto by_result = FailureByResult(call); by_result && mode.generator() % 2 == 0) {
        made.kind = *by_result;
        // Store's failures: bad name, file system full, state file not written.
        if (made.kind == Fault::Kind::ReturnValue)
            made.value = -1 - static_cast<int>(mode.generator() % 3);
    } else {
        made.kind = Fault::Kind::Throw;
        made.text = "Random fault #" + std::to_string(made.serial) + " in " + detail::CallName(call);
    }
    // The record grows until TakeRandomFaults collects it. The fault returned below is used once
    // and never enters the list of injected faults.
    mode.record.push_back(made);
    Fault fault;
    fault.kind = made.kind;
    fault.text = made.text;
    fault.value = made.value;
    return fault;
}

// The fault that applies to this call: the first matching scripted fault
// (using up one of its times), else one drawn by the random mode, if any.
std::optional<Fault> TakeFault(Bench& b, Call call, std::optional<std::size_t> system, std::optional<int> arg)
{
    // Entries are tried in the order they were added, so an earlier general fault hides a later,
    // more specific one until it is used up. While an entry matches, the random mode does not draw
    // at all.
    auto it = std::find_if(b.faults.begin(), b.faults.end(),
                           [&](const FaultEntry& e) { return Matches(e, call, system, arg); });
    if (it == b.faults.end())
        return b.random ? DrawRandomFault(*b.random, call) : std::nullopt;
    // Copied before the entry may be erased, since erasing makes the iterator invalid.
    Fault fault = it->fault;
    // A negative count is never lowered, so such a fault lasts until ClearFaults. With times at 2,
    // two calls fail and the second erases the entry.
    if (it->fault.times > 0 && --it->fault.times == 0)
        b.faults.erase(it);
    return fault;
}

// Acts on the fault that applies to this call: throws, or says what to return instead.
std::optional<Override> ApplyFault(Call call, std::optional<std::size_t> system,
                                   std::optional<int> arg = std::nullopt)
{
    std::optional<Fault> taken;
    {
        // The bench lock ends with this block, so the throw below and whatever the caller does
        // next happen with the bench free.
        std::unique_lock<std::mutex> lock;
        taken = TakeFault(ReadyBench(lock), call, system, arg);
    }
    if (!taken)
        return std::nullopt;
    const Fault& fault = *taken;
    switch (fault.kind) {
    case Fault::Kind::Throw: throw VexaError(fault.text);
    case Fault::Kind::ReturnFalse: return Override{true, 0};
    case Fault::Kind::ReturnValue: return Override{false, fault.value};
    }
    return std::nullopt;
}

std::chrono::steady_clock::duration PhaseDuration(const LinkTiming& t, std::size_t entries)
{
    // Entries divided by the rate, plus the fixed latency: 512 entries at 256 per second with a
    // latency of 0.25 s take 2.25 s. The rate must be above zero, which SetLinkTiming enforces and
    // the named links keep to.
    const std::chrono::duration<double> transfer(static_cast<double>(entries) / t.entries_per_second);
    return t.latency + std::chrono::duration_cast<std::chrono::steady_clock::duration>(transfer);
}

// 1 to 8 characters from A-Z, 0-9 and '_'.
bool ValidFileName(const std::string& name)
{
    // Letters are compared as ranges rather than with isalnum, so lower case is refused and the
    // locale has no say. Having no spaces and no '-' also keeps names readable in the state file.
    const auto allowed = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    return !name.empty() && name.size() <= 8 && std::all_of(name.begin(), name.end(), allowed);
}

StoredFile Decoded(const std::string& name, const TableImage& image)
{
    return StoredFile{name, detail::DecodeWords(image.words), image.lower_mhz, image.upper_mhz};
}

// ---------------------------------------------------------------- file system state file

struct NamedImage {
    std::string name;
    TableImage image;
};

struct FileSystem {
    std::vector<NamedImage> files;
    std::optional<std::string> default_file;
};

// Writes whitespace-separated text: a version line, the default file, then for each file a header
// with name, limits and entry count, followed by one "amplitude phase" line per entry.
// ParseFileSystem must be changed along with it.
std::string SerialiseFileSystem(const FileSystem& fs)
{
    std::ostringstream out;
    // Seventeen significant digits let a double come back from text with exactly the same value.
    out.precision(17);
    out << "vexalib-sim-state 1\n";
    // A lone "-" stands for no default. It cannot clash with a real file, because ValidFileName
    // does not allow that character.
    out << "default " << (fs.default_file ? *fs.default_file : "-") << "\n";
    for (const NamedImage& f : fs.files) {
        out << "file " << f.name << " " << f.image.lower_mhz << " " << f.image.upper_mhz << " "
            << f.image.words.size() << "\n";
        for (DeviceWord w : f.image.words)
            out << w.amplitude << " " << w.phase << "\n";
    }
    return out.str();
}

// A state file that cannot be read is treated like a freshly formatted device.
FileSystem ParseFileSystem(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    int version = 0;
    FileSystem fs;
    if (!(in >> word >> version) || word != "vexalib-sim-state" || version != 1)
        return {};
    std::string def;
    if (!(in >> word >> def) || word != "default")
        return {};
    if (def != "-")
        fs.default_file = def;
    // Ends when no further word can be read. A damaged header or a missing entry throws away the
    // files read so far as well, so the result is either the whole file system or an empty one.
    while (in >> word) {
        NamedImage f;
        std::size_t count = 0;
        if (word != "file" || !(in >> f.name >> f.image.lower_mhz >> f.image.upper_mhz >> count))
            return {};
        f.image.words.resize(count);
        for (DeviceWord& w : f.image.words)
            if (!(in >> w.amplitude >> w.phase))
                return {};
        fs.files.push_back(std::move(f));
    }
    return fs;
}

std::string StatePath(const std::string& dir, const std::string& port)
{
    std::string safe = port;
    // Characters that could upset a path become '_', so port "USB:0" is kept in USB_0.state. The
    // cast matters because isalnum is undefined for negative char values.
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return dir + "/" + safe + ".state";
}

// A VexaError while reading, as for a system that has never stored anything, gives an empty file
// system rather than an error.
FileSystem LoadFileSystem(const std::string& path)
{
    try {
        const std::vector<std::uint8_t> bytes = detail::ReadFile(path);
        return ParseFileSystem(std::string(bytes.begin(), bytes.end()));
    } catch (const VexaError&) {
        return {};
    }
}

void SaveFileSystem(const std::string& path, const FileSystem& fs)
{
    std::error_code ec;
    // A failure to create the folder is put in ec and not acted on here; Store() learns of trouble
    // from the VexaError it catches around this function.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string text = SerialiseFileSystem(fs);
    detail::WriteFileAtomically(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// ---------------------------------------------------------------- the simulated system

class SimDevice : public detail::Device, public std::enable_shared_from_this<SimDevice> {
public:
    // The index is the system's place on the bench, and injected faults are matched against it.
    // The state folder is used at once to load the stored files.
    SimDevice(std::size_t index, SystemSpec spec, const std::string& state_dir)
        : index_(index), spec_(std::move(spec))
    {
        Reload(state_dir);
    }

    // Callers may still hold this device after it has left the bench. Clearing present_ makes
    // their next Connect, Open or command throw, instead of acting on a system that has been
    // replaced.
    void Retire()
    {
        std::lock_guard lock(mutex_);
        present_ = false;
        connected_ = open_ = false;
    }

    // Replaces the stored files only. The working table and the settings stay as they are; a
    // default file from the new folder takes effect at the next Connect.
    void Reload(const std::string& state_dir)
    {
        std::lock_guard lock(mutex_);
        state_path_ = StatePath(state_dir, spec_.port);
        fs_ = LoadFileSystem(state_path_);
    }

    // Copies the settings under the lock and fills in the parts kept elsewhere: the connection
    // flags, the decoded tables and the default file. A table that came by download has an empty
    // name, one loaded by Connect has its file's name.
    DeviceState Snapshot()
    {
        std::lock_guard lock(mutex_);
        DeviceState s = state_;
        s.connected = connected_;
        s.open = open_;
        if (live_)
            s.live_table = Decoded(live_->name, live_->image);
        for (const NamedImage& f : fs_.files)
            s.files.push_back(Decoded(f.name, f.image));
        s.default_file = fs_.default_file;
        return s;
    }

    std::vector<RecordedCall> Calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    void ClearCalls()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::string Port() override
    {
        Fault(Call::ConnPort);
        return spec_.port;
    }

    std::string Model() override
    {
        Fault(Call::Model);
        return spec_.model;
    }

    // Settings in state_ are not reset, so they outlast a reconnection. If there is no default
    // file, or its name matches no stored file, the working table also stays as it was.
    void Connect() override
    {
        Fault(Call::Connect);
        std::lock_guard lock(mutex_);
        RequirePresent();
        connected_ = open_ = true;
        // Power-up behaviour: the stored default becomes the working table.
        if (fs_.default_file)
            if (const NamedImage* f = FindFile(*fs_.default_file))
                live_ = *f;
    }

    // Sets only open_. Commands check connected_, so a system that was opened but never connected
    // still refuses them.
    bool Open() override
    {
        if (auto o = Fault(Call::Open); o && o->return_false)
            return false;
        std::lock_guard lock(mutex_);
        RequirePresent();
        open_ = true;
        return true;
    }

    // Does not require the system to be present, so it can be called on a retired one without an
    // error. The working table and settings are kept.
    void Disconnect() override
    {
        std::lock_guard lock(mutex_);
        connected_ = open_ = false;
    }

    void PrepareSynth() override { Fault(Call::Synth); }

    bool IsValid() override
    {
        if (auto o = Fault(Call::IsValid); o && o->return_false)
            return false;
        return spec_.valid;
    }

    Capabilities Cap() override
    {
        Fault(Call::GetCap);
        return Capabilities{MHz(kCapLowerMHz), MHz(kCapUpperMHz), spec_.max_table_entries, kChannels};
    }

    void AttachControl(Call control) override
    {
        Fault(control);
        std::lock_guard lock(mutex_);
        RequireConnected();
    }

    // The call is recorded first, so Calls() also lists commands that then fail by a fault, a
    // missing connection or a bad argument. Only a throwing fault stops a command; an override of
    // the result is ignored here.
    void Execute(Call command, const std::vector<double>& args) override
    {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(RecordedCall{detail::CallName(command), args});
        }
        Fault(command);
        std::lock_guard lock(mutex_);
        RequireConnected();
        Apply(command, args);
    }

    double VcoGain() override
    {
        std::lock_guard lock(mutex_);
        RequireConnected();
        return kVcoGainMHzPerVolt;
    }

    std::optional<Override> Intercept(Call call, std::optional<int> arg) override { return Fault(call, arg); }

    TransferPlan PlanTransfer(TransferKind kind, const TableImage& image) override;

    // The count from the last verification that finished, 0 before the first. A new download does
    // not reset it.
    int LastVerifyMismatches() override
    {
        std::lock_guard lock(mutex_);
        return last_mismatches_;
    }

    // Saves the host's table, not the working one, under a name. The change is made on a copy and
    // written to disk first, and fs_ takes it over only when that worked, so a failed write leaves
    // memory as it was.
    int Store(const TableImage& image, const std::string& name, bool make_default) override
    {
        std::lock_guard lock(mutex_);
        RequireConnected();
        if (!ValidFileName(name))
            return kStoreBadName;
        FileSystem next = fs_;
        auto it = std::find_if(next.files.begin(), next.files.end(),
                               [&](const NamedImage& f) { return f.name == name; });
        // A full file system refuses new names only. With two slots holding A and B, storing B
        // overwrites it and returns 1, while storing C returns kStoreFull.
        if (it == next.files.end() && next.files.size() >= spec_.file_slots)
            return kStoreFull;
        if (it == next.files.end())
            it = next.files.insert(next.files.end(), NamedImage{name, image});
        else
            it->image = image;
        // Without make_default the earlier default stays, even when another file is written.
        if (make_default)
            next.default_file = name;
        try {
            SaveFileSystem(state_path_, next);
        } catch (const VexaError&) {
            return kStoreWriteFailed;
        }
        fs_ = std::move(next);
        return FindIndex(name);
    }

private:
    // Must be called without mutex_ held. It locks the bench, and LayOutLocked locks this device
    // through Retire while holding the bench, so the opposite order could deadlock.
    std::optional<Override> Fault(Call call, std::optional<int> arg = std::nullopt)
    {
        return ApplyFault(call, index_, arg);
    }

    void RequirePresent() const
    {
        if (!present_)
            throw VexaError("System " + spec_.port + " is no longer on the bench");
    }

    // The caller holds mutex_. A retired system is reported as gone from the bench rather than as
    // not connected, because presence is checked first.
    void RequireConnected() const
    {
        RequirePresent();
        if (!connected_)
            throw VexaError("System " + spec_.port + " is not connected");
    }

    // The pointer leads into fs_.files, so it is good only while mutex_ is held and the list is
    // unchanged; Connect copies the file for that reason.
    const NamedImage* FindFile(const std::string& name) const
    {
        for (const NamedImage& f : fs_.files)
            if (f.name == name)
                return &f;
        return nullptr;
    }

    int FindIndex(const std::string& name) const
    {
        for (std::size_t i = 0; i < fs_.files.size(); ++i)
            if (fs_.files[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    static void RequirePercent(const char* what, double v)
    {
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(v >= 0.0 && v <= 100.0)) {
            std::ostringstream s;
            s << what << " " << v << " % is outside 0 to 100 %";
            throw VexaError(s.str());
        }
    }

    // Channel 0 means all channels and is accepted only where the command allows it. The result is
    // 1-based, so array users subtract 1.
    static int Channel(double v, bool allow_all)
    {
        const int c = static_cast<int>(v);
        if (!(c == 1 || c == 2 || (allow_all && c == 0)))
            throw VexaError("Invalid RF channel " + std::to_string(c));
        return c;
    }

    // Runs under mutex_ with a connected system. The arguments are read by position without
    // checking their number, so callers must pass as many as the command needs. Checks come before
    // the assignment, so a refused command leaves the state unchanged.
    void Apply(Call command, const std::vector<double>& a)
    {
        switch (command) {
        case Call::UpdateDDSPowerLevel:
            RequirePercent("DDS power level", a[0]);
            state_.dds_power_pct = a[0];
            return;
        case Call::UpdateRFAmplitude: {
            const int wiper = static_cast<int>(a[0]);
            if (wiper != SignalPath::AmplitudeControl_WIPER_1
                && wiper != SignalPath::AmplitudeControl_WIPER_2)
                throw VexaError("UpdateRFAmplitude: control " + std::to_string(wiper) + " is not a wiper");
            RequirePercent("RF amplitude", a[1]);
            state_.wiper_pct[Channel(a[2], false) - 1] = a[1];
            return;
        }
        case Call::SwitchRFAmplitudeControlSource: {
            const int source = static_cast<int>(a[0]);
            if (source < SignalPath::AmplitudeControl_OFF
                || source > SignalPath::AmplitudeControl_INDEPENDENT)
                throw VexaError("Invalid amplitude control source " + std::to_string(source));
            Channel(a[1], true);
            state_.amplitude_control_source = source;
            return;
        }
        case Call::EnableImagePathCompensation:
            for (double v : a)
                if (v != static_cast<double>(Compensation_ACTIVE)
                    && v != static_cast<double>(Compensation_BYPASS))
                    throw VexaError("Invalid compensation mode " + std::to_string(static_cast<int>(v)));
            state_.image_comp_amplitude = static_cast<int>(a[0]);
            state_.image_comp_phase = static_cast<int>(a[1]);
            return;
        case Call::ClearTone: state_.tone.reset(); return;
        case Call::SetCalibrationTone:
            if (!(a[0] >= 0.0) || !std::isfinite(a[0]) || !std::isfinite(a[2]))
                throw VexaError("SetCalibrationTone: invalid frequency or phase");
            RequirePercent("Tone amplitude", a[1]);
            state_.tone = FAP(MHz(a[0]), Percent(a[1]), Degrees(a[2]));
            return;
        case Call::PhaseResync: ++state_.phase_resyncs; return;
        case Call::EnableAmplifier: state_.amplifier_on = a[0] != 0.0; return;
        default: throw VexaError("Unsupported command " + detail::CallName(command));
        }
    }

    // Counts entries that differ, plus those that only one side has. A device table of 4 entries
    // against 6 from the host, with one of the shared 4 different, gives 2 + 1 = 3. With no
    // working table all host entries count.
    int Mismatches(const TableImage& host) const
    {
        if (!live_)
            return static_cast<int>(host.words.size());
        const auto& dev = live_->image.words;
        const std::size_t common = std::min(dev.size(), host.words.size());
        int count = static_cast<int>(std::max(dev.size(), host.words.size()) - common);
        for (std::size_t i = 0; i < common; ++i)
            count += dev[i] == host.words[i] ? 0 : 1;
        return count;
    }

    std::vector<Event> FinishDownload(const TableImage& image, bool fail, int corrupt)
    {
        std::lock_guard lock(mutex_);
        const int n = static_cast<int>(image.words.size());
        if (fail) {
            // A broken transfer leaves no usable table behind.
            live_.reset();
            return {Event{CompensationEvents_DOWNLOAD_ERROR, {n / 2}}};
        }
        NamedImage arrived{"", image};
        // Capped at the table size so that the positions below stay distinct; hitting an entry
        // twice would undo its damage. With 10 entries and 3 damaged, k * n / bad gives 0, 3 and
        // 6. A count of zero skips the loop and with it the division.
        const int bad = std::min(corrupt, n);
        for (int k = 0; k < bad; ++k) {
            // Spread the damage over the table, as line noise would.
            DeviceWord& w = arrived.image.words[static_cast<std::size_t>(k) * n / bad];
            w.amplitude ^= 0x5A5A;
        }
        live_ = std::move(arrived);
        return {Event{CompensationEvents_DOWNLOAD_FINISHED, {n}}};
    }

    // Compares with the working table as it is when the phase ends, not when it was planned.
    // Success reports the number of entries, failure the number of mismatches, which
    // LastVerifyMismatches() then returns too.
    std::vector<Event> FinishVerify(const TableImage& image)
    {
        std::lock_guard lock(mutex_);
        last_mismatches_ = Mismatches(image);
        if (last_mismatches_ == 0)
            return {Event{CompensationEvents_VERIFY_SUCCESS, {static_cast<int>(image.words.size())}}};
        return {Event{CompensationEvents_VERIFY_FAIL, {last_mismatches_}}};
    }

    // Guards the fields that change. The index and the spec are set in the constructor and only
    // read afterwards, so they are used without it.
    std::mutex mutex_;
    std::size_t index_;
    SystemSpec spec_;
    bool present_ = true;
    bool connected_ = false;
    bool open_ = false;
    DeviceState state_;
    // The working table: empty until a Connect finds a default file or a download finishes, and
    // emptied again by a failed download.
    std::optional<NamedImage> live_;
    FileSystem fs_;
    std::string state_path_;
    int last_mismatches_ = 0;
    std::vector<RecordedCall> calls_;
};

// Takes one use from a count and tells whether there was one: 2 gives true, true, then false,
// while -1 gives true for ever.
bool UseUp(int& count)
{
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

// Checks the system, picks up the script and flaws meant for this phase, and returns timed steps
// whose actions do the work later. A refused transfer throws before any script or flaw is used up.
TransferPlan SimDevice::PlanTransfer(TransferKind kind, const TableImage& image)
{
    {
        std::lock_guard lock(mutex_);
        RequireConnected();
        if (image.words.size() > spec_.max_table_entries)
            throw VexaError("The table has " + std::to_string(image.words.size()) + " entries; " + spec_.port
                            + " holds at most " + std::to_string(spec_.max_table_entries));
    }
    LinkTiming timing;
    std::optional<std::vector<ScriptedEvent>> script;
    bool fail = false;
    int corrupt = 0;
    {
        // The bench is taken only after mutex_ has been released, to keep the lock order.
        // TheBench() is enough here, as a device exists only once the bench has been set up.
        Bench& b = TheBench();
        std::lock_guard lock(b.mutex);
        timing = b.timing;
        auto& queue = b.scripts[kind == TransferKind::Download ? 0 : 1];
        if (!queue.empty()) {
            PhaseScript& next = queue.front();
            // Copied, because the script may be removed from the queue just below.
            script = next.events;
            UseUp(next.times);
            if (next.times == 0)
                queue.pop_front();
        }
        // Verifications leave the flaws for the next download. When both are pending, one download
        // uses up a failure and a corruption together, and the failure decides the outcome.
        if (kind == TransferKind::Download) {
            fail = UseUp(b.mischief.fail);
            if (UseUp(b.mischief.corrupt_times))
                corrupt = b.mischief.corrupt_entries;
        }
    }

    // The steps own the device through this pointer, so it outlives a new bench layout during a
    // transfer. The image is captured by copy, so the steps do not depend on the caller's table.
    const auto self = shared_from_this();
    const auto whole = PhaseDuration(timing, image.words.size());
    TransferStep natural;
    if (kind == TransferKind::Download) {
        // A failing download ends at half the time, which agrees with the n / 2 entries its error
        // event reports.
        natural.at = fail ? whole / 2 : whole;
        natural.action = [self, image, fail, corrupt] { return self->FinishDownload(image, fail, corrupt); };
    } else {
        natural.at = whole;
        natural.action = [self, image] { return self->FinishVerify(image); };
    }

    TransferPlan plan;
    if (!script) {
        plan.steps.push_back(std::move(natural));
        return plan;
    }
    // The device still does its work; only what it reports is scripted.
    plan.steps.push_back(TransferStep{natural.at, [action = natural.action] {
                                          action();
                                          return std::vector<Event>{};
                                      }});
    for (const ScriptedEvent& e : *script) {
        Event event{e.code, e.params};
        plan.steps.push_back(
            TransferStep{e.delay, [event] { return std::vector<Event>{event}; }, e.before_return});
    }
    return plan;
}

// ---------------------------------------------------------------- bench layout

void ValidateEventShape(const ScriptedEvent& e)
{
    const auto& p = e.params;
    // The index tells which alternative a parameter holds; going by the forms in the message, 0 is
    // an integer, 1 a double and 2 a byte block.
    const auto is = [&](std::size_t i, std::size_t kind) { return p[i].index() == kind; };
    const bool ok = p.empty() || (p.size() == 1 && (is(0, 0) || is(0, 1)))
                    || (p.size() == 2 && is(0, 0) && (is(1, 0) || is(1, 2)));
    if (!ok)
        throw VexaError("ScriptPhase: event " + std::to_string(e.code)
                        + " has parameters of no EventAction form: (), (i), (i, i), (d), (i, bytes)");
}

// The caller holds the bench mutex. Old systems are retired before they are dropped, since others
// may still hold them. Faults, scripts and timing stay, and a new system with an old port name
// finds the files stored under it.
void LayOutLocked(Bench& b, const std::vector<SystemSpec>& specs)
{
    for (auto& d : b.systems)
        d->Retire();
    b.systems.clear();
    const std::string dir = StateDirLocked(b);
    for (std::size_t i = 0; i < specs.size(); ++i)
        b.systems.push_back(std::make_shared<SimDevice>(i, specs[i], dir));
}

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
    // Faults made here last until cleared unless a count is given. A number after the colon in the
    // setting becomes the argument, which limits the fault to calls carrying that value.
    const auto add = [&](Call c, Fault::Kind kind, int times = -1, int value = -1) {
        Fault f;
        f.kind = kind;
        f.text = "Simulated fault: " + name;
        f.times = times;
        f.value = value;
        f.arg = arg;
        b.faults.push_back({c, f, std::nullopt});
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
        // Changes the specs rather than adding a fault, so it works only because the systems are
        // built from them afterwards, and ClearFaults does not undo it.
        for (SystemSpec& s : specs)
            s.valid = false;
    } else if (name == "start-download") {
        add(Call::StartDownload, K::ReturnFalse);
    } else if (name == "start-verify") {
        add(Call::StartVerify, K::ReturnFalse);
    } else if (name == "download-error") {
        b.mischief.fail = -1;
    } else if (name == "verify-fail") {
        // Damages entries in each download, so a later verification finds them: "verify-fail:5"
        // reports 5 mismatches on a table of at least 5 entries. Without a number it is 3.
        b.mischief.corrupt_times = -1;
        b.mischief.corrupt_entries = arg.value_or(3);
    } else if (name == "no-events") {
        // Endless empty scripts for both phases: the transfers are carried out, but the host gets
        // no event. Scripts queued earlier are still played first.
        b.scripts[0].push_back({{}, -1});
        b.scripts[1].push_back({{}, -1});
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
    // The instant link uses a huge rate because PhaseDuration divides by it and could not take
    // zero.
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

// Reads items such as "systems=2;link=slow;fault=verify-fail:5,store" and then lays out the bench.
// With no systems item there is one system. Bad items give a warning and are skipped. Faults are
// added to those already present. The caller holds the bench mutex.
void ApplyBenchSetting(Bench& b, const std::string& setting)
{
    std::vector<SystemSpec> specs = NumberedSystems(1);
    std::vector<std::pair<std::string, std::optional<int>>> faults;
    std::istringstream in(setting);
    std::string item;
    while (std::getline(in, item, ';')) {
        // For an item of blanks alone the search finds nothing and the whole text is erased; the
        // next line then gets npos + 1, which is 0, and erases nothing more.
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
    // Done after all items are read, so their order does not matter: "fault=invalid;systems=4"
    // marks all four systems invalid. It must come before the layout, which copies the specs.
    for (const auto& [name, arg] : faults)
        if (!AddNamedFault(b, name, arg, specs))
            Warn("unknown fault '" + name + "'");
    LayOutLocked(b, specs);
}

Bench& ReadyBench(std::unique_lock<std::mutex>& lock)
{
    Bench& b = TheBench();
    lock = std::unique_lock(b.mutex);
    if (!b.initialised) {
        // Set before the setting is applied, so the environment is consulted once, even if
        // applying it throws.
        b.initialised = true;
        ApplyBenchSetting(b, EnvOr("VEXALIB_SIM_BENCH", ""));
    }
    return b;
}

// Returns shared ownership, so the caller can use the system after the bench lock is gone, even if
// the bench is laid out anew meanwhile.
std::shared_ptr<SimDevice> SystemAt(std::size_t system)
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    if (system >= b.systems.size())
        throw VexaError("The bench has no system " + std::to_string(system) + " (it has "
                        + std::to_string(b.systems.size()) + ")");
    return b.systems[system];
}

class BenchDriverImpl : public detail::Driver {
public:
    std::vector<std::shared_ptr<detail::Device>> Discover() override
    {
        // Comes before the lock below, because ApplyFault locks the bench itself and the mutex is
        // not recursive.
        ApplyFault(Call::Scan, std::nullopt);
        std::unique_lock<std::mutex> lock;
        Bench& b = ReadyBench(lock);
        return {b.systems.begin(), b.systems.end()};
    }

    // Only throwing faults have an effect here, as the override is dropped.
    void Intercept(Call call) override { ApplyFault(call, std::nullopt); }
};

} // namespace

// ---------------------------------------------------------------- control API

void ResetBench(const std::vector<SystemSpec>& systems)
{
    std::unique_lock<std::mutex> lock;
    // On first use this applies VEXALIB_SIM_BENCH before its systems are replaced, so faults and
    // link timing from the environment remain in force.
    Bench& b = ReadyBench(lock);
    LayOutLocked(b, systems);
}

void ResetBenchFromSetting(const std::string& setting)
{
    std::unique_lock<std::mutex> lock;
    ApplyBenchSetting(ReadyBench(lock), setting);
}

void SetStateDir(const std::string& dir)
{
    // The list is copied so that the state files are read after the bench has been released.
    std::vector<std::shared_ptr<SimDevice>> systems;
    {
        std::unique_lock<std::mutex> lock;
        Bench& b = ReadyBench(lock);
        b.state_dir = dir;
        systems = b.systems;
    }
    for (auto& d : systems)
        d->Reload(dir);
}

std::string StateDir()
{
    std::unique_lock<std::mutex> lock;
    return StateDirLocked(ReadyBench(lock));
}

void InjectFault(Call call, Fault fault, std::optional<std::size_t> system)
{
    // A count of 0 must not reach the list: TakeFault lowers only positive counts, so the entry
    // would never run out.
    if (fault.times == 0)
        return;
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).faults.push_back({call, std::move(fault), system});
}

// Drops injected faults, scripts, download flaws and the random mode with its uncollected record.
// The layout, the validity of systems and the link timing stay.
void ClearFaults()
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    b.faults.clear();
    b.scripts[0].clear();
    b.scripts[1].clear();
    b.mischief = DownloadMischief{};
    b.random.reset();
}

void SetRandomFaults(double probability, std::uint32_t seed, std::vector<Call> calls)
{
    if (!(probability >= 0.0 && probability <= 1.0))
        throw VexaError("SetRandomFaults: the probability must lie within 0 to 1");
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    if (probability == 0.0) {
        b.random.reset();
        return;
    }
    // Starts afresh: the counters and any faults not yet collected from an earlier random mode are
    // lost.
    b.random.emplace();
    b.random->probability = probability;
    b.random->calls = std::move(calls);
    b.random->generator.seed(seed);
}

std::vector<RandomFault> TakeRandomFaults()
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    if (!b.random)
        return {};
    // Empties the record but leaves the counters, so serial numbers carry on across calls.
    return std::exchange(b.random->record, {});
}

std::string CallName(Call call)
{
    return detail::CallName(call);
}

std::uint64_t RandomFaultDraws()
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    return b.random ? b.random->draws : 0;
}

void SetLinkTiming(LinkTiming timing)
{
    // The negated comparison also refuses a rate of NaN. Transfers already planned keep the timing
    // they were planned with.
    if (!(timing.entries_per_second > 0.0) || timing.latency.count() < 0)
        throw VexaError("SetLinkTiming: the rate must be positive and the latency not negative");
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).timing = timing;
}

void ScriptPhase(Phase phase, std::vector<ScriptedEvent> events, int times)
{
    // All events are checked before anything is queued, so one bad event leaves the queue
    // untouched.
    for (const ScriptedEvent& e : events)
        ValidateEventShape(e);
    // PlanTransfer plays the front script before it looks at the remaining count, so a script with
    // 0 times would still be used once.
    if (times == 0)
        return;
    std::unique_lock<std::mutex> lock;
    ReadyBench(lock).scripts[phase == Phase::Download ? 0 : 1].push_back({std::move(events), times});
}

void CorruptNextDownload(int entries)
{
    std::unique_lock<std::mutex> lock;
    Bench& b = ReadyBench(lock);
    // Sets the count rather than adding to it: two calls before a download still damage one
    // download, with the later number of entries, and an endless "verify-fail" is cut to one.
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
    return SystemAt(system)->Snapshot();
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

namespace vexa::detail {

std::shared_ptr<Driver> BenchDriver()
{
    // One driver for the whole process. It has no state of its own, as the systems live in the
    // bench, so a new layout needs no new driver.
    static const std::shared_ptr<Driver> driver = std::make_shared<sim::BenchDriverImpl>();
    return driver;
}

} // namespace vexa::detail
