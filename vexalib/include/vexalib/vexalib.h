// vexalib: host library for xRTU / xRPU RF synthesiser systems.
//
// One header gives the whole public API. Every failure is a vexa::VexaError
// (a std::runtime_error) carrying a readable text; calls that report success
// as a value say so below. All calls are synchronous on the caller's thread;
// only download / verify completion events arrive on library threads.
//
// Systems are found by ConnectionList::Scan(), which asks every registered
// interface driver. The simulated bench driver is always registered; see
// vexalib/sim.h and vexalib/docs/simulation.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexa {

namespace detail {
class Device;
class TransferSession;
}  // namespace detail

// ---------------------------------------------------------------- errors

class VexaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- units

struct MHz {
    double value = 0.0;
    constexpr MHz() = default;
    constexpr explicit MHz(double v) : value(v) {}
};

struct Percent {
    double value = 0.0;
    constexpr Percent() = default;
    constexpr explicit Percent(double v) : value(v) {}
};

struct Degrees {
    double value = 0.0;
    constexpr Degrees() = default;
    constexpr explicit Degrees(double v) : value(v) {}
};

struct Micrometre {
    double value = 0.0;
    constexpr Micrometre() = default;
    constexpr explicit Micrometre(double v) : value(v) {}
};

// An RF output channel of the synthesiser: 1 or 2. Anything else throws.
class RFChannel {
public:
    explicit RFChannel(int n);
    int value() const { return n_; }

private:
    int n_;
};

// A tone: frequency, amplitude and phase.
struct FAP {
    MHz freq;
    Percent ampl;
    Degrees phase;
    FAP(MHz f, Percent a, Degrees p) : freq(f), ampl(a), phase(p) {}
};

// ---------------------------------------------------------------- compensation data

enum InterpolationStyle : int {
    InterpolationStyle_SPOT = 0,
    InterpolationStyle_STEP = 1,
    InterpolationStyle_LINEAR = 2,
    InterpolationStyle_LINEXTEND = 3,
    InterpolationStyle_BSPLINE = 4,
};

enum CompensationFeature : int {
    CompensationFeature_AMPLITUDE = 0,
    CompensationFeature_PHASE = 1,
};

enum CompensationModifier : int {
    CompensationModifier_REPLACE = 0,
};

class CompensationPoint {
public:
    CompensationPoint() = default;
    CompensationPoint(Percent amplitude, Degrees phase) : amplitude_(amplitude), phase_(phase) {}
    Percent Amplitude() const { return amplitude_; }
    Degrees Phase() const { return phase_; }

private:
    Percent amplitude_;
    Degrees phase_;
};

class CompensationPointSpecification {
public:
    CompensationPointSpecification(CompensationPoint spec, MHz freq) : spec_(spec), freq_(freq) {}
    const CompensationPoint& Spec() const { return spec_; }
    MHz Freq() const { return freq_; }

private:
    CompensationPoint spec_;
    MHz freq_;
};

// An ordered list of specifications with one interpolation style per feature.
// A new function interpolates both features linearly.
class CompensationFunction {
public:
    using const_iterator = std::vector<CompensationPointSpecification>::const_iterator;

    void append(const CompensationPointSpecification& spec) { specs_.push_back(spec); }
    std::size_t size() const { return specs_.size(); }
    bool empty() const { return specs_.empty(); }
    const CompensationPointSpecification& operator[](std::size_t i) const;  // checked
    const_iterator begin() const { return specs_.begin(); }
    const_iterator end() const { return specs_.end(); }

    // Setting a value outside InterpolationStyle throws and keeps the old style.
    void SetAmplitudeInterpolationStyle(InterpolationStyle style);
    void SetPhaseInterpolationStyle(InterpolationStyle style);
    InterpolationStyle AmplitudeInterpolationStyle() const { return amp_style_; }
    InterpolationStyle PhaseInterpolationStyle() const { return phase_style_; }

private:
    std::vector<CompensationPointSpecification> specs_;
    InterpolationStyle amp_style_ = InterpolationStyle_LINEAR;
    InterpolationStyle phase_style_ = InterpolationStyle_LINEAR;
};

// A fixed-size table of compensation points evenly spaced from lower to upper
// frequency: FrequencyAt(i) = lower + (upper - lower) * i / (size - 1); a
// one-entry table sits at lower.
class CompensationTable {
public:
    CompensationTable(std::size_t size, MHz lower, MHz upper, CompensationPoint initial);

    std::size_t Size() const { return entries_.size(); }
    MHz LowerFrequency() const { return lower_; }
    MHz UpperFrequency() const { return upper_; }
    MHz FrequencyAt(std::size_t i) const;                       // checked
    const CompensationPoint& operator[](std::size_t i) const;   // checked
    void SetEntry(std::size_t i, const CompensationPoint& p);   // checked

    // Fills one feature of every entry from the function (styles: see
    // docs/interpolation.md). False, table unchanged, when the function has
    // no specification.
    bool ApplyFunction(const CompensationFunction& function, CompensationFeature feature,
                       CompensationModifier modifier = CompensationModifier_REPLACE);

    // Writes the table as a LUT file (docs/lut-format.md), atomically and
    // durably, through symbolic links: on failure an existing file is left as
    // it was. True on success; false with errno set to the cause (ENOSPC,
    // EACCES, ENAMETOOLONG, ...; EINVAL for values no LUT file may hold).
    bool Save(const std::string& path) const;

    // Reads a LUT file; throws VexaError on a missing, unreadable, truncated,
    // corrupted or oversized file and on values no table may hold.
    static CompensationTable Load(const std::string& path);

private:
    std::vector<CompensationPoint> entries_;
    MHz lower_, upper_;
};

// ---------------------------------------------------------------- AO device models

class AODeviceList {
public:
    // Names of the AO device models in the catalogue (docs/ao-models.md).
    static std::vector<std::string> GetList();
};

class AODevice {
public:
    explicit AODevice(const std::string& name);  // throws for an unknown name
    const std::string& Name() const { return name_; }
    // Beam-steer phase function at an optical wavelength; throws when the
    // wavelength is outside the model's transparency range.
    CompensationFunction GetCompensationFunction(Micrometre wavelength) const;

private:
    std::string name_;
    std::size_t index_;
};

// ---------------------------------------------------------------- systems

struct Capabilities {
    MHz lower_frequency;
    MHz upper_frequency;
    std::size_t max_table_entries = 0;
    int channels = 0;
};

class VexaSynthesiser {
public:
    bool IsValid() const;
    std::string Model() const;
    Capabilities GetCap() const;

private:
    friend class VexaSystem;
    explicit VexaSynthesiser(std::shared_ptr<detail::Device> dev) : dev_(std::move(dev)) {}
    std::shared_ptr<detail::Device> dev_;
};

// A cheap, copyable handle to one synthesiser system. A default-constructed
// handle, or NoDevice(), is no system: every operation on it throws.
class VexaSystem {
public:
    VexaSystem() = default;
    static VexaSystem NoDevice() { return VexaSystem(); }
    bool IsSystem() const { return dev_ != nullptr; }

    void Connect();
    bool Open();
    void Disconnect();
    std::string ConnPort() const;
    VexaSynthesiser Synth() const;

    friend bool operator==(const VexaSystem& a, const VexaSystem& b) { return a.dev_ == b.dev_; }

private:
    friend class ConnectionList;
    friend class SignalPath;
    friend class SystemFunc;
    friend class VCO;
    friend class CompensationTableDownload;
    friend class CompensationTableExporter;
    explicit VexaSystem(std::shared_ptr<detail::Device> dev) : dev_(std::move(dev)) {}
    detail::Device& device() const;  // throws for no system
    std::shared_ptr<detail::Device> dev_;
};

class ConnectionList {
public:
    ConnectionList() = default;
    // Asks every registered interface driver for its systems.
    std::vector<VexaSystem> Scan();
};

// ---------------------------------------------------------------- signal path

// Image-path compensation mode. BYPASS is the value 0.
enum Compensation : int {
    Compensation_BYPASS = 0,
    Compensation_ACTIVE = 1,
};

class SignalPath {
public:
    enum AmplitudeControl : int {
        AmplitudeControl_OFF = 0,
        AmplitudeControl_EXTERNAL = 1,
        AmplitudeControl_WIPER_1 = 2,
        AmplitudeControl_WIPER_2 = 3,
        AmplitudeControl_INDEPENDENT = 4,
    };

    explicit SignalPath(const VexaSystem& system);  // throws unless connected

    void UpdateDDSPowerLevel(Percent level);
    void UpdateRFAmplitude(AmplitudeControl wiper, Percent level, RFChannel channel);
    // No channel: all channels.
    void SwitchRFAmplitudeControlSource(AmplitudeControl source,
                                        std::optional<RFChannel> channel = std::nullopt);
    void EnableImagePathCompensation(Compensation amplitude, Compensation phase);
    void ClearTone();
    void SetCalibrationTone(const FAP& tone);
    void PhaseResync();

private:
    std::shared_ptr<detail::Device> dev_;
};

class SystemFunc {
public:
    explicit SystemFunc(const VexaSystem& system);  // throws unless connected
    void EnableAmplifier(bool on);

private:
    std::shared_ptr<detail::Device> dev_;
};

class VCO {
public:
    explicit VCO(const VexaSystem& system);  // throws unless connected
    double GetGain() const;

private:
    std::shared_ptr<detail::Device> dev_;
};

// ---------------------------------------------------------------- events

enum CompensationEvents : int {
    CompensationEvents_DOWNLOAD_FINISHED = 40,
    CompensationEvents_DOWNLOAD_ERROR = 41,
    CompensationEvents_VERIFY_SUCCESS = 42,
    CompensationEvents_VERIFY_FAIL = 43,
};

// Receives library events on a library thread. The sender is the object that
// raised the event. Unused forms need not be overridden.
class IEventHandler {
public:
    virtual ~IEventHandler() = default;
    virtual void EventAction(void* sender, int message) { (void)sender; (void)message; }
    virtual void EventAction(void* sender, int message, int param)
    {
        (void)sender; (void)message; (void)param;
    }
    virtual void EventAction(void* sender, int message, int param1, int param2)
    {
        (void)sender; (void)message; (void)param1; (void)param2;
    }
    virtual void EventAction(void* sender, int message, double param)
    {
        (void)sender; (void)message; (void)param;
    }
    virtual void EventAction(void* sender, int message, int param, const std::vector<std::uint8_t>& data)
    {
        (void)sender; (void)message; (void)param; (void)data;
    }
};

// ---------------------------------------------------------------- table transfer

enum FileDefault : int {
    FileDefault_NON_DEFAULT = 0,
    FileDefault_DEFAULT = 1,
};

// Moves one table to the synthesiser, verifies it there and stores it.
// Destroying the object waits for its event threads to finish.
class CompensationTableDownload {
public:
    CompensationTableDownload(const VexaSystem& system, const CompensationTable& table);
    CompensationTableDownload(const VexaSystem& system, const CompensationTable& table, RFChannel channel);
    ~CompensationTableDownload();
    CompensationTableDownload(const CompensationTableDownload&) = delete;
    CompensationTableDownload& operator=(const CompensationTableDownload&) = delete;

    // The handler must outlive its subscription. Unsubscribe returns only when
    // no call into the handler is running and none will follow.
    void CompensationTableDownloadEventSubscribe(int message, IEventHandler* handler);
    void CompensationTableDownloadEventUnsubscribe(int message, IEventHandler* handler);

    // True when the transfer has started; it then ends with DOWNLOAD_FINISHED
    // or DOWNLOAD_ERROR (parameter: entries transferred).
    bool StartDownload();
    // True when the check has started; it then ends with VERIFY_SUCCESS or
    // VERIFY_FAIL (parameter: mismatching entries).
    bool StartVerify();
    // Number of entries that differed in the last failed verification.
    int GetVerifyError();
    // Stores the table in the synthesiser's file system; index >= 0, or
    // negative on failure (bad name, file system full).
    int Store(FileDefault file_default, const std::string& name);

private:
    std::unique_ptr<detail::TransferSession> session_;
};

// Writes the table that a system would use to a LUT file.
class CompensationTableExporter {
public:
    explicit CompensationTableExporter(const VexaSystem& system);  // throws for no system
    void ProvideGlobalTable(const CompensationTable& table);
    // True when the file was written (as Save writes it); false otherwise,
    // with errno set to the cause as Save sets it: EIO when the system
    // refused the export, ENODATA when no table was provided.
    bool ExportGlobalLUT(const std::string& path);

private:
    std::shared_ptr<detail::Device> dev_;
    std::optional<CompensationTable> table_;
};

}  // namespace vexa
