// Rendering a session through the window's own table rendering.
#include "session/session_render.h"

#include "lut/interp_styles.h"
#include "lut/sorted_points.h"
#include "lut/table_render.h"

namespace session {

// Copies the session's points into frequency order, finds each style's display name in the
// standard items, and passes both to the point renderer; the session itself is not changed.
vexa::CompensationTable render_session_table(const SessionData& data, const LogSink& log)
{
    const lut::InterpItems items = lut::standard_interp_items();
    // The renderer takes each style as a number and as a name; the name is the first half of its
    // item pair.
    const auto name = [&items](int style) { return items[lut::interp_index_for_value(items, style)].first; };
    const lut::RenderStyles styles{data.styles.amplitude, data.styles.phase, name(data.styles.amplitude),
                                   name(data.styles.phase)};
    return lut::render_points_to_table(lut::sorted_by_frequency(data.points), styles, log);
}

} // namespace session
