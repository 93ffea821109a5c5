// The table a command works on, from a LUT file or a session.
#pragma once

#include "common/log_sink.h"

#include <vexalib/vexalib.h>

#include <QString>

namespace aoc {

// True when the file at `path` starts as a LUT file does (the format's magic).
bool looks_like_lut_file(const QString& path);

// The table of a LUT file, or the table a session renders to (its points in
// ascending frequency, its styles; the rendering's lines go to `log`).
// Throws for a file that is neither or cannot be read. `path` is a regular
// file's (an InputFile's path, for standard input and the like).
vexa::CompensationTable read_table_input(const QString& path, const LogSink& log);

} // namespace aoc
