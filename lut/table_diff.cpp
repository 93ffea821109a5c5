// Comparing two tables entry by entry.
#include "lut/table_diff.h"

#include <cmath>

namespace lut {

double phase_difference(double a, double b)
{
    return std::abs(std::remainder(a - b, 360.0));
}

TableDiff compare_tables(const vexa::CompensationTable& a, const vexa::CompensationTable& b, double amp_tol,
                         double phase_tol)
{
    TableDiff d;
    d.same_shape = a.Size() == b.Size() && a.LowerFrequency().value == b.LowerFrequency().value
                   && a.UpperFrequency().value == b.UpperFrequency().value;
    if (!d.same_shape)
        return d;
    for (std::size_t i = 0; i < a.Size(); ++i) {
        const double da = std::abs(a[i].Amplitude().value - b[i].Amplitude().value);
        const double dp = phase_difference(a[i].Phase().value, b[i].Phase().value);
        d.differing += da > amp_tol || dp > phase_tol;
        if (da > d.amplitude.value)
            d.amplitude = {da, i};
        if (dp > d.phase.value)
            d.phase = {dp, i};
    }
    return d;
}

} // namespace lut
