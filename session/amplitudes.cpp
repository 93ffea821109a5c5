// A calibration's amplitudes applied to a session's points.
#include "session/amplitudes.h"

#include "tuning/point_edit.h"

#include <cmath>
#include <stdexcept>

namespace session {

// Works on a copy, pairing amplitudes with points by index, and leaves the other features to the
// copied values.
LUTPoints with_amplitudes(const LUTPoints& points, const std::vector<double>& amplitudes)
{
    if (amplitudes.size() != points.size())
        throw std::invalid_argument("one amplitude per point expected");
    LUTPoints after = points;
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Adding 0.0 turns -0.0 into 0.0 and leaves other numbers unchanged.
        const double stored =
            tuning::store_in_column(after[i], tuning::kColumnAmplitude, amplitudes[i]) + 0.0;
        after[i].ampl_pct = std::isfinite(stored) ? stored : points[i].ampl_pct;
    }
    return after;
}

} // namespace session
