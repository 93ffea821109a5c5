// System handles, discovery through the registered interface drivers, and
// the signal-path and system-function controls.
#include "internal.h"

#include <mutex>

namespace vexa {

namespace detail {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Driver>> drivers;
};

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
    return r.drivers;
}

void RegisterDriver(std::shared_ptr<Driver> driver)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.drivers.push_back(std::move(driver));
}

std::string NoDeviceText()
{
    return "No device: this handle is not a synthesiser system (no-device mode)";
}

std::string CallName(Call call)
{
    switch (call) {
    case Call::Scan: return "Scan";
    case Call::ConnPort: return "ConnPort";
    case Call::Model: return "Model";
    case Call::Connect: return "Connect";
    case Call::Open: return "Open";
    case Call::Synth: return "Synth";
    case Call::IsValid: return "IsValid";
    case Call::GetCap: return "GetCap";
    case Call::SignalPath: return "SignalPath";
    case Call::SystemFunc: return "SystemFunc";
    case Call::VCO: return "VCO";
    case Call::UpdateDDSPowerLevel: return "UpdateDDSPowerLevel";
    case Call::UpdateRFAmplitude: return "UpdateRFAmplitude";
    case Call::SwitchRFAmplitudeControlSource: return "SwitchRFAmplitudeControlSource";
    case Call::EnableImagePathCompensation: return "EnableImagePathCompensation";
    case Call::ClearTone: return "ClearTone";
    case Call::SetCalibrationTone: return "SetCalibrationTone";
    case Call::PhaseResync: return "PhaseResync";
    case Call::EnableAmplifier: return "EnableAmplifier";
    case Call::AODeviceList: return "AODeviceList";
    case Call::Subscribe: return "Subscribe";
    case Call::Unsubscribe: return "Unsubscribe";
    case Call::DownloadConstruct: return "DownloadConstruct";
    case Call::StartDownload: return "StartDownload";
    case Call::StartVerify: return "StartVerify";
    case Call::GetVerifyError: return "GetVerifyError";
    case Call::Store: return "Store";
    case Call::ExportGlobalLUT: return "ExportGlobalLUT";
    }
    return "Call" + std::to_string(static_cast<int>(call));
}

} // namespace detail

// ---------------------------------------------------------------- systems

detail::Device& VexaSystem::device() const
{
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
    device().PrepareSynth();
    return VexaSynthesiser(dev_);
}

bool VexaSynthesiser::IsValid() const
{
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
    for (const auto& driver : detail::Drivers())
        for (auto& device : driver->Discover())
            systems.push_back(VexaSystem(std::move(device)));
    return systems;
}

// ---------------------------------------------------------------- controls

namespace {

double ChannelArg(const std::optional<RFChannel>& channel)
{
    return channel ? channel->value() : 0.0;
}

} // namespace

SignalPath::SignalPath(const VexaSystem& system)
{
    system.device().AttachControl(detail::Call::SignalPath);
    dev_ = system.dev_;
}

void SignalPath::UpdateDDSPowerLevel(Percent level)
{
    dev_->Execute(detail::Call::UpdateDDSPowerLevel, {level.value});
}

void SignalPath::UpdateRFAmplitude(AmplitudeControl wiper, Percent level, RFChannel channel)
{
    dev_->Execute(detail::Call::UpdateRFAmplitude,
                  {static_cast<double>(wiper), level.value, static_cast<double>(channel.value())});
}

void SignalPath::SwitchRFAmplitudeControlSource(AmplitudeControl source, std::optional<RFChannel> channel)
{
    dev_->Execute(detail::Call::SwitchRFAmplitudeControlSource,
                  {static_cast<double>(source), ChannelArg(channel)});
}

void SignalPath::EnableImagePathCompensation(Compensation amplitude, Compensation phase)
{
    dev_->Execute(detail::Call::EnableImagePathCompensation,
                  {static_cast<double>(amplitude), static_cast<double>(phase)});
}

void SignalPath::ClearTone()
{
    dev_->Execute(detail::Call::ClearTone, {});
}

void SignalPath::SetCalibrationTone(const FAP& tone)
{
    dev_->Execute(detail::Call::SetCalibrationTone, {tone.freq.value, tone.ampl.value, tone.phase.value});
}

void SignalPath::PhaseResync()
{
    dev_->Execute(detail::Call::PhaseResync, {});
}

SystemFunc::SystemFunc(const VexaSystem& system)
{
    system.device().AttachControl(detail::Call::SystemFunc);
    dev_ = system.dev_;
}

void SystemFunc::EnableAmplifier(bool on)
{
    dev_->Execute(detail::Call::EnableAmplifier, {on ? 1.0 : 0.0});
}

VCO::VCO(const VexaSystem& system)
{
    system.device().AttachControl(detail::Call::VCO);
    dev_ = system.dev_;
}

double VCO::GetGain() const
{
    return dev_->VcoGain();
}

} // namespace vexa
