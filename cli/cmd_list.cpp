// aoc list: the systems found.
#include "cli/commands.h"
#include "cli/systems.h"

#include <QJsonArray>
#include <QJsonObject>

namespace aoc {

namespace {

// Builds the text lines and the JSON array in one pass, and print() picks one of them by --json.
// With no system found the text form prints nothing, the JSON form prints an empty array, and the
// status is still 0.
int run_list(const Invocation& in)
{
    in.positionals(0);
    QStringList lines;
    QJsonArray systems;
    for (const SystemEntry& system : list_systems()) {
        lines << QStringLiteral("%1\t%2\t%3")
                     .arg(system.port, system.model,
                          system.simulated ? QStringLiteral("simulated") : QStringLiteral("hardware"));
        systems.append(
            QJsonObject{{"port", system.port}, {"model", system.model}, {"simulated", system.simulated}});
    }
    in.print(lines.join(QLatin1Char('\n')), systems);
    return 0;
}

} // namespace

Command list_command()
{
    return {QStringLiteral("list"), QStringLiteral("Lists the synthesiser systems found."), QString(),
            [](QCommandLineParser& p) { add_json_option(p); }, run_list};
}

} // namespace aoc
