// aoc info: what a LUT file holds, and whether the library takes it.
#include "cli/commands.h"
#include "cli/lut_info.h"
#include "common/error_text.h"
#include "common/format.h"

#include <vexalib/vexalib.h>

#include <QFile>
#include <QJsonObject>

namespace aoc {

namespace {

// An absent range becomes JSON null rather than a left-out key, so readers of the output find the
// same keys for each file described.
QJsonValue range_json(const std::optional<Range>& r)
{
    if (!r)
        return QJsonValue::Null;
    return QJsonObject{{"min", r->min}, {"max", r->max}};
}

// The text counterpart of range_json, with "unknown" in place of null. Passing the three strings
// to one arg() call replaces them in a single pass, so a '%' in the unit is not taken for a
// placeholder.
QString range_text(const std::optional<Range>& r, const QString& unit)
{
    if (!r)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 .. %2 %3").arg(notation::fixed(r->min, 3), notation::fixed(r->max, 3), unit);
}

// The library's verdict on the file: empty when it loads it, else its reason.
QString library_problem(const QString& path)
{
    // The loaded table is dropped at once, because only the absence of an exception matters. An
    // empty string therefore means success, and run_info tests for exactly that.
    try {
        vexa::CompensationTable::Load(QFile::encodeName(path).toStdString());
        return {};
    } catch (const std::exception& e) {
        return error_text(e);
    }
}

// Reads the file in two independent ways: the library tries to load it, and describe_lut reads its
// start. A file the library refuses can thus still be described, with the refusal shown as its
// "problem" and exit status 1.
int run_info(const Invocation& in)
{
    const QString name = in.positionals(1).at(0);
    const InputFile input(name, InputKind::Lut);
    const QString problem = library_problem(input.path());
    const std::optional<LutInfo> info = describe_lut(read_file_start(input.path(), InputKind::Lut));
    // With no description there is nothing to print, so this throws and run() reports it with
    // status 1. The library's reason is preferred; "unknown layout" is used only when the library
    // raised no objection.
    if (!info)
        throw std::runtime_error(
            QStringLiteral("%1: %2")
                .arg(name, problem.isEmpty() ? QStringLiteral("unknown layout") : problem)
                .toStdString());
    const bool valid = problem.isEmpty();
    const QStringList lines{
        QStringLiteral("file: %1").arg(name),
        QStringLiteral("version: %1").arg(info->version),
        QStringLiteral("entries: %1").arg(info->entries),
        QStringLiteral("span: %1 .. %2 MHz")
            .arg(notation::fixed(info->lower_mhz, 3), notation::fixed(info->upper_mhz, 3)),
        QStringLiteral("amplitude: %1").arg(range_text(info->amplitude_pct, QStringLiteral("%"))),
        QStringLiteral("phase: %1").arg(range_text(info->phase_deg, QStringLiteral("deg"))),
        QStringLiteral("checksum: %1").arg(info->checksum),
        QStringLiteral("valid: %1").arg(valid ? QStringLiteral("yes") : QStringLiteral("no")),
    };
    // Used only when the file is not valid; for a valid one the problem is empty and this text
    // goes nowhere.
    const QString error = QStringLiteral("%1: %2").arg(name, problem);
    QJsonObject json{
        {"file", name},
        {"version", info->version},
        {"entries", qint64(info->entries)},
        {"lower_mhz", info->lower_mhz},
        {"upper_mhz", info->upper_mhz},
        {"amplitude_pct", range_json(info->amplitude_pct)},
        {"phase_deg", range_json(info->phase_deg)},
        {"checksum", info->checksum},
        {"valid", valid},
        {"problem", valid ? QJsonValue(QJsonValue::Null) : QJsonValue(problem)},
    };
    // Gives JSON readers the message under the same "error" key that report() uses for commands
    // that throw.
    if (!valid)
        json.insert("error", error);
    // Printed for valid and invalid files alike. The invalid case returns 1 below instead of
    // throwing, so the description stays the one document on standard output.
    in.print(lines.join(QLatin1Char('\n')), json);
    if (valid)
        return 0;
    in.err << "aoc: " << error << '\n';
    return 1;
}

} // namespace

Command info_command()
{
    return {QStringLiteral("info"),
            QStringLiteral("Shows a LUT file's version, size, span, value ranges, checksum state and whether "
                           "the library takes it."),
            QStringLiteral("TABLE.lut"),
            [](QCommandLineParser& p) {
                add_json_option(p);
                p.addPositionalArgument(QStringLiteral("TABLE.lut"),
                                        QStringLiteral("The LUT file ('-': standard input)."));
            },
            run_info};
}

} // namespace aoc
