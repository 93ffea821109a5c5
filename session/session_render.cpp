// Rendering a session through the window's own table rendering.
#include "session/session_render.h"

#include "lut/sorted_points.h"
#include "lut/table_render.h"

namespace session {

vexa::CompensationTable render_session_table(const SessionData& data, const LogSink& log)
{
    return lut::render_points_to_table(lut::sorted_by_frequency(data.points),
                                       lut::named_render_styles(data.styles.amplitude, data.styles.phase),
                                       log);
}

} // namespace session
