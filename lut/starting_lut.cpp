// Starting LUT arithmetic.
#include "lut/starting_lut.h"

namespace lut {

std::vector<double> starting_frequencies(double f_min, double f_max, int n)
{
    std::vector<double> freqs;
    if (n <= 0)
        return freqs;
    freqs.reserve(static_cast<std::size_t>(n));
    const double span = f_max - f_min;
    for (int i = 0; i < n; ++i) {
        // A single point would divide by 0, so its fraction is fixed. From 100 to 140 with n = 5
        // the fractions 0, 0.25, 0.5, 0.75, 1 give 100, 110, 120, 130, 140.
        const double fraction = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        freqs.push_back(f_min + span * fraction);
    }
    return freqs;
}

LUTPoints make_starting_points(const std::vector<double>& freqs_mhz, double start_ampl,
                               const std::vector<double>& phases_deg)
{
    LUTPoints points;
    points.reserve(freqs_mhz.size());
    // The size is unsigned: 0 - 1 would wrap to a huge index.
    const std::size_t last = freqs_mhz.empty() ? 0 : freqs_mhz.size() - 1;
    for (std::size_t i = 0; i < freqs_mhz.size(); ++i) {
        // With one or two points each is an edge, so start_ampl is not used.
        const bool edge = i == 0 || i == last;
        const double phase = i < phases_deg.size() ? phases_deg[i] : 0.0;
        points.push_back({freqs_mhz[i], edge ? 0.0 : start_ampl, phase});
    }
    return points;
}

} // namespace lut
