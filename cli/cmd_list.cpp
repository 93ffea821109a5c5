// aoc list: the systems found.
#include "cli/commands.h"

#include <vexalib/vexalib.h>

#include <QJsonArray>
#include <QJsonObject>

namespace aoc {

namespace {

int run_list(const Invocation& in)
{
    in.positionals(0);
    QStringList lines;
    QJsonArray systems;
    for (const vexa::VexaSystem& system : vexa::ConnectionList().Scan()) {
        const QString port = QString::fromStdString(system.ConnPort());
        const QString model = QString::fromStdString(system.Synth().Model());
        // The library tells a simulated system only by its model's name.
        const bool simulated = model.contains(QStringLiteral("simulated"), Qt::CaseInsensitive);
        lines << QStringLiteral("%1\t%2\t%3")
                     .arg(port, model, simulated ? QStringLiteral("simulated") : QStringLiteral("hardware"));
        systems.append(QJsonObject{{"port", port}, {"model", model}, {"simulated", simulated}});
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
