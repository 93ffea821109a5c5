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

struct CalibrationSettings {
    QString meter_address = QStringLiteral("tcp://127.0.0.1:5025");
    double wavelength_nm = 1064.0;
    double step_pct = 2.0;                // amplitude step of the ramp
    double ceiling_pct = 100.0;           // the ramp never goes above this
    std::chrono::milliseconds settle{50}; // after each tone change, before the reading
    double target_fraction = 0.90;        // T = fraction * the weakest peak
    double tolerance = 0.01;              // every point within +-tolerance of T
    int verify_readings = 3;              // averaged per point when verifying
    FitRules fit;                         // fit_rules.drop_margin also stops the ramp
    meter::MeterTimeouts timeouts;
};

struct PointResult {
    double f_mhz = 0.0;
    double ampl_before_pct = 0.0;
    double ampl_after_pct = 0.0; // equals ampl_before_pct when unfit
    std::optional<SaturationFit> fit;
    QString unfit_reason;                 // set when fit is empty
    std::optional<double> power_before_w; // read at the old amplitude on the ramp, else the fit's
    std::optional<double> power_after_w;  // mean of the verification readings
};

struct CalibrationResult {
    Sweep sweep;
    std::vector<PointResult> points; // in the order of the points given
    std::optional<double> target_w;
    std::optional<double> flatness_before; // (max - min) / mean over the fitted points
    std::optional<double> flatness_after;  // the same, verified
    std::optional<double> worst_deviation; // largest |P - T| / T, verified
    bool verified = false;
    bool within_tolerance = false;

    // The new amplitude of every point, in the order of the points given.
    std::vector<double> amplitudes() const;
    // True when some point's amplitude changes.
    bool changes_points() const;
};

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
};

class Calibration {
public:
    // The system must be connected; the observer must outlive the object.
    Calibration(vexa::VexaSystem system, CalibrationSettings settings, CalibrationObserver& observer);

    // Measures, fits, flattens and verifies. Blocks for the whole run (about
    // settle * readings); call it off the GUI thread. On cancel (through
    // `stop`, answered within one settle time or reply time-out), a meter
    // fault or a library fault the tone is cleared at once and the failure
    // thrown (CalibrationCancelled, meter::MeterError, vexa::VexaError).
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
// A fraction as a percentage for people: 0.0123 gives "1.23 %".
QString fraction_text(double fraction);

} // namespace cal
