// The simulated bench for the passes of the calibration (the run, the flatness check): its optics,
// its power meter on a free port, fast settings and a recorder of what a pass reports.
#pragma once

#include "calibration/calibration.h"
#include "lut/lut_point.h"
#include "support/beam_meter.h"
#include "support/scpi_peer.h"

#include <vexalib/sim.h>
#include <vexalib/vexalib.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

// n points evenly across 100-140 MHz at 50 %, phases 0, 10, 20... degrees.
LUTPoints band_points(int n);

// What a pass reports: its lines, its progress and every amplifier state.
struct Recorder : cal::CalibrationObserver {
    QStringList lines;
    std::vector<double> fractions;
    std::vector<bool> amplifier; // every state the run reported
    void log(const QString& line) override { lines << line; }
    void progress(double fraction, std::optional<double>) override { fractions.push_back(fraction); }
    void device_state_changed(bool amplifier_on) override { amplifier.push_back(amplifier_on); }
};

// The meter at `address`, a 2 ms settle time and a 300 ms reply time-out.
cal::CalibrationSettings fast_settings(const QString& address);

// The bench's optics for SimBench: a device harder to flatten than the
// default one (peak power about +-27 %, saturation drive +-20 % across
// 100-140 MHz), 0.3 % meter noise.
vexa::sim::OpticsSetting uneven_optics();

// The noiseless power of a point of `system` played at an amplitude, as the simulated optics give
// it (not the meter), and the largest |P - T| / T over a result's points at their new amplitudes.
// Each tone is cleared and the amplifier switched off again, on failure too.
double true_power(vexa::VexaSystem& system, double f_mhz, double ampl_pct);
double true_worst_deviation(vexa::VexaSystem& system, const cal::CalibrationResult& r);

// The simulated bench with the given optics, the tool's start-up RF levels,
// and its meter serving on a free port.
class SimBench {
public:
    explicit SimBench(const vexa::sim::OpticsSetting& optics = uneven_optics());
    ~SimBench();

    // The noiseless power of a point played at an amplitude, as the bench's optics give it.
    double true_power(double f_mhz, double ampl_pct);

    // The highest A / A_sat of the run, with every excursion past the peak recorded.
    static double highest_drive_ratio();

    // Largest |P - T| / T over the points at the result's amplitudes.
    double worst_deviation(const cal::CalibrationResult& r);

    vexa::VexaSystem system;
    QString address;
};

// The names of the calls the simulated synthesiser received.
std::set<std::string> call_names();

// A scripted meter (BeamMeter, served over TCP) that from its `from`-th reading on plays `fault`:
// "silent", "garbage" (a reply that is no number), "drop" (the link), "synth" (the synthesiser
// refuses the next tone), "cancel" (`stop` is asked) or "cancel-silent" (asked while the meter
// says nothing); any other fault: none.
struct FaultyMeter {
    FaultyMeter(const QString& fault, int from);
    std::stop_source stop;
    BeamMeter beam;
    std::unique_ptr<ScpiPeer> peer;
};

// The columns fault (as FaultyMeter plays it), error (a part of the failure's text) and found (the
// amplifier before the pass: 0 off, 1 on, -1 not known), and the rows every pass must survive:
// a silent meter, garbage, a lost link, a synthesiser fault and a cancel with the amplifier on and
// off.
void add_meter_fault_rows();

// The calls the simulated synthesiser received after the last ClearTone; nothing when none came.
std::optional<std::vector<vexa::sim::RecordedCall>> calls_after_last_clear();
