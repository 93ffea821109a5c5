// Rendering control points into the synthesiser's fixed-size compensation table.
#pragma once

#include "common/log_sink.h"
#include "lut/lut_point.h"

#include <vexalib/vexalib.h>

#include <QString>

namespace lut {

// The two interpolation styles (library values) and how the console names them.
struct RenderStyles {
    int amplitude = vexa::InterpolationStyle_LINEAR;
    int phase = vexa::InterpolationStyle_LINEAR;
    QString amplitude_name;
    QString phase_name;
};

// The two styles named as the operator sees them (style_name).
RenderStyles named_render_styles(int amplitude, int phase);

// A TABLE_RENDER_SIZE-entry table spanning the first to the last point as passed (callers pass
// them sorted by frequency), amplitudes and phases interpolated by the library under the given
// styles, the end entries forced to exactly the first and the last point. A style the library
// refuses leaves its default. Writes five console lines (six when forcing the ends fails).
// Throws "No points" for an empty list, and passes on library failures.
vexa::CompensationTable render_points_to_table(const LUTPoints& points, const RenderStyles& styles,
                                               const LogSink& log);

} // namespace lut
