// Seeding control-point phases from an AO model's beam-steer phase function.
#pragma once

#include <vexalib/vexalib.h>

#include <QString>

#include <utility>
#include <vector>

namespace lut {

// (frequency in MHz, phase in degrees).
using PhasePair = std::pair<double, double>;
using PhasePairs = std::vector<PhasePair>;

// True for the entries that choose no model: empty, or "none" in any letter case.
bool is_no_model_name(const QString& name);

// Piecewise-linear value at x of pairs sorted by ascending abscissa; held constant beyond both
// ends, never extrapolated; 0.0 without pairs. Where an abscissa repeats, x equal to it takes the
// value of the later pair (the first pair at the lowest abscissa).
double interp_piecewise_linear(double x, const PhasePairs& pairs);

// One (Freq, Spec's Phase) pair per specification, in the function's order.
PhasePairs phase_pairs(const vexa::CompensationFunction& function);

// Ascending by frequency; pairs of equal frequency keep their order.
void sort_by_frequency(PhasePairs& pairs);

// The interpolated phase at each frequency, in the order of the frequencies; phases are plain
// numbers, not wrapped into +-180 degrees.
std::vector<double> seed_phases(const PhasePairs& sorted_pairs, const std::vector<double>& freqs_mhz);

} // namespace lut
