// Comparing two tables entry by entry.
#include "lut/table_diff.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lut {

// Phases a whole turn apart are the same phase on the device. A phase moved by whole turns is
// rounded to the reals near it (p + 360 is not exactly p plus a turn), and a rendering of such
// phases rounds again: what is left on the circle within a few units of the last place of the
// angles is that rounding, not a difference. (The device's own phase step is about 0.0055 deg.)
double phase_difference(double a, double b)
{
    const double d = std::abs(std::remainder(a - b, 360.0));
    const double rounding =
        64.0 * std::numeric_limits<double>::epsilon() * std::max({std::abs(a), std::abs(b), 360.0});
    return d <= rounding ? 0.0 : d;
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
