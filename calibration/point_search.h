// The readings of one point of a calibration run: where to place them and
// when to stop. The saturation drive and the peak vary smoothly with the
// frequency, so the points already fitted predict the curve of the next one;
// its readings go where they tell most about the amplitude for the target,
// and stop once the fit knows it within the tolerance. The first point, and
// one whose readings miss the prediction (a transducer resonance), ramp up
// in coarse steps instead, under the stop rules of the ramp.
#pragma once

#include "calibration/bench.h"
#include "calibration/calibration.h"

#include <optional>
#include <vector>

namespace cal {

// What the points next to a point in frequency, already fitted, tell of it.
// Only neighbours count: A0 drifts across the band, and a point left
// unfitted must not make farther points cap the ones after it.
class Neighbours {
public:
    explicit Neighbours(const LUTPoints& points);

    // Point indices from the lowest frequency up: the order a run measures them.
    const std::vector<std::size_t>& by_frequency() const { return order_; }

    // An outlier (its readings missed the prediction: a resonance) caps its
    // neighbours but predicts nothing beyond itself.
    void fitted(std::size_t i, const SaturationFit& fit, bool outlier = false);

    // The A0 that caps point i: the higher of the fitted neighbours' A0, or
    // more where the line through a neighbour and the point beyond it rises
    // towards it. Nothing when no neighbour is fitted.
    std::optional<double> expected_a0(std::size_t i) const;

    // The curve predicted for point i: A0 and g on the line through the
    // nearest fitted neighbour and the one beyond it, outliers skipped (the
    // neighbour's own curve when there is none beyond). Nothing when no
    // neighbour is fitted.
    std::optional<SaturationFit> predicted(std::size_t i) const;

    // The smallest peak fitted so far.
    std::optional<double> weakest_g() const;

private:
    double f(std::size_t rank) const;
    std::optional<SaturationFit> at(std::ptrdiff_t rank) const;
    std::optional<std::ptrdiff_t> nearest_smooth(std::ptrdiff_t from, std::ptrdiff_t step) const;

    const LUTPoints& points_;
    std::vector<std::size_t> order_; // point indices by frequency
    std::vector<std::size_t> rank_;  // each point's place in that order
    std::vector<std::optional<SaturationFit>> fits_;
    std::vector<bool> outlier_;
};

// The relative noise of a reading, from the residuals of the fits so far,
// started from `prior` as if it had been seen on a few readings.
class NoiseEstimate {
public:
    explicit NoiseEstimate(double prior);
    void add(const SaturationFit& fit, const std::vector<Reading>& readings);
    // With the residuals of one more fit, not yet added.
    double relative(const std::optional<SaturationFit>& fit = {},
                    const std::vector<Reading>& readings = {}) const;

private:
    double squares_;
    double degrees_;
};

// How a point's readings went.
struct PointSearch {
    RampEnd end = RampEnd::Ceiling;
    double top_pct = 0.0;           // the highest amplitude played
    int readings = 0;               // meter readings of the curve
    bool ramped = false;            // the coarse ramp placed readings
    bool prediction_missed = false; // a reading missed the neighbours' prediction
};

// What a point's search knows of the run so far.
struct SearchContext {
    std::optional<SaturationFit> predicted; // from the neighbours
    std::optional<double> expected_a0;      // the cap's A0, from the neighbours
    std::optional<double> weakest_g;        // the smallest peak fitted so far
    const NoiseEstimate* noise = nullptr;
};

// The amplitude that gives the target on the curve, never above the
// operator's ceiling: a point whose target lies above it is held there (a
// fit of readings that stop below the peak may put its A0 past the ceiling).
double amplitude_within_ceiling(const SaturationFit& fit, double target_w, const CalibrationSettings& s);

// The highest amplitude a point's readings may play: the ceiling, or the
// margin above the A0 its neighbours lead to expect.
double ramp_limit(const CalibrationSettings& s, std::optional<double> expected_a0);

// Reads one point until the amplitude for the target is known, or a stop
// rule ends it; appends its readings to the sweep and clears the tone.
PointSearch search_point(Bench& bench, const LUTPoint& p, const CalibrationSettings& s,
                         const SearchContext& context, CalibrationObserver& observer, ProgressClock& clock,
                         Sweep& sweep);

// Once the target is known: reads a fitted point at the amplitude for it
// until the fit knows the power there within a share of the tolerance (one
// standard error; the fit's fewest readings at least), or the point has
// taken its most readings, and fits it again with every reading it has
// (`mine`: its readings so far, a verification's too). Says the readings
// taken and whether the power at the target is known within the share.
struct TopUp {
    double target_w = 0.0;
    double share = 0.25;
    int most = 0; // readings of the point at most
};
struct TopUpOutcome {
    int taken = 0;
    bool known = false;
};
// The run's: a share of the tolerance, the point's most readings; two more
// where its neighbours cannot weigh in on its curve (the band's ends).
TopUp run_top_up(const CalibrationSettings& s, double target_w, bool neighbours_help);
// The refinement's, for a point of so many readings.
TopUp refinement_top_up(const CalibrationSettings& s, double target_w, int readings);
TopUpOutcome top_up_point(Bench& bench, const LUTPoint& p, const CalibrationSettings& s, const TopUp& top_up,
                          std::vector<Reading> mine, const NoiseEstimate& noise, FitOutcome& outcome,
                          ProgressClock& clock, Sweep& sweep);

// The most readings a point takes for its curve: three more than a fit's fewest.
int most_readings(const FitRules& rules);

// The step of the coarse ramp: four steps of the settings.
double coarse_step_pct(const CalibrationSettings& s);
int coarse_steps();
// A reading this far from the power predicted for it (a share) misses the prediction.
double prediction_miss();

// A point's fit in a run (fit_readings): readings that stop short of the peak
// must also follow the curve within three times the noise the run has seen,
// else a line or a clipped meter could pass for a bend.
FitOutcome fit_point(const std::vector<Reading>& readings, const FitRules& rules, const NoiseEstimate* noise);

// The relative error of the curve's power at the amplitudes for the targets
// the run may end with (fraction x its own peak down to fraction x the
// weakest peak so far), per unit of reading noise, for readings at these
// amplitudes.
double target_spread(const SaturationFit& fit, const std::vector<double>& ampl_pct, double fraction,
                     std::optional<double> weakest_g);

} // namespace cal
