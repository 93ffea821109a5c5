// aoc diff: where two LUT files differ.
#include "cli/commands.h"
#include "cli/file_args.h"

#include "common/error_text.h"
#include "common/format.h"
#include "lut/table_diff.h"

#include <vexalib/vexalib.h>

#include <QFile>
#include <QJsonObject>

namespace aoc {

namespace {

// Reads one table. A UsageError passes on as it was thrown; other standard exceptions are turned
// into one, which keeps exit status 1 free for tables that differ.
vexa::CompensationTable load(const QString& name)
{
    try {
        const InputFile input(name, InputKind::Lut);
        return vexa::CompensationTable::Load(QFile::encodeName(input.path()).toStdString());
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        // As diff does: trouble reading an input is status 2, not "they differ".
        throw UsageError(error_text(e));
    }
}

// Both limits are rounded to three decimals, so ranges that differ by less than 0.001 MHz can
// print alike.
QString shape_text(const vexa::CompensationTable& t)
{
    return QStringLiteral("%1 entries, %2 .. %3 MHz")
        .arg(t.Size())
        .arg(notation::fixed(t.LowerFrequency().value, 3), notation::fixed(t.UpperFrequency().value, 3));
}

// The index must be valid in t, whose frequency is looked up for it. The cast to qint64 picks a
// constructor QJsonValue has; it has none for unsigned 64-bit numbers.
QJsonObject largest_json(const lut::LargestDifference& l, const vexa::CompensationTable& t)
{
    return {{"value", l.value}, {"index", qint64(l.index)}, {"freq_mhz", t.FrequencyAt(l.index).value}};
}

QString largest_text(const QString& what, const lut::LargestDifference& l, const QString& unit,
                     const vexa::CompensationTable& t)
{
    // The unit may itself be a percent sign. That is harmless to the later arg calls because a
    // space follows it in the template, so it cannot be read as a placeholder number.
    return QStringLiteral("largest %1 difference: %2 %3 at entry %4 (%5 MHz)")
        .arg(what, notation::fixed(l.value, 4), unit)
        .arg(l.index)
        .arg(notation::fixed(t.FrequencyAt(l.index).value, 3));
}

int run_diff(const Invocation& in)
{
    const QStringList files = in.positionals(2);
    const double amp_tol = in.real(QStringLiteral("amp-tol"), 0.0);
    const double phase_tol = in.real(QStringLiteral("phase-tol"), 0.0);
    // Checked before either file is opened, so a bad tolerance is reported without reading any
    // input.
    if (amp_tol < 0.0 || phase_tol < 0.0)
        throw UsageError(QStringLiteral("tolerances cannot be negative"));
    const vexa::CompensationTable a = load(files.at(0));
    const vexa::CompensationTable b = load(files.at(1));
    const lut::TableDiff d = lut::compare_tables(a, b, amp_tol, phase_tol);
    const bool differ = d.differ();

    QStringList lines;
    // These two keys are present in both cases; the entry counts and the largest differences are
    // added only for tables of the same shape, so a reader of the JSON must look at same_shape
    // first.
    QJsonObject json{{"differ", differ}, {"same_shape", d.same_shape}};
    if (!d.same_shape) {
        lines << QStringLiteral("tables differ in shape: %1 vs %2").arg(shape_text(a), shape_text(b));
    } else {
        // With the shapes equal, the size and frequencies of a stand for both tables.
        lines << QStringLiteral("entries differing: %1 of %2").arg(d.differing).arg(a.Size())
              << largest_text(QStringLiteral("amplitude"), d.amplitude, QStringLiteral("%"), a)
              << largest_text(QStringLiteral("phase"), d.phase, QStringLiteral("deg"), a);
        json.insert("entries", qint64(a.Size()));
        json.insert("differing", qint64(d.differing));
        json.insert("max_amplitude_diff", largest_json(d.amplitude, a));
        json.insert("max_phase_diff", largest_json(d.phase, a));
    }
    try {
        in.print(lines.join(QLatin1Char('\n')), json);
    } catch (const std::exception& e) {
        // Status 1 says "they differ": a result that could not be written is trouble.
        throw UsageError(error_text(e));
    }
    // 0 means equal within the tolerances, 1 means different; trouble leaves through an exception
    // instead.
    return differ ? 1 : 0;
}

} // namespace

Command diff_command()
{
    // run_diff looks the options up by these names, and the defaults of 0 in the help are its 0.0
    // fallbacks, so a change here needs the same change there.
    return {QStringLiteral("diff"),
            QStringLiteral("Compares two LUT files entry by entry; exit status 1 when they differ."),
            QStringLiteral("A.lut B.lut"),
            [](QCommandLineParser& p) {
                add_json_option(p);
                p.addOption({QStringLiteral("amp-tol"),
                             QStringLiteral("Amplitude difference allowed per entry (percent, default 0)."),
                             QStringLiteral("PCT")});
                p.addOption({QStringLiteral("phase-tol"),
                             QStringLiteral("Phase difference allowed per entry (degrees, default 0)."),
                             QStringLiteral("DEG")});
                p.addPositionalArgument(QStringLiteral("A.lut"),
                                        QStringLiteral("The first LUT file ('-': standard input)."));
                p.addPositionalArgument(QStringLiteral("B.lut"),
                                        QStringLiteral("The second LUT file ('-': standard input)."));
            },
            run_diff};
}

} // namespace aoc
