// The bench driver: presents each simulated system to the library as a
// device, and around the simulated hardware records the control calls,
// applies scripted and random faults and scripts what transfers report.
#pragma once

#include "internal.h"
#include "sim/sim_system.h"

#include <vexalib/sim.h>

#include <memory>
#include <mutex>
#include <vector>

namespace vexa::sim {

class BenchDevice : public detail::Device {
public:
    BenchDevice(std::size_t index, SystemSpec spec, const std::string& state_dir,
                std::shared_ptr<const AoResponse> optics);

    std::size_t Index() const { return index_; }
    SimSystem& Hardware() { return *system_; }
    void Retire() { system_->Retire(); }
    std::vector<RecordedCall> Calls();
    void ClearCalls();

    std::string Port() override;
    std::string Model() override;
    void Connect() override;
    bool Open() override;
    void Disconnect() override;
    void PrepareSynth() override;
    bool IsValid() override;
    Capabilities Cap() override;

    void AttachSignalPath() override;
    void AttachSystemFunc() override;
    void AttachVco() override;

    void UpdateDDSPowerLevel(Percent level) override;
    void UpdateRFAmplitude(SignalPath::AmplitudeControl wiper, Percent level, RFChannel channel) override;
    void SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl source,
                                        std::optional<RFChannel> channel) override;
    void EnableImagePathCompensation(Compensation amplitude, Compensation phase) override;
    void ClearTone() override;
    void SetCalibrationTone(const FAP& tone) override;
    void PhaseResync() override;
    void EnableAmplifier(bool on) override;
    double VcoGain() override;

    void OpenTransfer() override;
    void Subscribe(int code) override;
    void Unsubscribe(int code) override;
    std::optional<detail::TransferPlan> StartDownload(const detail::TableImage& image) override;
    std::optional<detail::TransferPlan> StartVerify(const detail::TableImage& image) override;
    int VerifyError() override;
    int Store(const detail::TableImage& image, const std::string& name, bool make_default) override;
    bool ExportGlobalLUT(const std::optional<CompensationTable>& table, const std::string& path) override;

private:
    std::optional<Fault> Check(Call call, std::optional<int> arg = std::nullopt);
    // Records a control call with its arguments as numbers, then checks it
    // for a fault: a call that fails is still recorded.
    void RecordAndCheck(Call call, std::vector<double> args);
    void AttachControl(Call control);
    detail::TransferPlan PlanPhase(Phase phase, const detail::TableImage& image);

    const std::size_t index_;
    const std::shared_ptr<SimSystem> system_;
    std::mutex calls_mutex_;
    std::vector<RecordedCall> calls_;
};

// The interface driver that finds the bench's systems.
class BenchDriverImpl : public detail::Driver {
public:
    std::vector<std::shared_ptr<detail::Device>> Discover() override;
    void ReadModelCatalogue() override;
};

} // namespace vexa::sim
