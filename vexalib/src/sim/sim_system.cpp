/*
 * Simulates one RF system on a bench, with its connection, output settings, live compensation
 * table and stored files kept under one mutex. Methods that change what drives the beam take the
 * lock, check connection and input, store the value and then call UpdateBeamLocked. The private
 * helpers expect the lock to be held already. Downloads and verifies come in two parts: a step
 * gives a duration and a closure, and the work is done under the lock when that closure runs.
 * Connecting makes the stored default file the live table, while storing a file leaves the live
 * table alone.
 */
#include "sim/sim_system.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace vexa::sim {

namespace {

using detail::DeviceWord;
using detail::Event;
using detail::TableImage;
using detail::TransferStep;

constexpr double kVcoGainMHzPerVolt = 12.5;
// Cap reports these limits, and the tone and table checks enforce the same ones.
constexpr double kCapLowerMHz = 1.0;
constexpr double kCapUpperMHz = 500.0;
constexpr int kChannels = 2;

// Store() results besides a file index.
constexpr int kStoreBadName = -1;
// Failures are negative because the index of a stored file starts at 0.
constexpr int kStoreFull = -2;
constexpr int kStoreWriteFailed = -3;

// Latency plus entries divided by rate: 2000 entries at 1000 per second take 2 s on top of the
// latency. The rate must be above zero.
std::chrono::steady_clock::duration PhaseDuration(const LinkTiming& t, std::size_t entries)
{
    const std::chrono::duration<double> transfer(static_cast<double>(entries) / t.entries_per_second);
    return t.latency + std::chrono::duration_cast<std::chrono::steady_clock::duration>(transfer);
}

// 1 to 8 characters from A-Z, 0-9 and '_'.
bool ValidFileName(const std::string& name)
{
    const auto allowed = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    return !name.empty() && name.size() <= 8 && std::all_of(name.begin(), name.end(), allowed);
}

StoredFile Decoded(const std::string& name, const TableImage& image)
{
    return StoredFile{name, detail::DecodeWords(image.words), image.lower_mhz, image.upper_mhz};
}

void RequirePercent(const char* what, Percent p)
{
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(p.value >= 0.0 && p.value <= 100.0)) {
        std::ostringstream s;
        s << what << " " << p.value << " % is outside 0 to 100 %";
        throw VexaError(s.str());
    }
}

bool IsCompensationMode(Compensation mode)
{
    return mode == Compensation_ACTIVE || mode == Compensation_BYPASS;
}

} // namespace

// Only the stored files are loaded here; there is no live table until Connect or a download brings
// one.
SimSystem::SimSystem(SystemSpec spec, const std::string& state_dir, std::shared_ptr<const AoResponse> optics)
    : spec_(std::move(spec))
    , beam_(std::move(optics))
{
    Reload(state_dir);
}

// Takes no lock: a pending transfer step holds a shared_ptr to the system, so none can still be
// running here.
SimSystem::~SimSystem()
{
    ReleaseLocked();
}

// The object may outlive this while others hold it. Calls that need a present system then throw,
// but Snapshot still works and shows the last settings.
void SimSystem::Retire()
{
    std::lock_guard lock(mutex_);
    present_ = false;
    connected_ = open_ = false;
    ReleaseLocked();
    // A power cycle: the RF output ends.
    beam_.Drive(RfOutput{});
}

bool SimSystem::IsConnected()
{
    std::lock_guard lock(mutex_);
    return connected_;
}

// Replaces the stored files only. The live table and the settings stay as they are.
void SimSystem::Reload(const std::string& state_dir)
{
    std::lock_guard lock(mutex_);
    state_dir_ = state_dir;
    state_path_ = StatePath(state_dir, spec_.port);
    fs_ = LoadFileSystem(state_path_);
}

// Works without a connection. Connection flags, live table and files are kept outside state_, so
// they are added to the copy, all under one lock so that they belong together.
DeviceState SimSystem::Snapshot()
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

// HoldLocked comes before the flags, so a system in use by another process throws and stays
// unconnected. If there is no default, or it names a file that is not there, the previous live
// table remains.
void SimSystem::Connect()
{
    std::lock_guard lock(mutex_);
    RequirePresent();
    HoldLocked();
    connected_ = open_ = true;
    // Power-up behaviour: the stored default becomes the working table.
    if (fs_.default_file)
        if (const NamedImage* f = FindFile(*fs_.default_file))
            live_ = *f;
    UpdateBeamLocked();
}

// Reserves the system but does not connect it: methods that require a connection still throw, and
// the default file is not loaded.
bool SimSystem::Open()
{
    std::lock_guard lock(mutex_);
    RequirePresent();
    HoldLocked();
    open_ = true;
    return true;
}

// Gives up the reservation but leaves settings, live table and beam as they are, unlike Retire,
// which also ends the RF output.
void SimSystem::Disconnect()
{
    std::lock_guard lock(mutex_);
    connected_ = open_ = false;
    ReleaseLocked();
}

Capabilities SimSystem::Cap() const
{
    return Capabilities{MHz(kCapLowerMHz), MHz(kCapUpperMHz), spec_.max_table_entries, kChannels};
}

// For callers that do not hold the mutex; methods here that already hold it use
// RequireConnectedLocked.
void SimSystem::RequireConnected()
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
}

void SimSystem::UpdateDDSPowerLevel(Percent level)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    RequirePercent("DDS power level", level);
    state_.dds_power_pct = level.value;
    UpdateBeamLocked();
}

void SimSystem::UpdateRFAmplitude(SignalPath::AmplitudeControl wiper, Percent level, RFChannel channel)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    if (wiper != SignalPath::AmplitudeControl_WIPER_1 && wiper != SignalPath::AmplitudeControl_WIPER_2)
        throw VexaError("UpdateRFAmplitude: control " + std::to_string(static_cast<int>(wiper))
                        + " is not a wiper");
    RequirePercent("RF amplitude", level);
    // Channel numbers start at 1, array entries at 0.
    state_.wiper_pct[channel.value() - 1] = level.value;
    UpdateBeamLocked();
}

void SimSystem::SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl source)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    // Relies on OFF being the lowest and INDEPENDENT the highest enumerator. A new source must lie
    // between them and also needs a case in UpdateBeamLocked, or its level stays 0.
    if (source < SignalPath::AmplitudeControl_OFF || source > SignalPath::AmplitudeControl_INDEPENDENT)
        throw VexaError("Invalid amplitude control source " + std::to_string(static_cast<int>(source)));
    state_.amplitude_control_source = source;
    UpdateBeamLocked();
}

void SimSystem::EnableImagePathCompensation(Compensation amplitude, Compensation phase)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    // Both modes are checked before either is stored, so a bad phase mode does not leave the
    // amplitude mode changed.
    for (Compensation mode : {amplitude, phase})
        if (!IsCompensationMode(mode))
            throw VexaError("Invalid compensation mode " + std::to_string(static_cast<int>(mode)));
    state_.image_comp_amplitude = amplitude;
    state_.image_comp_phase = phase;
    UpdateBeamLocked();
}

void SimSystem::ClearTone()
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    state_.tone.reset();
    UpdateBeamLocked();
}

void SimSystem::SetCalibrationTone(const FAP& tone)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    // The negated range refuses NaN too. All checks come before the assignment, so a refused tone
    // leaves the current one playing.
    if (!(tone.freq.value >= kCapLowerMHz && tone.freq.value <= kCapUpperMHz)) {
        std::ostringstream s;
        s << "SetCalibrationTone: frequency " << tone.freq.value << " MHz is outside the range of "
          << spec_.port << " (" << kCapLowerMHz << " to " << kCapUpperMHz << " MHz)";
        throw VexaError(s.str());
    }
    // Any finite phase is accepted, with no wrapping to one turn.
    if (!std::isfinite(tone.phase.value))
        throw VexaError("SetCalibrationTone: invalid phase");
    RequirePercent("Tone amplitude", tone.ampl);
    state_.tone = tone;
    UpdateBeamLocked();
}

// Only counted: phase does not enter the drive, so the beam needs no update.
void SimSystem::PhaseResync()
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    ++state_.phase_resyncs;
}

void SimSystem::EnableAmplifier(bool on)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    state_.amplifier_on = on;
    UpdateBeamLocked();
}

double SimSystem::VcoGain()
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    return kVcoGainMHzPerVolt;
}

// Neither DownloadStep nor FinishDownload repeats these checks, so they have to be made before a
// download is started.
void SimSystem::RequireTransferable(const TableImage& image)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    if (image.words.size() > spec_.max_table_entries)
        throw VexaError("The table has " + std::to_string(image.words.size()) + " entries; " + spec_.port
                        + " holds at most " + std::to_string(spec_.max_table_entries));
    RequireInRange(image);
}

// A failing download ends after half the time. The closure owns copies of the image and flaws and
// a shared_ptr to the system, so it can run after the caller's objects are gone; the system must
// itself be owned by a shared_ptr.
TransferStep SimSystem::DownloadStep(const TableImage& image, const LinkTiming& timing, DownloadFlaws flaws)
{
    const auto whole = PhaseDuration(timing, image.words.size());
    return TransferStep{flaws.fail ? whole / 2 : whole, [self = shared_from_this(), image, flaws] {
                            return self->FinishDownload(image, flaws);
                        }};
}

// Nothing is compared until the closure runs, so the image is checked against the table that is
// live at that moment.
TransferStep SimSystem::VerifyStep(const TableImage& image, const LinkTiming& timing)
{
    return TransferStep{PhaseDuration(timing, image.words.size()),
                        [self = shared_from_this(), image] { return self->FinishVerify(image); }};
}

// The count from the latest finished verify; a later download does not clear it.
int SimSystem::LastVerifyMismatches()
{
    std::lock_guard lock(mutex_);
    return last_mismatches_;
}

int SimSystem::Store(const TableImage& image, const std::string& name, bool make_default)
{
    std::lock_guard lock(mutex_);
    RequireConnectedLocked();
    RequireInRange(image);
    if (!ValidFileName(name))
        return kStoreBadName;
    // Changes are made on a copy, saved, and only then adopted, so a failed write leaves the files
    // in memory as they were.
    FileSystem next = fs_;
    auto it = std::find_if(next.files.begin(), next.files.end(),
                           [&](const NamedImage& f) { return f.name == name; });
    // Replacing a file of the same name needs no free slot, so it still works when the system is
    // full.
    if (it == next.files.end() && next.files.size() >= spec_.file_slots)
        return kStoreFull;
    // A new file goes at the end, which keeps the indexes of the others.
    if (it == next.files.end())
        it = next.files.insert(next.files.end(), NamedImage{name, image});
    else
        it->image = image;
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

// The live table's amplitude at a frequency, as a fraction: linear between
// the two entries around it, the end entry beyond the table's span.
double SimSystem::TableAmplitudeLocked(double f_mhz) const
{
    // Needs a live table with at least one entry; UpdateBeamLocked checks both before calling.
    const std::vector<DeviceWord>& words = live_->image.words;
    const double lower = live_->image.lower_mhz;
    const double span = live_->image.upper_mhz - lower;
    const auto fraction = [](DeviceWord w) { return detail::DecodeEntry(w).Amplitude().value / 100.0; };
    // A single entry has no neighbour to interpolate with, and a zero span would divide by zero
    // below.
    if (words.size() == 1 || !(span > 0.0))
        return fraction(words.front());
    // With 5 entries from 100 to 200 MHz, 130 MHz gives x = 0.3 * 4 = 1.2, so i = 1 and t = 0.2:
    // 80 % of entry 1 plus 20 % of entry 2.
    const double x = std::clamp((f_mhz - lower) / span, 0.0, 1.0) * static_cast<double>(words.size() - 1);
    // At the top of the span x is the last index. Holding i one lower gives t = 1, which yields
    // the last entry without reading past it.
    const std::size_t i = std::min(static_cast<std::size_t>(x), words.size() - 2);
    const double t = x - static_cast<double>(i);
    return (1.0 - t) * fraction(words[i]) + t * fraction(words[i + 1]);
}

// Channel 1 drives the AO device. Its level follows the amplitude control
// source: a wiper, full level with the control off, nothing from the
// external input (none is wired on the bench). With amplitude compensation
// ACTIVE the tone goes through the live table as every tone of the device
// does: its amplitude is scaled by the table's at the tone's frequency.
void SimSystem::UpdateBeamLocked()
{
    if (!state_.tone || !state_.amplifier_on) {
        beam_.Drive(RfOutput{});
        return;
    }
    double level = 0.0;
    switch (state_.amplitude_control_source) {
    case SignalPath::AmplitudeControl_OFF:
        level = 100.0;
        break;
    case SignalPath::AmplitudeControl_EXTERNAL:
        level = 0.0;
        break;
    case SignalPath::AmplitudeControl_WIPER_1:
    case SignalPath::AmplitudeControl_INDEPENDENT:
        level = state_.wiper_pct[0];
        break;
    case SignalPath::AmplitudeControl_WIPER_2:
        level = state_.wiper_pct[1];
        break;
    }
    // Percentages become fractions and multiply: a tone at 80 %, DDS power at 50 % and a wiper at
    // 50 % give 0.2.
    double drive = state_.tone->ampl.value / 100.0 * state_.dds_power_pct / 100.0 * level / 100.0;
    if (state_.image_comp_amplitude == Compensation_ACTIVE && live_ && !live_->image.words.empty())
        drive *= TableAmplitudeLocked(state_.tone->freq.value);
    beam_.Drive(RfOutput{true, state_.tone->freq.value, drive});
}

void SimSystem::RequirePresent() const
{
    if (!present_)
        throw VexaError("System " + spec_.port + " is no longer on the bench");
}

void SimSystem::RequireInRange(const TableImage& image) const
{
    // Stated as what is accepted, so a NaN limit fails the test and throws. Equal limits are
    // allowed.
    if (image.lower_mhz >= kCapLowerMHz && image.upper_mhz <= kCapUpperMHz
        && image.lower_mhz <= image.upper_mhz)
        return;
    std::ostringstream s;
    s << "The table spans " << image.lower_mhz << " to " << image.upper_mhz << " MHz; " << spec_.port
      << " works from " << kCapLowerMHz << " to " << kCapUpperMHz << " MHz";
    throw VexaError(s.str());
}

// The lock is an advisory flock on a file of its own beside the state file
// (the state file is replaced on every store, which would drop a lock on
// it). The kernel frees it when the process ends, however it ends. Where no
// lock file can be made (a state folder that cannot be written), the system
// is not shared with anybody's knowledge and is not held.
void SimSystem::HoldLocked()
{
    // Already held, as when Connect follows Open. Opening the file again would make a second flock
    // that conflicts with the first even within this process.
    if (hold_fd_ >= 0)
        return;
    std::error_code ec;
    // The error code overload does not throw; if the folder cannot be made, the open below fails
    // and the system goes unheld.
    std::filesystem::create_directories(state_dir_, ec);
    // Expects state_path_ to end in ".state", which is swapped for ".lock".
    const std::string path = state_path_.substr(0, state_path_.size() - std::strlen(".state")) + ".lock";
    // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, and with
    // it the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // LOCK_NB makes a taken lock an immediate error instead of a wait with the mutex held.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw VexaError("System " + spec_.port + " is in use by another process");
        throw VexaError("System " + spec_.port + " cannot be reserved: " + std::strerror(error));
    }
    hold_fd_ = fd;
}

void SimSystem::ReleaseLocked()
{
    if (hold_fd_ < 0)
        return;
    ::close(hold_fd_);
    // Marks the system as not held, so a second release does nothing and a later HoldLocked
    // reserves it again.
    hold_fd_ = -1;
}

void SimSystem::RequireConnectedLocked() const
{
    // Checked first so that a retired system is reported as gone from the bench, not merely as
    // unconnected.
    RequirePresent();
    if (!connected_)
        throw VexaError("System " + spec_.port + " is not connected");
}

// The pointer leads into fs_.files and is good only until the files change, so Connect copies the
// image at once.
const NamedImage* SimSystem::FindFile(const std::string& name) const
{
    for (const NamedImage& f : fs_.files)
        if (f.name == name)
            return &f;
    return nullptr;
}

int SimSystem::FindIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < fs_.files.size(); ++i)
        if (fs_.files[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Counts differing words plus the difference in length: 5 live words against 3, one of them
// different, give 2 + 1 = 3. With no live table, every host word counts.
int SimSystem::Mismatches(const TableImage& host) const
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

std::vector<Event> SimSystem::FinishDownload(const TableImage& image, DownloadFlaws flaws)
{
    std::lock_guard lock(mutex_);
    const int n = static_cast<int>(image.words.size());
    if (flaws.fail) {
        // A broken transfer leaves no usable table behind.
        live_.reset();
        // With the table gone, active amplitude compensation no longer scales the tone, so the
        // drive has to be worked out again.
        UpdateBeamLocked();
        return {Event{CompensationEvents_DOWNLOAD_ERROR, {n / 2}}};
    }
    NamedImage arrived{"", image};
    // Capped at the table's size, so the indexes below do not repeat; for an empty table the loop
    // does not run and nothing is divided by zero. With n = 10 and 3 flaws, entries 0, 3 and 6 are
    // hit.
    const int bad = std::min(flaws.corrupt, n);
    for (int k = 0; k < bad; ++k) {
        // Spread the damage over the table, as line noise would.
        DeviceWord& w = arrived.image.words[static_cast<std::size_t>(k) * n / bad];
        // XOR with a nonzero value is sure to change the amplitude. The download still reports
        // success, and the damage shows up in a verify.
        w.amplitude ^= 0x5A5A;
    }
    live_ = std::move(arrived);
    UpdateBeamLocked();
    return {Event{CompensationEvents_DOWNLOAD_FINISHED, {n}}};
}

// Success carries the number of entries, failure the number of mismatches, which is also kept for
// LastVerifyMismatches.
std::vector<Event> SimSystem::FinishVerify(const TableImage& image)
{
    std::lock_guard lock(mutex_);
    last_mismatches_ = Mismatches(image);
    if (last_mismatches_ == 0)
        return {Event{CompensationEvents_VERIFY_SUCCESS, {static_cast<int>(image.words.size())}}};
    return {Event{CompensationEvents_VERIFY_FAIL, {last_mismatches_}}};
}

} // namespace vexa::sim
