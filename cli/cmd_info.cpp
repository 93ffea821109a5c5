// aoc info: what a LUT file holds.
#include "cli/commands.h"
#include "cli/lut_info.h"
#include "common/format.h"

#include <QJsonObject>

namespace aoc {

namespace {

QJsonValue range_json(const std::optional<Range>& r)
{
    if (!r)
        return QJsonValue::Null;
    return QJsonObject{{"min", r->min}, {"max", r->max}};
}

QString range_text(const std::optional<Range>& r, const QString& unit)
{
    if (!r)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 .. %2 %3").arg(notation::fixed(r->min, 3), notation::fixed(r->max, 3), unit);
}

int run_info(const Invocation& in)
{
    const QString path = in.positionals(1).at(0);
    const LutInfo info = read_lut_info(path);
    const QStringList lines{
        QStringLiteral("file: %1").arg(path),
        QStringLiteral("version: %1").arg(info.version),
        QStringLiteral("entries: %1").arg(info.entries),
        QStringLiteral("span: %1 .. %2 MHz")
            .arg(notation::fixed(info.lower_mhz, 3), notation::fixed(info.upper_mhz, 3)),
        QStringLiteral("amplitude: %1").arg(range_text(info.amplitude_pct, QStringLiteral("%"))),
        QStringLiteral("phase: %1").arg(range_text(info.phase_deg, QStringLiteral("deg"))),
        QStringLiteral("checksum: %1").arg(info.checksum),
    };
    const QJsonObject json{
        {"file", path},
        {"version", info.version},
        {"entries", qint64(info.entries)},
        {"lower_mhz", info.lower_mhz},
        {"upper_mhz", info.upper_mhz},
        {"amplitude_pct", range_json(info.amplitude_pct)},
        {"phase_deg", range_json(info.phase_deg)},
        {"checksum", info.checksum},
        {"valid", info.problem.isEmpty()},
        {"problem", info.problem.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(info.problem)},
    };
    in.print(lines.join(QLatin1Char('\n')), json);
    if (info.problem.isEmpty())
        return 0;
    in.err << "aoc: " << path << ": " << info.problem << '\n';
    return 1;
}

} // namespace

Command info_command()
{
    return {QStringLiteral("info"),
            QStringLiteral("Shows a LUT file's version, size, span, value ranges and checksum state."),
            QStringLiteral("TABLE.lut"),
            [](QCommandLineParser& p) {
                add_json_option(p);
                p.addPositionalArgument(QStringLiteral("TABLE.lut"), QStringLiteral("The LUT file."));
            },
            run_info};
}

} // namespace aoc
