// Check flatness: is the bench still as flat as it was left? Every point is
// played once at its own amplitude and phase and read once; the readings are
// judged against their mean. Nothing is fitted and no point changes: a lab's
// nightly look for drift between calibrations.
#pragma once

#include "calibration/calibration.h"
#include "lut/lut_point.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <optional>
#include <stop_token>
#include <vector>

namespace cal {

// Why a point could not be judged.
enum class Unjudged {
    AmplitudeZero, // the table plays nothing there: not read, and left out of the verdict
    AboveCeiling,  // its amplitude is above the operator's ceiling: not played, and the check fails
    NoLight,       // read, but no light reached the meter (below the light threshold, or 1 % of the
                   // brightest point's reading): the check fails
};
QString unjudged_text(Unjudged why);
// True for a reason that puts the bench outside the tolerance (all but AmplitudeZero).
bool fails_the_check(Unjudged why);

struct CheckedPoint {
    double f_mhz = 0.0;
    double ampl_pct = 0.0;
    double phase_deg = 0.0;
    std::optional<double> power_w;   // the reading; none when the point was not played
    std::optional<double> deviation; // (P - mean) / mean; none when the point is not judged
    std::optional<Unjudged> unjudged;
};

struct FlatnessCheck {
    std::vector<CheckedPoint> points;      // in the order of the points given
    std::optional<double> mean_w;          // of the judged readings
    std::optional<double> flatness;        // (max - min) / mean of the judged readings
    std::optional<double> worst_deviation; // the largest |P - mean| / mean
    std::optional<double> worst_f_mhz;     // the frequency of that point
    double tolerance = 0.0;                // what within_tolerance was judged by
    bool within_tolerance = false;         // within(tolerance)

    // True when some point was judged, every judged point lies within
    // +-tolerance of the mean, and no point failed to be judged for a reason
    // that counts against the bench (no light, above the ceiling).
    bool within(double tolerance) const;
    // The points that count against the verdict, for people: "f=140.000000MHz
    // (no light)"; empty when there are none.
    QString failing_text() const;
};

// Plays every point once at its amplitude and phase, reads the meter once
// each, and judges the readings against `settings.tolerance`. The settings'
// meter, wavelength, settle time, time-outs, ceiling and amplifier_found_on
// apply; the ramp's own settings do not. The meter's sensor is checked first,
// as a run does. The tone is cleared and the amplifier left as found on
// success, failure and cancel alike; failures are thrown as the run throws
// them (CalibrationCancelled, meter::MeterError, vexa::VexaError), settings
// with a problem before anything plays (std::invalid_argument). Blocks for
// about one settle time per point; call it off the GUI thread.
FlatnessCheck check_flatness(const vexa::VexaSystem& system, const CalibrationSettings& settings,
                             const LUTPoints& points, CalibrationObserver& observer,
                             std::stop_token stop = {});

// Judges readings already taken (`points` with their power_w and unjudged
// set) against their mean: the figures and the verdict of a FlatnessCheck. A
// reading below 1 % of the brightest is taken as no light.
FlatnessCheck judge_flatness(std::vector<CheckedPoint> points, double tolerance);

// The check's result in one sentence, as its console line says it (without
// the "[Cal] Check: " head): "flatness 0.84 % over 16 point(s) (mean
// 1.230 mW); worst point f=140.000000MHz, 0.47 % from the mean: within the
// tolerance of 1.00 %."
QString check_summary(const FlatnessCheck& check);

} // namespace cal
