// Subcommand dispatch and the conventions shared by every command.
#include "cli/command_line.h"

#include "cli/interrupt.h"
#include "cli/standard_streams.h"
#include "common/error_text.h"
#include "common/number_text.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace aoc {

namespace {

constexpr int kFailure = 1;
// Returned only for a UsageError, so a command-line mistake thrown as another type would end with
// status 1.
constexpr int kUsage = 2;

QString program_help()
{
    QString text = QStringLiteral("Usage: aoc COMMAND [options] [arguments]\n"
                                  "Builds, checks and stores compensation LUTs of AO RF synthesisers "
                                  "from scripts.\n\nCommands:\n");
    // The name is padded to ten characters and no gap is added, so a command name of ten or more
    // would touch its summary.
    for (const Command& c : commands())
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(10), c.summary);
    text += QStringLiteral("\nOptions:\n"
                           "  -h, --help     Displays help on commandline options.\n"
                           "  -v, --version  Displays version information.\n\n"
                           "'aoc COMMAND --help' describes a command. The environment setting "
                           "VEXALIB_SIM_BENCH lays out the simulated bench.\n");
    return text;
}

QString version_text()
{
    // Also reached for "aoc --version", before any application object is started, so the version
    // must be set before run() is called.
    return QStringLiteral("aoc %1\n").arg(QCoreApplication::applicationVersion());
}

// Matches the exact name, letter case included. The pointer leads into the list held by
// commands(), and null means that there is no such command.
const Command* find_command(const QString& name)
{
    const auto& all = commands();
    const auto it = std::find_if(all.begin(), all.end(), [&](const Command& c) { return c.name == name; });
    return it == all.end() ? nullptr : &*it;
}

// The parser's own help, with the command in its usage line.
QString command_help(const Command& command, const QCommandLineParser& parser)
{
    // Replaces the first line of the parser's text and keeps the rest. For flatten the new line
    // reads "Usage: aoc flatten [options] SESSION -o OUT.aocsession".
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString line = usage + QStringLiteral("aoc %1 [options]").arg(command.name)
                         + (command.arguments.isEmpty() ? QString() : QLatin1Char(' ') + command.arguments);
    // The remainder starts at the old line's newline, so the new line needs none of its own.
    return line + text.mid(end);
}

int run_command(const Command& command, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(command.summary);
    // Makes "-json" mean the same as "--json"; asks_for_json accepts both spellings for this
    // reason and must follow any change here.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(help);
    parser.addOption(version);
    // The command adds its options to the same parser, and this has to happen before parse(),
    // which rejects undeclared ones.
    command.declare(parser);
    // The program name, then the command's own arguments.
    if (!parser.parse(QStringList{QStringLiteral("aoc")} + arguments)) {
        // The closing full stop is dropped so that the hint can follow: "Unknown option 'x'."
        // becomes "flatten: Unknown option 'x' (see 'aoc flatten --help')".
        QString error = parser.errorText().trimmed();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        throw UsageError(QStringLiteral("%1: %2 (see 'aoc %1 --help')").arg(command.name, error));
    }
    // Comes after parsing, so an unknown option is an error even beside --help. A missing required
    // option is not, since only the command itself checks for those.
    if (parser.isSet(help)) {
        standard_out() << command_help(command, parser);
        return 0;
    }
    if (parser.isSet(version)) {
        standard_out() << version_text();
        return 0;
    }
    // Holds references to the local parser and the streams, so a command must not keep it beyond
    // its run.
    const Invocation invocation{parser, standard_out(), standard_err()};
    return command.run(invocation);
}

int dispatch(const QStringList& arguments, const std::function<void()>& start_application)
{
    // value() gives an empty string when there is no such element, so a missing command and an
    // empty one take the same path.
    const QString first = arguments.value(1);
    if (first.isEmpty())
        throw UsageError(QStringLiteral("no command given (see 'aoc --help')"));
    if (first == QStringLiteral("--help") || first == QStringLiteral("-h")) {
        standard_out() << program_help();
        return 0;
    }
    if (first == QStringLiteral("--version") || first == QStringLiteral("-v")) {
        standard_out() << version_text();
        return 0;
    }
    const Command* command = find_command(first);
    if (!command)
        throw UsageError(QStringLiteral("unknown command '%1' (see 'aoc --help')").arg(first));
    // The function may be empty, as it is by default. Starting it after the lookup means an
    // unknown command fails without an application.
    if (start_application)
        start_application();
    return run_command(*command, arguments.mid(2));
}

// True when the command's own arguments hold --json (given alone, as the parser reads options).
bool asks_for_json(const QStringList& arguments)
{
    // Scans the raw arguments because errors can arise before or during parsing: "aoc flatten
    // --bad --json" still gets its error as JSON. A bare "--" ends the options, so what follows it
    // does not count.
    for (const QString& a : arguments.mid(2)) {
        if (a == QStringLiteral("--"))
            break;
        if (a == QStringLiteral("--json") || a == QStringLiteral("-json"))
            return true;
    }
    return false;
}

// The error line, and with --json the error as the one JSON document, unless the command printed
// its own.
void report(const QString& text, bool json)
{
    standard_err() << "aoc: " << text << '\n';
    standard_err().flush();
    // A command that fails after printing its document keeps that one; adding a second would break
    // the promise of a single JSON document.
    if (json && !standard_out_written())
        standard_out() << QJsonDocument(QJsonObject{{"error", text}}).toJson(QJsonDocument::Indented);
}

} // namespace

// The returned list has exactly count elements, so callers may index it without a test. The first
// surplus argument is the one named in the error.
QStringList Invocation::positionals(int count) const
{
    const QStringList given = args.positionalArguments();
    if (given.size() < count)
        throw UsageError(QStringLiteral("missing argument (see --help)"));
    if (given.size() > count)
        throw UsageError(QStringLiteral("unexpected argument '%1'").arg(given.at(count)));
    return given;
}

QString Invocation::required(const QString& option) const
{
    // Tests only that the option was given; an empty value is returned as it is.
    if (!args.isSet(option))
        throw UsageError(QStringLiteral("--%1 is required").arg(option));
    return args.value(option);
}

double Invocation::real(const QString& option, double fallback) const
{
    // The fallback is returned unchecked; only text given by the user goes through parse_finite.
    if (!args.isSet(option))
        return fallback;
    const std::optional<double> value = parse_finite(args.value(option));
    if (!value)
        throw UsageError(QStringLiteral("--%1: '%2' is not a number").arg(option, args.value(option)));
    return *value;
}

double Invocation::required_real(const QString& option) const
{
    // Called for its exception. Once it returns the option is known to be set, so the 0.0 in the
    // next line is never the result.
    required(option);
    return real(option, 0.0);
}

bool Invocation::json() const
{
    // optionNames() lists only options found on the command line, so a command that never declares
    // --json gets false without the warning Qt prints when isSet is asked about an undeclared
    // option.
    return args.optionNames().contains(QStringLiteral("json")) && args.isSet(QStringLiteral("json"));
}

OutputFile Invocation::output() const
{
    const QString name = required(QStringLiteral("output"));
    OutputFile file(name);
    if (file.is_standard_output() && json())
        throw UsageError(QStringLiteral("--json and -o - would both write standard output"));
    // Written from a const method, hence the mutable member. print() reads it, so a command has to
    // call output() first.
    result_to_err = file.is_standard_output();
    return file;
}

void Invocation::print(const QString& text, const QJsonValue& json_value) const
{
    // Text may be redirected to the error stream, but JSON goes to standard output in any case,
    // which works because output() refuses that combination.
    if (!json()) {
        if (!text.isEmpty())
            (result_to_err ? err : out) << text << '\n';
    } else if (json_value.isArray()) {
        out << QJsonDocument(json_value.toArray()).toJson(QJsonDocument::Indented);
    } else {
        // A value that is neither array nor object comes out as an empty object. toJson ends an
        // indented document with its own newline.
        out << QJsonDocument(json_value.toObject()).toJson(QJsonDocument::Indented);
    }
    err.flush();
    // Turns a failed write into an exception while the command is still running, so a lost result
    // cannot end as status 0.
    check_standard_out();
}

void add_json_option(QCommandLineParser& parser)
{
    parser.addOption(
        QCommandLineOption(QStringLiteral("json"), QStringLiteral("Prints the result as JSON.")));
}

int run(const QStringList& arguments, const std::function<void()>& start_application)
{
    // Worked out before dispatch, because the handlers below need it even when no parser was ever
    // built.
    const bool json = asks_for_json(arguments);
    int status = kFailure;
    try {
        status = dispatch(arguments, start_application);
        // Help and version texts do not pass through Invocation::print, so their output is checked
        // here.
        check_standard_out();
    } catch (const UsageError& e) {
        // UsageError derives from std::runtime_error, so this handler must stand before the
        // general one or usage mistakes would return 1.
        report(error_text(e), json);
        status = kUsage;
    } catch (const std::exception& e) {
        report(error_text(e), json);
        status = kFailure;
    }
    standard_out().flush();
    standard_err().flush();
    // Comes after both flushes because the signal may end the process here, and buffered text
    // would be lost with it.
    reraise_if_interrupted();
    return status;
}

} // namespace aoc
