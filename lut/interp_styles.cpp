// Interpolation style rows.
#include "lut/interp_styles.h"

#include <vexalib/vexalib.h>

namespace lut {

namespace {
constexpr int kLinearIndex = 2;
}

int interp_index_for_value(const InterpItems& items, int style)
{
    for (int i = 0; i < items.size(); ++i)
        if (items[i].second == style)
            return i;
    return kLinearIndex;
}

int interp_value_for_index(const InterpItems& items, int index)
{
    if (index < 0 || index >= items.size())
        return vexa::InterpolationStyle_LINEAR;
    return items[index].second;
}

} // namespace lut
