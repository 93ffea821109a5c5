// The simulated optics: an AO device in a laser beam, driven by a simulated
// system's channel 1, and the first-order power it diffracts.
#pragma once

#include <vexalib/sim.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vexa::sim {

// The AO device's first-order response to RF at one frequency and drive.
class AoResponse {
public:
    // Throws VexaError for an unknown model, a wavelength outside its
    // transparency range or a setting out of range.
    explicit AoResponse(const OpticsSetting& setting);

    const OpticsSetting& Setting() const { return setting_; }
    // B(f): the Bragg-mismatch envelope with the device aligned for its
    // centre frequency, 1 at the centre.
    double BraggEnvelope(double f_mhz) const;
    // A_sat(f): the drive at the peak of the saturation curve.
    double SaturationDrive(double f_mhz) const;
    BeamResponse At(double f_mhz) const;
    // P = P_in * eta * B(f) * sin^2(pi/2 * A / A_sat(f)); no light outside
    // the device's RF band.
    double Power(double f_mhz, double drive) const;

private:
    OpticsSetting setting_;
    double band_lower_mhz_ = 0.0;
    double band_upper_mhz_ = 0.0;
    std::vector<double> freqs_mhz_;
    std::vector<double> steer_deg_; // beam-steer phase step per pitch at each frequency
};

// What reaches the AO device: a tone at a frequency and drive, or nothing.
struct RfOutput {
    bool lit = false;
    double freq_mhz = 0.0;
    double drive = 0.0; // fraction of full RF drive
};

// The beam of one simulated system: the history of its RF output (for a
// meter that settles) and the overdrives it suffered. Thread-safe.
class Beam {
public:
    using Clock = std::chrono::steady_clock;

    explicit Beam(std::shared_ptr<const AoResponse> response);

    void SetResponse(std::shared_ptr<const AoResponse> response);
    // The output changes now.
    void Drive(RfOutput output);
    RfOutput Output() const;
    // The noiseless first-order power of the output in force at `when`.
    double PowerAt(Clock::time_point when) const;
    // What the meter's sensor takes in at `when`: the part of the
    // first-order beam still on it (the setting's walk-off), through the
    // sensor's first-order lag (its meter_lag) over the output's history.
    double SensedAt(Clock::time_point when, const OpticsSetting& setting) const;
    std::vector<Overdrive> Overdrives(std::size_t system) const;
    void ClearOverdrives();

private:
    bool Overdriven(const RfOutput& output) const;
    void EndEpisode(Clock::time_point now);

    struct Episode {
        Clock::time_point start;
        Clock::time_point end;
        double frequency_mhz = 0.0;
        double drive_ratio = 0.0;
    };

    mutable std::mutex mutex_;
    std::shared_ptr<const AoResponse> response_;
    std::deque<std::pair<Clock::time_point, RfOutput>> history_; // oldest first, never empty
    std::optional<Episode> open_;
    std::vector<Episode> episodes_; // held past the hold time
};

} // namespace vexa::sim
