// The saturation curve of an AO device at one frequency,
//     P(A) = g * sin^2((pi/2) * A / A0),
// fitted by least squares to the readings of one ramp.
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

// Why a ramp cannot be fitted, or its fit.
struct FitOutcome {
    std::optional<SaturationFit> fit;
    QString unfit_reason; // set when there is no fit
};

// Least-squares fit of g and A0 to (amplitude, power) pairs. For a given A0
// the best g is a closed form (linear least squares), so the fit is a
// bounded search over A0 alone, between the lowest and the highest amplitude
// read: a coarse scan, then the root of the derivative. Refused, with the
// reason: vectors of different sizes, fewer than three readings, a reading
// that is not a number, readings that rise less than 10 % ("flat readings"),
// readings a curve explains less than half of, a best A0 at the lowest
// amplitude or a curve without positive peak ("the fit does not converge"),
// a ramp that does not pass the peak by 2 % ("no peak below 60.00 %": it
// still rises), or fewer than three readings 2 % below the peak (steps too
// coarse to tell the peak from an alias of it).
FitOutcome fit_saturation_curve(const std::vector<double>& ampl_pct, const std::vector<double>& power_w);

// The same least squares with A0 free to lie above the highest amplitude read
// (up to 4 times it), for readings placed below the peak: the curve's bend,
// not its fall, tells A0 from g. Refused as above, except that the readings
// need only reach 80 % of A0 ("no peak below 40.00 %" when they stop short).
// A meter's noise is a share of its reading: weighted so (each squared error
// divided by the reading's square, as SciPy's curve_fit with sigma = P), a
// reading at a tenth of the peak counts as much as one at the peak; the
// residual is then relative to each reading.
enum class NoiseModel { Absolute, Relative };
FitOutcome fit_saturation_bend(const std::vector<double>& ampl_pct, const std::vector<double>& power_w,
                               NoiseModel noise = NoiseModel::Absolute);

// How well a fit knows its curve: the covariance of (g, A0) for readings at
// these amplitudes with a relative noise of 1 (scale by the noise squared).
struct CurveSpread {
    double gg = 0.0, ga = 0.0, aa = 0.0;
    bool known = false; // the readings determine both unknowns
};
CurveSpread curve_spread(const SaturationFit& fit, const std::vector<double>& ampl_pct);
// The relative standard error of the curve's power at an amplitude, per unit
// of relative reading noise; infinite when the spread is not known.
double power_spread(const SaturationFit& fit, const CurveSpread& spread, double ampl_pct);

// Power the curve gives at an amplitude.
double saturation_power(const SaturationFit& fit, double ampl_pct);

// The readings of one ramp that the fit uses, in amplitude order: all of them
// up to and including the first that falls `drop_margin` (a fraction) below
// the running maximum, the first sign of overdrive, at an amplitude far
// enough above the maximum's for the curve to fall that much (a reading
// repeated near one amplitude that reads lower is noise).
std::vector<Reading> readings_up_to_peak(std::vector<Reading> ramp, double drop_margin);

struct FitRules {
    double drop_margin = 0.03;  // see readings_up_to_peak
    int min_readings = 5;       // fewer: "too few readings"
    double min_peak_w = 1e-9;   // highest reading below this: "no light"
    double max_residual = 0.05; // worse: "poor fit"
    int clipped_repeats = 3;    // the highest reading repeated this often: the meter clips
};

// Fits one frequency's ramp after the checks above and those of
// fit_saturation_curve.
FitOutcome fit_ramp(const std::vector<Reading>& ramp, const FitRules& rules);
// The same checks, then fit_saturation_bend: readings placed anywhere on the
// curve, past its peak or not (what the calibration run takes).
FitOutcome fit_readings(const std::vector<Reading>& readings, const FitRules& rules);

} // namespace cal
