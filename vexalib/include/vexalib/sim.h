// Control API of the simulated synthesiser bench.
//
// The bench driver is registered like any interface driver and is what Scan()
// finds on a machine without hardware. A person picks a bench with the
// environment setting VEXALIB_SIM_BENCH (docs/simulation.md); tests use this
// API instead: they lay out a bench, script failures, slow or reorder events,
// and read back each simulated system's state and the calls it received.
//
// Everything here is thread-safe.
#pragma once

#include <vexalib/vexalib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexa::sim {

// Library calls whose outcome can be scripted.
enum class Call {
    Scan,
    ConnPort,
    Model,
    Connect,
    Open,
    Synth,
    IsValid,
    GetCap,
    SignalPath, // construction
    SystemFunc, // construction
    VCO,        // construction
    UpdateDDSPowerLevel,
    UpdateRFAmplitude,
    SwitchRFAmplitudeControlSource,
    EnableImagePathCompensation,
    ClearTone,
    SetCalibrationTone,
    PhaseResync,
    EnableAmplifier,
    AODeviceList,
    Subscribe,
    Unsubscribe,
    DownloadConstruct,
    StartDownload,
    StartVerify,
    GetVerifyError,
    Store,
    ExportGlobalLUT,
};

// What a scripted call does instead of its normal work.
struct Fault {
    enum class Kind {
        Throw,       // throws VexaError(text)
        ReturnFalse, // Open, IsValid, StartDownload, StartVerify, ExportGlobalLUT
        ReturnValue, // Store (value), GetVerifyError (value)
    };
    Kind kind = Kind::Throw;
    std::string text = "simulated fault";
    int value = -1;
    int times = -1;         // how many calls it applies to; -1: every call
    std::optional<int> arg; // Subscribe: only this event code; others: any
};

// One simulated system of the bench.
struct SystemSpec {
    std::string port = "SIM0";
    std::string model = "xRTU-4 (simulated)";
    bool valid = true;
    std::size_t max_table_entries = 4096;
    std::size_t file_slots = 16;
};

// Link speed of a transfer: the time a phase takes is
// latency + entries / entries_per_second.
struct LinkTiming {
    std::chrono::microseconds latency{20000};
    double entries_per_second = 4096.0;
};

using EventParam = std::variant<int, double, std::vector<std::uint8_t>>;

// An event that a scripted phase sends in place of its natural ending.
struct ScriptedEvent {
    std::chrono::milliseconds delay{0}; // after the phase starts
    int code = 0;
    std::vector<EventParam> params; // shapes: (), (i), (i, i), (d), (i, bytes)
    bool before_return = false;     // delivered before Start... returns
};

enum class Phase { Download, Verify };

// A call a simulated system received, with its arguments as numbers
// (enumerations as their integer values, channels as 1 or 2, booleans 0/1,
// an absent channel as 0).
struct RecordedCall {
    std::string name;
    std::vector<double> args;
    bool operator==(const RecordedCall&) const = default;
};

struct StoredFile {
    std::string name;
    std::vector<CompensationPoint> entries;
    double lower_mhz = 0.0;
    double upper_mhz = 0.0;
};

struct DeviceState {
    bool connected = false;
    bool open = false;
    double dds_power_pct = 0.0;
    double wiper_pct[2] = {0.0, 0.0};
    int amplitude_control_source = SignalPath::AmplitudeControl_OFF;
    int image_comp_amplitude = Compensation_ACTIVE;
    int image_comp_phase = Compensation_ACTIVE;
    bool amplifier_on = false;
    std::optional<FAP> tone;
    int phase_resyncs = 0;
    // The table the synthesiser works from; after a download, the copy that
    // arrived; at Connect, the stored default file when there is one.
    std::optional<StoredFile> live_table;
    std::vector<StoredFile> files; // the device's file system, in index order
    std::optional<std::string> default_file;
};

// Replaces the bench. Systems keep their file systems in
// <state dir>/<port>.state across restarts.
void ResetBench(const std::vector<SystemSpec>& systems = {SystemSpec{}});
// Replaces the bench as the VEXALIB_SIM_BENCH setting with this text would
// (systems, named faults, link speed; docs/simulation.md). Faults and link
// speed it names are added to the present ones.
void ResetBenchFromSetting(const std::string& setting);
// Folder of the per-system state files; default: $VEXALIB_SIM_STATE_DIR, else
// $XDG_DATA_HOME/vexalib-sim, else ~/.local/share/vexalib-sim.
void SetStateDir(const std::string& dir);
std::string StateDir();

void InjectFault(Call call, Fault fault, std::optional<std::size_t> system = std::nullopt);
// Removes every fault, phase script and pending download corruption or failure,
// and ends the random faults and the power meter's faults (MeterBehaviour).
void ClearFaults();

// A fault that the random mode made.
struct RandomFault {
    std::uint64_t serial = 0; // 1, 2, ... since SetRandomFaults
    Call call = Call::Scan;
    Fault::Kind kind = Fault::Kind::Throw;
    std::string text; // Throw: the error's text, "Random fault #<serial> in <call>"
    int value = 0;    // ReturnValue: what the call returned
};

// Makes each call of `calls` (empty: every call point) fail with the given
// probability, drawn from a generator seeded with `seed`, so a run that makes
// the same calls in the same order fails the same ones. A call fails the way
// it can: calls that report failure by their result (Open, IsValid,
// StartDownload, StartVerify, ExportGlobalLUT return false; Store returns -1,
// -2 or -3) do that or throw, half and half; the others throw. Scripted
// faults (InjectFault) come first: a call that one of them matches draws
// nothing. A probability of 0 ends the random mode.
void SetRandomFaults(double probability, std::uint32_t seed, std::vector<Call> calls = {});
// The random faults made since the last call of this function or of
// SetRandomFaults, oldest first.
std::vector<RandomFault> TakeRandomFaults();
// How many calls the random mode has drawn for since SetRandomFaults.
std::uint64_t RandomFaultDraws();
// The call's name as the library writes it ("UpdateDDSPowerLevel").
std::string CallName(Call call);

void SetLinkTiming(LinkTiming timing);
// Replaces the natural events of the next phase(s) of that kind with a script
// (times -1: every phase until ClearFaults). The device still does the work
// of the phase; only what it reports is scripted.
void ScriptPhase(Phase phase, std::vector<ScriptedEvent> events, int times = 1);
// The next download delivers `entries` corrupted entries: the verification
// then fails and GetVerifyError() reports that many.
void CorruptNextDownload(int entries);
// The next download ends with DOWNLOAD_ERROR after half the table.
void FailNextDownload();

std::size_t SystemCount();
DeviceState State(std::size_t system = 0);
std::vector<RecordedCall> Calls(std::size_t system = 0);
void ClearCalls(std::size_t system = 0);

// ---------------------------------------------------------------- optics and power meter
//
// Each simulated system drives, from its channel 1, a simulated AO device in a
// laser beam; a simulated SCPI power meter reads the first-order beam of the
// first connected system (docs/simulation.md gives the formulas).

struct OpticsSetting {
    std::string aod_model = "VXD-TL110"; // a model of AODeviceList
    double wavelength_nm = 532.0;
    double input_power_w = 0.1;     // P_in
    double peak_efficiency = 0.8;   // eta, at Bragg match
    int transducer_elements = 15;   // interaction length in transducer pitches
    double saturation_drive = 0.15; // A_sat at the band's mean, as a fraction of full RF drive
    double saturation_ripple = 0.2; // relative swing of A_sat across the band
    // A transducer resonance: a narrow notch in A_sat, none by default.
    double resonance_mhz = 0.0;       // its centre (0: none)
    double resonance_depth = 0.25;    // A_sat at its centre is lower by this share (-0.9 to 0.9)
    double resonance_width_mhz = 0.5; // its half width (1/e) in MHz
    double meter_noise = 0.003;       // relative standard deviation of a reading
    double meter_offset_w = 0.0;      // added to every reading
    double meter_dark_noise_w = 1e-6; // standard deviation of a reading without light
    std::chrono::milliseconds meter_settling{30};
    std::chrono::milliseconds overdrive_hold{500};
    std::uint32_t meter_seed = 1; // seed of the meter noise
    // Faults of the meter's view of the beam, none by default:
    std::chrono::milliseconds meter_lag{0}; // a slow sensor: its first-order time constant (0 to 2000 ms)
    double meter_range_w = 0.0;             // a clipping range: readings above it show it (0: none)
    double walk_off_mhz = 0.0;              // a beam that walks off: above this frequency it
                                            // leaves the sensor (0: never)
};

// Replaces the optics of every system (present and laid out later) and
// resets the meter's noise generator. Throws for an unknown model, a
// wavelength outside its transparency range, or a value out of its range.
void SetOptics(const OpticsSetting& setting);
OpticsSetting Optics();

// The simulated AO device's response at a frequency: the peak first-order
// power P_in * eta * B(f) and the RF drive that reaches it, A_sat(f).
struct BeamResponse {
    double peak_power_w = 0.0;
    double saturation_drive = 0.0;
};
BeamResponse Response(MHz frequency);
// The RF drive reaching the AO device now, as a fraction of full drive:
// tone amplitude x DDS power x channel level, x the live table's amplitude at
// the tone's frequency while amplitude compensation is ACTIVE (0 without tone
// or amplifier).
double RfDrive(std::size_t system = 0);
// The first-order optical power now, without meter noise or settling.
double OpticalPower(std::size_t system = 0);

// A time the drive stayed above the peak of the saturation curve (A > A_sat)
// for longer than OpticsSetting::overdrive_hold.
struct Overdrive {
    std::size_t system = 0;
    double frequency_mhz = 0.0; // at its start
    double drive_ratio = 0.0;   // the highest A / A_sat while it lasted
    std::chrono::steady_clock::duration held{0};
    bool ongoing = false;
};
// Every overdrive since the bench was laid out or ClearOverdrives(), oldest
// first, including one still going on.
std::vector<Overdrive> Overdrives();
void ClearOverdrives();

// The command set the simulated meter speaks (docs/simulation.md lists each).
enum class MeterDialect {
    Scpi,      // the SCPI tree of optical power meters, a full IEEE 488.2 instrument
    Lightwave, // a lightwave multimeter with its sensor in slot 1: SENS1:POW:WAV, READ1:POW?
    Pm,        // commands that start with PM: (PM:P?, PM:L), ERR? answers a number, CR LF
};

// The meter's dialect and the faults a meter client has to survive.
struct MeterBehaviour {
    MeterDialect dialect = MeterDialect::Scpi;
    bool answers_twice = false;                // every reply line is sent twice
    bool starts_in_dbm = false;                // left in dBm by its last user
    std::chrono::milliseconds reading_time{0}; // each reading takes this long (a thermal head)
};
// Takes effect when the meter next starts (StartMeter, a bench setting's
// meter item, or the first Connect). ClearFaults() ends the faults, not the
// dialect.
void SetMeterBehaviour(const MeterBehaviour& behaviour);
MeterBehaviour CurrentMeterBehaviour();

// Serves the simulated power meter on 127.0.0.1:port (0: a free port the
// system picks) on a thread of this process; stops one already serving.
// Returns the port. Throws when the port cannot be bound.
int StartMeter(int port = 0);
// Stops the meter; closes its connections. Nothing when none serves.
void StopMeter();
// The port the meter serves on; 0 when none serves.
int MeterPort();

} // namespace vexa::sim
