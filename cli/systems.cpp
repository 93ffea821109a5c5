// Finding and connecting a system by its port.
#include "cli/systems.h"

#include <QStringList>

#include <stdexcept>

namespace aoc {

vexa::VexaSystem connect_system(const QString& port)
{
    QStringList found;
    for (vexa::VexaSystem& system : vexa::ConnectionList().Scan()) {
        const QString its_port = QString::fromStdString(system.ConnPort());
        if (its_port == port) {
            system.Connect();
            return system;
        }
        found << its_port;
    }
    const QString ports = found.isEmpty() ? QStringLiteral("none") : found.join(QStringLiteral(", "));
    throw std::runtime_error(
        QStringLiteral("no system at port '%1' (systems found: %2)").arg(port, ports).toStdString());
}

} // namespace aoc
