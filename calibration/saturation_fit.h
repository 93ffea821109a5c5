// The saturation curve of an AO device at one frequency,
//     P(A) = g * sin^2((pi/2) * A / A0),
// fitted by least squares (Levenberg-Marquardt) to the readings of one ramp.
#pragma once

#include "calibration/sweep.h"

#include <QString>

#include <optional>
#include <vector>

namespace cal {

struct SaturationFit {
    double g_w = 0.0;      // peak power
    double a0_pct = 0.0;   // amplitude of the peak
    double residual = 0.0; // quality: RMS residual relative to the highest reading (0.003 = 0.3 %)
};

// Least-squares fit of g and A0 to (amplitude, power) pairs, started from the
// highest reading. Nothing when the fit does not converge to a finite,
// positive g and A0.
std::optional<SaturationFit> fit_saturation_curve(const std::vector<double>& ampl_pct,
                                                  const std::vector<double>& power_w);

// Power the curve gives at an amplitude.
double saturation_power(const SaturationFit& fit, double ampl_pct);

// The readings of one ramp that the fit uses, in amplitude order: all of them
// up to and including the first that falls `drop_margin` (a fraction) below
// the running maximum, the first sign of overdrive.
std::vector<Reading> readings_up_to_peak(std::vector<Reading> ramp, double drop_margin);

// Why a ramp cannot be fitted, or its fit.
struct FitOutcome {
    std::optional<SaturationFit> fit;
    QString unfit_reason; // set when there is no fit
};

struct FitRules {
    double drop_margin = 0.03;  // see readings_up_to_peak
    int min_readings = 5;       // fewer: "too few readings"
    double min_peak_w = 1e-9;   // highest reading below this: "no light"
    double max_residual = 0.05; // worse: "poor fit"
};

// Fits one frequency's ramp after the checks above; a ramp whose peak lies
// beyond its highest amplitude gives "no peak below the ceiling".
FitOutcome fit_ramp(const std::vector<Reading>& ramp, const FitRules& rules);

} // namespace cal
