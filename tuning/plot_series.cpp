// Series and arrow geometry of the response plot.
#include "tuning/plot_series.h"

#include <algorithm>

namespace tuning {

namespace {
// Both are fractions of the range, measured up from its lowest value; the tail's is the larger, so
// the arrow points down.
constexpr double kArrowBase = 0.02;
constexpr double kArrowTail = 0.12;
} // namespace

PlotSeries control_series(const LUTPoints& points)
{
    // The three vectors grow together, so one index means the same point in each.
    PlotSeries s;
    s.freq.reserve(points.size());
    s.ampl.reserve(points.size());
    s.phase.reserve(points.size());
    for (const LUTPoint& p : points) {
        s.freq.push_back(p.f_mhz);
        s.ampl.push_back(p.ampl_pct);
        s.phase.push_back(p.phase_deg);
    }
    return s;
}

PlotSeries sample_table(const vexa::CompensationTable& table, int max_samples)
{
    PlotSeries s;
    const std::size_t size = table.Size();
    // The division rounds down: 1000 entries at 300 samples give step 3 and 334 samples. The inner
    // max keeps a zero or negative max_samples from reaching the cast and the divisor.
    const std::size_t step =
        std::max<std::size_t>(1, size / static_cast<std::size_t>(std::max(1, max_samples)));
    // Rounds up to match the loop: 10 entries at step 3 give 4, for indices 0, 3, 6 and 9.
    const qsizetype count = static_cast<qsizetype>((size + step - 1) / step);
    s.freq.reserve(count);
    s.ampl.reserve(count);
    s.phase.reserve(count);
    for (std::size_t i = 0; i < size; i += step) {
        s.freq.push_back(table.FrequencyAt(i).value);
        const vexa::CompensationPoint& entry = table[i];
        s.ampl.push_back(entry.Amplitude().value);
        s.phase.push_back(entry.Phase().value);
    }
    return s;
}

ArrowGeometry arrow_geometry(double x, double lowest, double highest)
{
    double range = highest - lowest;
    // Without this a flat series would put tail and base at the same height; at 50 they become
    // 50.12 and 50.02.
    if (range == 0.0)
        range = 1.0;
    return {x, lowest + kArrowTail * range, lowest + kArrowBase * range};
}

double arrow_frequency(const LUTPoints& points, int selected, double fallback)
{
    // An empty list fails the second test for any index.
    if (selected >= 0 && static_cast<std::size_t>(selected) < points.size())
        return points[static_cast<std::size_t>(selected)].f_mhz;
    return fallback;
}

} // namespace tuning
