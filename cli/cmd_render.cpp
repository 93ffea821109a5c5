// aoc render: the table a session renders to, as the window saves it, or its entries as CSV.
#include "cli/commands.h"
#include "cli/file_args.h"
#include "cli/table_input.h"
#include "common/durable_file.h"
#include "common/format.h"
#include "lut/interp_styles.h"
#include "session/session_file.h"
#include "session/session_render.h"
#include "store/lut_store.h"

#include <QFile>
#include <QJsonObject>

namespace aoc {

namespace {

// A style named as the window lists it (any letter case; "linear-extend" for "Linear Extend") or by
// the library's number.
int parse_style(const QString& option, const QString& text)
{
    // Both the typed text and the listed names pass through this, so a hyphen on either side does
    // no harm: "Linear-Extend" becomes "linear extend", and "B-Spline" and "b spline" both become
    // "b spline".
    const auto loose = [](QString name) {
        return name.trimmed().toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
    };
    const QString wanted = loose(text);
    const QStringList names = lut::style_names();
    for (const QString& name : names) {
        // Dereferenced without a test, which relies on style_for_name knowing each name that
        // style_names lists.
        const int style = *lut::style_for_name(name);
        // The number is compared as text, so it must be written plainly: "1" can match a style,
        // "01" cannot.
        if (loose(name) == wanted || QString::number(style) == wanted)
            return style;
    }
    // The message quotes the text as typed, not its folded form, and lists the accepted names. The
    // option name is passed in only for this.
    throw UsageError(QStringLiteral("--%1: unknown style '%2' (styles: %3)")
                         .arg(option, text, names.join(QStringLiteral(", "))));
}

// Every entry, one line each, in the round-trip notation of the session file.
void write_csv(const vexa::CompensationTable& table, const QString& path)
{
    // The whole file is built in memory and handed over in one write.
    QByteArray text = "index,freq_mhz,ampl_pct,phase_deg\n";
    // Seventeen significant digits bring any double back exactly when read again; 0.1 is written
    // as 0.10000000000000001. The first arg() inserts only the index digits, so the three
    // remaining places are still intact for the second call.
    for (std::size_t i = 0; i < table.Size(); ++i)
        text += QStringLiteral("%1,%2,%3,%4\n")
                    .arg(i)
                    .arg(QString::number(table.FrequencyAt(i).value, 'g', 17),
                         QString::number(table[i].Amplitude().value, 'g', 17),
                         QString::number(table[i].Phase().value, 'g', 17))
                    .toUtf8();
    // A returned text is the reason for failure, and no value means success. It becomes an
    // exception here because the caller has no return value to look at.
    if (const std::optional<QString> why = write_file_durably(path, text))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, *why).toStdString());
}

// Brings either kind of input to one table, then writes that table as a LUT file or as CSV and
// reports its size and range.
int run_render(const Invocation& in)
{
    const QString input = in.positionals(1).at(0);
    const LogSink log = [&in](const QString& line) { in.err << line << '\n'; };
    // Remembered for later: whether a style option is a mistake depends on the kind of input,
    // which is known only once the source is looked at.
    const bool restyled =
        in.args.isSet(QStringLiteral("amp-style")) || in.args.isSet(QStringLiteral("phase-style"));

    // Every mistake in the command line is found before any file is read.
    std::optional<int> amp_style;
    // Empty means that the session's own style stays, which value_or applies below.
    std::optional<int> phase_style;
    if (in.args.isSet(QStringLiteral("amp-style")))
        amp_style = parse_style(QStringLiteral("amp-style"), in.args.value(QStringLiteral("amp-style")));
    if (in.args.isSet(QStringLiteral("phase-style")))
        phase_style =
            parse_style(QStringLiteral("phase-style"), in.args.value(QStringLiteral("phase-style")));
    const OutputFile output = in.output();

    // Filled by exactly one of the two branches below, or the function is left by an exception, so
    // the later dereferences have a value.
    std::optional<vexa::CompensationTable> table;
    QJsonObject json{{"input", input}, {"output", output.shown_name()}};
    const InputFile source(input, InputKind::LutOrSession);
    if (looks_like_lut_file(source.path())) {
        if (restyled)
            throw UsageError(QStringLiteral(
                "a LUT file is rendered already: --amp-style and --phase-style need a session"));
        table = read_table_input(source.path(), log);
    } else {
        // A modifiable copy in memory: the styles are replaced for this rendering only, and the
        // session file is not written back.
        session::SessionData data = session::read_session(source.path());
        data.styles.amplitude = amp_style.value_or(data.styles.amplitude);
        data.styles.phase = phase_style.value_or(data.styles.phase);
        table = session::render_session_table(data, log);
        // Taken after the replacement, so the JSON names the styles really used. A LUT input has
        // neither key.
        json.insert("amp_style", lut::style_name(data.styles.amplitude));
        json.insert("phase_style", lut::style_name(data.styles.phase));
    }
    // Independent of the kind of input, so a session can go straight to CSV without a LUT file in
    // between.
    const bool csv = in.args.isSet(QStringLiteral("csv"));
    output.write([&](const QString& path) {
        if (csv) {
            write_csv(*table, path);
            return;
        }
        try {
            // Without a system the table writes itself: the bytes the window's exporter writes.
            const std::optional<QString> why = write_file_durably(path, [&](const QString& temporary) {
                // The exporter gets the temporary path supplied by write_file_durably, not the
                // final one.
                export_lut_file(vexa::VexaSystem::NoDevice(), *table, temporary, log);
            });
            // Thrown inside the try block on purpose of the flow: a reason returned here and an
            // exception from the exporter both end in the handler below and give the same form of
            // message.
            if (why)
                throw std::runtime_error(why->toStdString());
        } catch (const std::exception& e) {
            fail_to_write(output.shown_name(), e);
        }
    });
    // Reached only after a successful write, since any failure above leaves by an exception.
    json.insert("format", csv ? "csv" : "lut");
    // The cast is needed because QJsonValue has no constructor for std::size_t, and the conversion
    // would be ambiguous.
    json.insert("entries", qint64(table->Size()));
    json.insert("lower_mhz", table->LowerFrequency().value);
    json.insert("upper_mhz", table->UpperFrequency().value);
    in.print(QStringLiteral("wrote %1: %2 entries, %3 .. %4 MHz")
                 .arg(output.shown_name())
                 .arg(table->Size())
                 .arg(notation::fixed(table->LowerFrequency().value, 3),
                      notation::fixed(table->UpperFrequency().value, 3)),
             json);
    return 0;
}

} // namespace

// Declares the options that run_render reads by name; the two must be changed together.
Command render_command()
{
    return {
        QStringLiteral("render"),
        QStringLiteral("Renders a session into the table the window saves (or a LUT file's entries as CSV)."),
        QStringLiteral("SESSION|TABLE.lut -o OUT"),
        [](QCommandLineParser& p) {
            add_json_option(p);
            p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                         QStringLiteral("The file to write ('-': standard output)."),
                         QStringLiteral("OUT")});
            p.addOption({QStringLiteral("amp-style"),
                         QStringLiteral("Amplitude interpolation style instead of the session's: Spot, Step, "
                                        "Linear, Linear-Extend or B-Spline."),
                         QStringLiteral("STYLE")});
            p.addOption({QStringLiteral("phase-style"),
                         QStringLiteral("Phase interpolation style instead of the session's."),
                         QStringLiteral("STYLE")});
            // Without a value name the parser treats this as a plain switch, unlike the style
            // options above, which take the next argument as their value.
            p.addOption(
                {QStringLiteral("csv"),
                 QStringLiteral("Writes the entries as CSV (index, freq_mhz, ampl_pct, phase_deg).")});
            p.addPositionalArgument(
                QStringLiteral("SESSION|TABLE.lut"),
                QStringLiteral("A session file, or a LUT file (with --csv); '-': standard "
                               "input."));
        },
        run_render};
}

} // namespace aoc
