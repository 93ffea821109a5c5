// Seeding control-point phases from an AO model's beam-steer phase function.
#include "lut/phase_seed.h"

#include <algorithm>

namespace lut {

bool is_no_model_name(const QString& name)
{
    return name.isEmpty() || name.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0;
}

double interp_piecewise_linear(double x, const PhasePairs& pairs)
{
    if (pairs.empty())
        return 0.0;
    // The two end tests leave only an x strictly between the first and last abscissa, so the
    // search below has at least two pairs and hi starts above lo.
    if (x <= pairs.front().first)
        return pairs.front().second;
    if (x >= pairs.back().first)
        return pairs.back().second;
    // Ends with lo at the last pair whose abscissa is <= x and hi = lo + 1.
    std::size_t lo = 0;
    std::size_t hi = pairs.size() - 1;
    // With abscissas 100, 110, 120, 130 and x = 115, lo moves to 1 and then hi to 2. Phases of 10
    // at 110 and 30 at 120 then give t = 0.5 and a result of 20.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (pairs[mid].first <= x)
            lo = mid;
        else
            hi = mid;
    }
    const auto [x0, y0] = pairs[lo];
    const auto [x1, y1] = pairs[hi];
    if (x1 == x0)
        return y0;
    const double t = (x - x0) / (x1 - x0);
    return y0 + t * (y1 - y0);
}

PhasePairs phase_pairs(const vexa::CompensationFunction& function)
{
    PhasePairs pairs;
    pairs.reserve(function.size());
    for (const vexa::CompensationPointSpecification& spec : function)
        pairs.emplace_back(spec.Freq().value, spec.Spec().Phase().value);
    return pairs;
}

void sort_by_frequency(PhasePairs& pairs)
{
    // The sort must be stable: at a repeated frequency the interpolation picks a pair by its
    // position, so the function's own order has to survive.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const PhasePair& a, const PhasePair& b) { return a.first < b.first; });
}

std::vector<double> seed_phases(const PhasePairs& sorted_pairs, const std::vector<double>& freqs_mhz)
{
    std::vector<double> phases;
    phases.reserve(freqs_mhz.size());
    for (double f : freqs_mhz)
        phases.push_back(interp_piecewise_linear(f, sorted_pairs));
    return phases;
}

} // namespace lut
