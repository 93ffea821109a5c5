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

// Disconnects, ignoring a link that fails on the way out.
void disconnect_quietly(vexa::VexaSystem& system);

// The levels a session was tuned with, on the synthesiser: each channel under its own wiper
// (independent control), the DDS power, channel 1 on wiper 1 and channel 2 on wiper 2.
void apply_rf_drive(const vexa::VexaSystem& system, const session::RfDrive& rf);

} // namespace aoc
