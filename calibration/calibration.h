// Measure and flatten: the calibration engine, free of widgets.
//
// For each control point the engine ramps the tone amplitude up in steps
// with a power meter in the diffracted beam, fits the saturation curve
// P = g sin^2((pi/2) A/A0), chooses the amplitude that gives every point the
// same power T = fraction * (smallest g), and plays each point at its new
// amplitude to verify. It never changes the points: the caller applies the
// amplitudes of the result. See README.md.
#pragma once

#include "calibration/saturation_fit.h"
#include "calibration/sweep.h"
#include "lut/lut_point.h"
#include "meter/power_meter.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace cal {

// The rules that end a point's ramp besides the drop of `FitRules::drop_margin`
// and the ceiling, for a meter that never shows that drop (a clipped range, a
// sensor slower than the settle time, a beam that has left the sensor).
struct RampRules {
    int plateau_readings = 3; // stop after this many readings in a row without a new maximum,
    double noise = 0.005;     // a reading higher than the maximum by more than this fraction
    // Never above the A0 its neighbours in frequency, already fitted, lead
    // to expect by more than this: theirs, or more where A0 rises towards it.
    double neighbour_margin = 0.15;
    // The sensor check at the start: two readings of one tone agree within
    // this fraction; it waits at most `longest_settle` for them.
    double agreement = 0.01;
    std::chrono::milliseconds longest_settle{10000};
};

struct CalibrationSettings {
    QString meter_address = QStringLiteral("tcp://127.0.0.1:5025");
    double wavelength_nm = 1064.0;
    double step_pct = 2.0;                // amplitude step; the coarse ramp takes four at a time
    double ceiling_pct = 100.0;           // the ramp never goes above this
    std::chrono::milliseconds settle{50}; // after each tone change, before the reading
    double target_fraction = 0.90;        // T = fraction * the weakest peak
    double tolerance = 0.01;              // every point within +-tolerance of T
    int verify_readings = 3;              // at most this many averaged per point when verifying
    FitRules fit;                         // fit_rules.drop_margin also stops the ramp
    RampRules ramp;
    meter::MeterTimeouts timeouts;
    // How the run found the amplifier (the library cannot read it back): the
    // run leaves it so on success, failure and cancel. Not known: it leaves
    // it off.
    std::optional<bool> amplifier_found_on;
};

// What is wrong with the settings, in operator words ("the amplitude step
// must be ..."); nothing when a run can use them. The engine refuses to run
// with a problem; the panel and `aoc flatten` ask first.
std::optional<QString> settings_problem(const CalibrationSettings& s);

// The rules that end a ramp, in one sentence for people.
QString ramp_rules_text(const CalibrationSettings& s);

// How a point's readings ended.
enum class RampEnd {
    Drop,         // a reading fell the drop margin below the highest
    Plateau,      // readings stopped rising beyond the noise (or showed one top again and again)
    Cap,          // the margin above the A0 its neighbours lead to expect
    Ceiling,      // the operator's ceiling
    Known,        // the fit knew the amplitude for the target within the tolerance
    MostReadings, // the most readings a point takes, not known that well
};
QString ramp_end_text(RampEnd end);

struct PointResult {
    double f_mhz = 0.0;
    double ampl_before_pct = 0.0;
    double ampl_after_pct = 0.0; // equals ampl_before_pct when unfit
    std::optional<SaturationFit> fit;     // the curve its amplitude is chosen on: its own, weighed
                                          // with its neighbours' where they predict it
    std::optional<SaturationFit> own_fit; // the curve of its own readings alone
    QString unfit_reason;                 // set when fit is empty
    std::optional<double> power_before_w; // read at the old amplitude on the ramp, else the fit's
    std::optional<double> power_after_w;  // mean of the verification readings
    std::optional<RampEnd> ramp_end;      // how its readings ended (nothing for an imported sweep)
    double ramp_top_pct = 0.0;            // the highest amplitude its readings played
    int readings = 0;                     // meter readings it took: its curve and its verification
    bool ramped = false;                  // a coarse ramp placed readings: the first point, or
    bool prediction_missed = false;       // a reading missed the curve its neighbours predict
};

// Why a point is not flattened (its unfit reason, or "not verified"); empty
// when it is fitted and verified.
QString incomplete_reason(const PointResult& p);

struct CalibrationResult {
    Sweep sweep;                     // the readings of the curves, in the order taken
    Sweep verifications;             // the verification readings, at the chosen amplitudes
    std::vector<PointResult> points; // in the order of the points given
    std::optional<double> target_w;
    std::optional<double> flatness_before; // (max - min) / mean over the fitted points
    std::optional<double> flatness_after;  // the same, verified
    std::optional<double> worst_deviation; // largest |P - T| / T, verified
    bool verified = false;
    bool within_tolerance = false; // every verified point within the tolerance
    bool complete = false;         // every point fitted and verified
    int readings = 0;              // meter readings of the run (and its refinement), the sensor check's too
    double seconds = 0.0;          // their bench time, from the meter opened to the tone cleared

    // The new amplitude of every point, in the order of the points given.
    std::vector<double> amplitudes() const;
    // True when some point's amplitude changes.
    bool changes_points() const;
};

// Readings and time for people: "98 meter reading(s), 6.1 per point, in 5.3 s".
QString readings_text(const CalibrationResult& result);
// The comment of an exported sweep: "16 point(s): 98 meter reading(s), 6.1
// per point, in 5.3 s; below the readings of the curves (76), not the
// verification's (16) nor the sensor check's".
QString sweep_comment(const CalibrationResult& result);

// The points a result leaves as they were, for people: "1 of 16 point(s) not
// flattened, their amplitudes kept: f=140.000000MHz (no light)"; empty when
// there are none.
QString incomplete_text(const CalibrationResult& result);

// The run was cancelled; the tone is cleared and nothing changed.
class CalibrationCancelled : public std::runtime_error {
public:
    CalibrationCancelled()
        : std::runtime_error("cancelled")
    {
    }
};

// What a run reports while it goes; called on the thread that runs it.
class CalibrationObserver {
public:
    virtual ~CalibrationObserver() = default;
    virtual void log(const QString& line) { (void)line; } // console lines "[Cal] ..."
    virtual void progress(double fraction, std::optional<double> seconds_left)
    {
        (void)fraction;
        (void)seconds_left;
    }
    // The run has switched the amplifier (on at its start, back as it found
    // it at its end), so that a window can show the device's state.
    virtual void device_state_changed(bool amplifier_on) { (void)amplifier_on; }
};

class Calibration {
public:
    // The system must be connected; the observer must outlive the object.
    Calibration(vexa::VexaSystem system, CalibrationSettings settings, CalibrationObserver& observer);

    // Measures, fits, flattens and verifies. Blocks for the whole run (about
    // settle * readings); call it off the GUI thread. On cancel (through
    // `stop`, answered within one settle time or reply time-out), a meter
    // fault or a library fault the tone is cleared at once, the amplifier put
    // back as the run found it and the failure thrown (CalibrationCancelled,
    // meter::MeterError, vexa::VexaError). Settings with a problem are
    // refused (std::invalid_argument) before anything plays.
    CalibrationResult run(const LUTPoints& points, std::stop_token stop = {});

    // One refinement pass after a verified run: each fitted curve is moved
    // through its verification reading, the amplitudes chosen again for the
    // same target and verified. `points` are the points of the run.
    CalibrationResult refine(const LUTPoints& points, const CalibrationResult& previous,
                             std::stop_token stop = {});

private:
    vexa::VexaSystem system_;
    CalibrationSettings settings_;
    CalibrationObserver& observer_;
};

// Fit and flatten of a sweep recorded elsewhere (an imported CSV): readings
// are matched to the points by frequency (within 1 kHz). Nothing is played
// or verified; the console lines go to the observer.
CalibrationResult flatten_sweep(const LUTPoints& points, const Sweep& sweep,
                                const CalibrationSettings& settings, CalibrationObserver& observer);

// A power for people: "1.234 mW", "56.78 uW" (micro sign), "0 W".
QString power_text(double watts);

} // namespace cal
