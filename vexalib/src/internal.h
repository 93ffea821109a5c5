// Internal interfaces of vexalib: the interface-driver model that every
// synthesiser (real or simulated) is reached through, device words, and the
// LUT file helpers shared by the table code and the drivers.
#pragma once

#include <vexalib/vexalib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexa::detail {

// One parameter of an event, in the forms that EventAction takes (the same
// type as sim::EventParam, which scripts use to invent events).
using EventParam = std::variant<int, double, std::vector<std::uint8_t>>;
using EventParams = std::vector<EventParam>;

struct Event {
    int code = 0;
    EventParams params;
};

// ---------------------------------------------------------------- device words

// One table entry as the synthesiser stores it: amplitude as a 16-bit fraction
// of full scale, phase as a 16-bit fraction of a turn.
struct DeviceWord {
    std::uint16_t amplitude = 0;
    std::uint16_t phase = 0;
    bool operator==(const DeviceWord&) const = default;
};

struct TableImage {
    double lower_mhz = 0.0;
    double upper_mhz = 0.0;
    std::vector<DeviceWord> words;
};

DeviceWord EncodeEntry(const CompensationPoint& point);
CompensationPoint DecodeEntry(DeviceWord word);
TableImage EncodeTable(const CompensationTable& table);
std::vector<CompensationPoint> DecodeWords(const std::vector<DeviceWord>& words);

// ---------------------------------------------------------------- transfers

// What a device does over time once a transfer phase has started: each step
// runs at its offset from the start (on a library thread) and may produce
// events for the subscribers.
struct TransferStep {
    std::chrono::steady_clock::duration at{0};
    std::function<std::vector<Event>()> action;
    bool before_return = false; // runs before Start... returns to the caller
};

struct TransferPlan {
    std::vector<TransferStep> steps;
};

// ---------------------------------------------------------------- devices

// One synthesiser system as a driver presents it: one member per library
// call that reaches the system. All members may be called from any thread;
// drivers serialise internally. Failures throw VexaError.
class Device {
public:
    virtual ~Device() = default;

    virtual std::string Port() = 0;
    virtual std::string Model() = 0;
    virtual void Connect() = 0;
    virtual bool Open() = 0;
    virtual void Disconnect() = 0;
    virtual void PrepareSynth() = 0;
    virtual bool IsValid() = 0;
    virtual Capabilities Cap() = 0;

    // Construction of the control objects; each throws unless connected.
    virtual void AttachSignalPath() = 0;
    virtual void AttachSystemFunc() = 0;
    virtual void AttachVco() = 0;

    virtual void UpdateDDSPowerLevel(Percent level) = 0;
    virtual void UpdateRFAmplitude(SignalPath::AmplitudeControl wiper, Percent level, RFChannel channel) = 0;
    // No channel: all channels.
    virtual void SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl source,
                                                std::optional<RFChannel> channel) = 0;
    virtual void EnableImagePathCompensation(Compensation amplitude, Compensation phase) = 0;
    virtual void ClearTone() = 0;
    virtual void SetCalibrationTone(const FAP& tone) = 0;
    virtual void PhaseResync() = 0;
    virtual void EnableAmplifier(bool on) = 0;
    virtual double VcoGain() = 0;

    // A table transfer object was made for this system.
    virtual void OpenTransfer() = 0;
    // The transfer object's subscriptions to one event code.
    virtual void Subscribe(int code) = 0;
    virtual void Unsubscribe(int code) = 0;
    // Starts nothing by itself: the returned plan is run by the caller's
    // transfer session. No plan: the device declined to start.
    virtual std::optional<TransferPlan> StartDownload(const TableImage& image) = 0;
    virtual std::optional<TransferPlan> StartVerify(const TableImage& image) = 0;
    virtual int VerifyError() = 0;
    virtual int Store(const TableImage& image, const std::string& name, bool make_default) = 0;
    // Writes the table the system would use (none provided: nothing to write).
    virtual bool ExportGlobalLUT(const std::optional<CompensationTable>& table, const std::string& path) = 0;
};

// An interface driver: finds the systems on its interface.
class Driver {
public:
    virtual ~Driver() = default;
    virtual std::vector<std::shared_ptr<Device>> Discover() = 0;
    // The host reads the AO model catalogue; a driver may refuse by throwing.
    virtual void ReadModelCatalogue() = 0;
};

std::vector<std::shared_ptr<Driver>> Drivers();
void RegisterDriver(std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> BenchDriver();

// ---------------------------------------------------------------- files

// A failure to read or write a file. `code` is the errno value that explains
// it: Save and ExportGlobalLUT leave it in errno when they return false.
class FileError : public VexaError {
public:
    FileError(const std::string& text, int code)
        : VexaError(text)
        , code(code)
    {
    }
    int code;
};

// Writes the bytes to path (to the file at the end of its symbolic links)
// through a temporary file in the same folder, flushed, renamed over the
// target, and the folder flushed: readers see the old file or the new one,
// never a partial one, and a reported success survives a power loss.
// Temporary files that earlier saves of the same target left when they died
// are removed. Throws FileError on failure, leaving the old file untouched.
void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A regular file open for reading. Throws FileError for a missing or
// unreadable file, a folder or anything else that is not a regular file.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size when it was opened.
    std::uint64_t Size() const { return size_; }
    // Appends the next bytes, up to `limit` of them (fewer at the end of the file).
    void Read(std::vector<std::uint8_t>& bytes, std::size_t limit);

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

std::vector<std::uint8_t> ReadFile(const std::string& path);

// The LUT file format (docs/lut-format.md). EncodeLut throws FileError
// (EINVAL) for a table that no LUT file may hold.
std::vector<std::uint8_t> EncodeLut(const CompensationTable& table);
CompensationTable DecodeLut(const std::vector<std::uint8_t>& bytes);
CompensationTable LoadLut(const std::string& path);
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

std::string NoDeviceText();

} // namespace vexa::detail
