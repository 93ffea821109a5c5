// Internal interfaces of vexalib: the interface-driver model that every
// synthesiser (real or simulated) is reached through, device words, and the
// LUT file helpers shared by the table code and the drivers.
#pragma once

#include <vexalib/sim.h>
#include <vexalib/vexalib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexa::detail {

using sim::Call;
using EventParams = std::vector<sim::EventParam>;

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

enum class TransferKind { Download, Verify };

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

// The outcome of a call point that a driver intercepted without throwing.
struct Override {
    bool return_false = false;
    int value = 0;
};

// One synthesiser system as a driver presents it. All members may be called
// from any thread; drivers serialise internally.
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

    // Construction of a SignalPath, SystemFunc or VCO; throws unless connected.
    virtual void AttachControl(Call control) = 0;
    // A signal-path or system-function command with its arguments as numbers.
    virtual void Execute(Call command, const std::vector<double>& args) = 0;
    virtual double VcoGain() = 0;

    // Host-side call points (subscriptions, transfer calls, export) that a
    // driver may intercept: throws, returns an override, or nothing to carry on.
    virtual std::optional<Override> Intercept(Call call, std::optional<int> arg = std::nullopt)
    {
        (void)call;
        (void)arg;
        return std::nullopt;
    }

    // Starts nothing by itself: the returned plan is run by the caller's
    // transfer session. Throws when the transfer cannot start.
    virtual TransferPlan PlanTransfer(TransferKind kind, const TableImage& image) = 0;
    virtual int LastVerifyMismatches() = 0;
    virtual int Store(const TableImage& image, const std::string& name, bool make_default) = 0;
};

// An interface driver: finds the systems on its interface.
class Driver {
public:
    virtual ~Driver() = default;
    virtual std::vector<std::shared_ptr<Device>> Discover() = 0;
    // Host-side call points that involve no system (the model catalogue).
    virtual void Intercept(Call call) { (void)call; }
};

std::vector<std::shared_ptr<Driver>> Drivers();
void RegisterDriver(std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> BenchDriver();

// ---------------------------------------------------------------- files

// Writes the bytes to path through a temporary file in the same folder and a
// rename, so readers see the old file or the new one, never a partial one.
// Throws VexaError on failure, leaving the old file untouched.
void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);

std::vector<std::uint8_t> EncodeLut(const CompensationTable& table);
CompensationTable DecodeLut(const std::vector<std::uint8_t>& bytes);
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

std::string NoDeviceText();
std::string CallName(Call call);

} // namespace vexa::detail
