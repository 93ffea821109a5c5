// The curves of a run's points, each known from its own readings and its
// neighbours' together. The peak g and the saturation drive A0 vary smoothly
// with the frequency, so the curves of the points around a point, fitted
// without it, predict its own; where the prediction is good the two are
// weighed by how well each is known (their covariances), and a point's curve
// is known better than its own few readings know it. How far the smooth
// prediction can be off is learnt from the run itself: the spread of every
// point's curve about its neighbours' prediction, beyond what the noise of
// both explains. A point whose curve lies apart from its neighbours' (a
// transducer resonance) keeps its own and predicts nothing for them.
#pragma once

#include "calibration/saturation_fit.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace cal {

// One point's curve as its own readings know it.
struct OwnCurve {
    double f_mhz = 0.0;
    std::optional<SaturationFit> fit;
    std::vector<double> ampl_pct; // where its readings were taken
    bool outlier = false;         // its readings missed the neighbours' prediction
};

struct PooledCurves {
    std::vector<std::optional<SaturationFit>> fits; // in the order given
    std::vector<bool> pooled;                       // the neighbours' prediction weighed in
    std::vector<bool> apart;                        // too far from the neighbours' prediction
};

// Indices 0 .. n-1 in the order of their points' frequencies, `f_of(i)` (stable: equal ones keep
// their order).
template <typename F> std::vector<std::size_t> frequency_order(std::size_t n, F f_of)
{
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return f_of(x) < f_of(y); });
    return order;
}

// Whether its neighbours can predict each point: two fitted points on each
// side of it in frequency (the band's two end points on each side cannot
// be predicted). `fitted[i]`: point i has a curve.
std::vector<bool> predictable(const std::vector<double>& f_mhz, const std::vector<bool>& fitted);

// `noise`: the relative noise of one reading. Points without fit stay so;
// points with fewer than three neighbours to predict them keep their own.
PooledCurves pool_with_neighbours(const std::vector<OwnCurve>& curves, double noise);

} // namespace cal
