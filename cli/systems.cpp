// Finding and connecting a system by its port.
#include "cli/systems.h"

#include <QStringList>

#include <stdexcept>

namespace aoc {

// Both functions run a fresh Scan() and read the port of each system: one turns the results into
// plain entries, the other connects the system whose port matches.
std::vector<SystemEntry> list_systems()
{
    std::vector<SystemEntry> found;
    for (const vexa::VexaSystem& system : vexa::ConnectionList().Scan()) {
        const QString model = QString::fromStdString(system.Synth().Model());
        found.push_back({QString::fromStdString(system.ConnPort()), model,
                         model.contains(QStringLiteral("simulated"), Qt::CaseInsensitive)});
    }
    return found;
}

// The comparison is exact, case included, and the first match wins; systems before it are left
// unconnected.
vexa::VexaSystem connect_system(const QString& port)
{
    QStringList found;
    for (vexa::VexaSystem& system : vexa::ConnectionList().Scan()) {
        const QString its_port = QString::fromStdString(system.ConnPort());
        if (its_port == port) {
            system.Connect();
            return system;
        }
        // Kept only for the error text, which lists these ports or says "none".
        found << its_port;
    }
    const QString ports = found.isEmpty() ? QStringLiteral("none") : found.join(QStringLiteral(", "));
    throw std::runtime_error(
        QStringLiteral("no system at port '%1' (systems found: %2)").arg(port, ports).toStdString());
}

} // namespace aoc
