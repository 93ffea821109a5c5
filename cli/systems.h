// Finding the synthesiser a command works on.
#pragma once

#include <vexalib/vexalib.h>

#include <QString>

namespace aoc {

// The system whose port is `port` among those Scan() finds, connected.
// Throws when there is none ("no system at port ...") or the link fails.
vexa::VexaSystem connect_system(const QString& port);

} // namespace aoc
