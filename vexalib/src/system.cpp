// System handles, discovery through the registered interface drivers, and
// the signal-path and system-function controls.
#include "internal.h"

#include <mutex>

namespace vexa {

namespace detail {

namespace {

// The mutex guards drivers once the registry is built; Drivers and RegisterDriver both hold it
// while they touch the list.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Driver>> drivers;
};

// The registry is a function-local static, so it is built on first use. A driver registered from
// another file's static initialiser therefore finds it ready, whatever the initialisation order.
Registry& TheRegistry()
{
    // The bench driver is built in: a static library would drop a
    // self-registering object file that nothing references.
    static Registry r{{}, {BenchDriver()}};
    return r;
}

} // namespace

std::vector<std::shared_ptr<Driver>> Drivers()
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // The caller gets a copy made under the lock, so the lock is not held while drivers are
    // searched for devices, and a registration during a scan cannot invalidate the loop.
    return r.drivers;
}

void RegisterDriver(std::shared_ptr<Driver> driver)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // New drivers go to the end, so Scan lists the bench driver's devices first and the others in
    // order of registration.
    r.drivers.push_back(std::move(driver));
}

std::string NoDeviceText()
{
    return "No device: this handle is not a synthesiser system (no-device mode)";
}

} // namespace detail

// ---------------------------------------------------------------- systems

detail::Device& VexaSystem::device() const
{
    // A handle may carry no device. The calls that go through here turn that case into a VexaError
    // instead of a null dereference.
    if (!dev_)
        throw VexaError(detail::NoDeviceText());
    return *dev_;
}

void VexaSystem::Connect()
{
    device().Connect();
}

bool VexaSystem::Open()
{
    return device().Open();
}

void VexaSystem::Disconnect()
{
    device().Disconnect();
}

std::string VexaSystem::ConnPort() const
{
    return device().Port();
}

VexaSynthesiser VexaSystem::Synth() const
{
    // device() throws for an empty handle before anything is prepared, so the synthesiser returned
    // below has a device.
    device().PrepareSynth();
    return VexaSynthesiser(dev_);
}

bool VexaSynthesiser::IsValid() const
{
    // Unlike Model and GetCap, this answers false for an empty handle and does not throw.
    return dev_ && dev_->IsValid();
}

std::string VexaSynthesiser::Model() const
{
    if (!dev_)
        throw VexaError(detail::NoDeviceText());
    return dev_->Model();
}

Capabilities VexaSynthesiser::GetCap() const
{
    if (!dev_)
        throw VexaError(detail::NoDeviceText());
    return dev_->Cap();
}

std::vector<VexaSystem> ConnectionList::Scan()
{
    std::vector<VexaSystem> systems;
    // With no devices found the result is an empty vector, not an error.
    for (const auto& driver : detail::Drivers())
        for (auto& device : driver->Discover())
            systems.push_back(VexaSystem(std::move(device)));
    return systems;
}

// ---------------------------------------------------------------- controls

SignalPath::SignalPath(const VexaSystem& system)
{
    // device() throws for an empty handle, so a finished SignalPath has a non-null dev_. The
    // methods below rely on this and dereference it unchecked.
    system.device().AttachSignalPath();
    dev_ = system.dev_;
}

void SignalPath::UpdateDDSPowerLevel(Percent level)
{
    dev_->UpdateDDSPowerLevel(level);
}

void SignalPath::UpdateRFAmplitude(AmplitudeControl wiper, Percent level, RFChannel channel)
{
    dev_->UpdateRFAmplitude(wiper, level, channel);
}

void SignalPath::SwitchRFAmplitudeControlSource(AmplitudeControl source, std::optional<RFChannel> channel)
{
    dev_->SwitchRFAmplitudeControlSource(source, channel);
}

void SignalPath::EnableImagePathCompensation(Compensation amplitude, Compensation phase)
{
    dev_->EnableImagePathCompensation(amplitude, phase);
}

void SignalPath::ClearTone()
{
    dev_->ClearTone();
}

void SignalPath::SetCalibrationTone(const FAP& tone)
{
    dev_->SetCalibrationTone(tone);
}

void SignalPath::PhaseResync()
{
    dev_->PhaseResync();
}

SystemFunc::SystemFunc(const VexaSystem& system)
{
    // Attaching comes first: if it throws, no SystemFunc exists, and EnableAmplifier needs no null
    // check.
    system.device().AttachSystemFunc();
    dev_ = system.dev_;
}

void SystemFunc::EnableAmplifier(bool on)
{
    dev_->EnableAmplifier(on);
}

VCO::VCO(const VexaSystem& system)
{
    // Same order as in SignalPath, so GetGain can use dev_ directly.
    system.device().AttachVco();
    dev_ = system.dev_;
}

double VCO::GetGain() const
{
    return dev_->VcoGain();
}

} // namespace vexa
