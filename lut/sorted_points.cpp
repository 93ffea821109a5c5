// Control points in frequency order.
#include "lut/sorted_points.h"

#include <algorithm>

namespace lut {

LUTPoints sorted_by_frequency(LUTPoints points)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const LUTPoint& a, const LUTPoint& b) { return a.f_mhz < b.f_mhz; });
    return points;
}

} // namespace lut
