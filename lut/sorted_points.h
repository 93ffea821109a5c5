// Control points in frequency order, as the rendering expects them.
#pragma once

#include "lut/lut_point.h"

namespace lut {

// A copy sorted by ascending frequency; points of equal frequency keep their order.
LUTPoints sorted_by_frequency(LUTPoints points);

} // namespace lut
