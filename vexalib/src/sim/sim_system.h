// One simulated synthesiser system: the hardware itself, with state that
// sticks, paced transfers and a persisted file system. It knows nothing of
// faults or recording; the bench driver adds those around it.
#pragma once

#include "internal.h"
#include "sim/file_system.h"
#include "sim/optics.h"

#include <vexalib/sim.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vexa::sim {

// How a download misbehaves on purpose.
struct DownloadFlaws {
    bool fail = false; // ends half way with DOWNLOAD_ERROR
    int corrupt = 0;   // entries that arrive damaged
};

class SimSystem : public std::enable_shared_from_this<SimSystem> {
public:
    SimSystem(SystemSpec spec, const std::string& state_dir, std::shared_ptr<const AoResponse> optics);
    ~SimSystem();
    SimSystem(const SimSystem&) = delete;
    SimSystem& operator=(const SimSystem&) = delete;

    const SystemSpec& Spec() const { return spec_; }
    // The beam of the AO device that channel 1 drives.
    Beam& Light() { return beam_; }
    bool IsConnected();
    // Takes the system off the bench: every later call fails.
    void Retire();
    // Reads the file system back from the state folder, as at power-up.
    void Reload(const std::string& state_dir);
    DeviceState Snapshot();

    void Connect();
    bool Open();
    void Disconnect();
    Capabilities Cap() const;
    void RequireConnected();

    void UpdateDDSPowerLevel(Percent level);
    void UpdateRFAmplitude(SignalPath::AmplitudeControl wiper, Percent level, RFChannel channel);
    void SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl source);
    void EnableImagePathCompensation(Compensation amplitude, Compensation phase);
    void ClearTone();
    void SetCalibrationTone(const FAP& tone);
    void PhaseResync();
    void EnableAmplifier(bool on);
    double VcoGain();

    // Throws when the system cannot take the table now.
    void RequireTransferable(const detail::TableImage& image);
    // The device's own end of a phase: when it comes and what it reports.
    detail::TransferStep DownloadStep(const detail::TableImage& image, const LinkTiming& timing,
                                      DownloadFlaws flaws);
    detail::TransferStep VerifyStep(const detail::TableImage& image, const LinkTiming& timing);
    int LastVerifyMismatches();
    int Store(const detail::TableImage& image, const std::string& name, bool make_default);

private:
    void RequirePresent() const;
    void RequireInRange(const detail::TableImage& image) const;
    // Takes the system for this process; throws when another process holds it.
    void HoldLocked();
    void ReleaseLocked();
    // Tells the beam what the RF output now is; after every change of it.
    void UpdateBeamLocked();
    // The live table (there must be one, not empty) at the tone's frequency, 0 to 1.
    double TableAmplitudeLocked(double f_mhz) const;
    void RequireConnectedLocked() const;
    const NamedImage* FindFile(const std::string& name) const;
    int FindIndex(const std::string& name) const;
    int Mismatches(const detail::TableImage& host) const;
    std::vector<detail::Event> FinishDownload(const detail::TableImage& image, DownloadFlaws flaws);
    std::vector<detail::Event> FinishVerify(const detail::TableImage& image);

    std::mutex mutex_;
    const SystemSpec spec_;
    bool present_ = true;
    bool connected_ = false;
    bool open_ = false;
    DeviceState state_;
    std::optional<NamedImage> live_;
    FileSystem fs_;
    std::string state_dir_;
    std::string state_path_;
    int hold_fd_ = -1; // a lock on <port>.lock while this process holds the system
    int last_mismatches_ = 0;
    Beam beam_;
};

} // namespace vexa::sim
