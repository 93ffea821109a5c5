// Finding the synthesiser a command works on, and putting a session's RF drive levels on it.
#pragma once

#include "session/session_data.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <vector>

namespace aoc {

// A system as Scan() finds it.
struct SystemEntry {
    QString port;
    QString model;
    bool simulated = false; // the library tells a simulated system only by its model's name
};

// Every system Scan() finds, in its order.
std::vector<SystemEntry> list_systems();

// The system whose port is `port` among those Scan() finds, connected.
// Throws when there is none ("no system at port ...") or the link fails.
vexa::VexaSystem connect_system(const QString& port);

} // namespace aoc
