// A session rendered into the table that the window saves and stores.
#pragma once

#include "common/log_sink.h"
#include "session/session_data.h"

#include <vexalib/vexalib.h>

namespace session {

// The session's points, sorted by frequency, rendered under its two styles exactly as the window
// renders them for Save and Store (same order, styles and console lines). Throws "No points" for
// a session without points, and passes on library failures.
vexa::CompensationTable render_session_table(const SessionData& data, const LogSink& log);

} // namespace session
