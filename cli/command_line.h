// The `aoc` program's frame: one subcommand per job, each with its own options,
// `--help` and `--version` everywhere, results on standard output (text or,
// with `--json`, one JSON document; a failure with `--json` prints {"error": ...}),
// errors on standard error as "aoc: ...", exit status 0 success, 1 failure,
// 2 usage error; a long command cancelled by SIGINT or SIGTERM ends by that signal.
#pragma once

#include "cli/file_args.h"

#include <QCommandLineParser>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <stdexcept>
#include <vector>

namespace aoc {

// A mistake in the command line (exit status 2); what() is the message.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& text)
        : std::runtime_error(text.toStdString())
    {
    }
};

// What a command's run gets: its parsed options and the two output streams.
struct Invocation {
    const QCommandLineParser& args;
    QTextStream& out; // the result
    QTextStream& err; // progress and protocol lines

    // The positional arguments, exactly `count` of them, or a usage error.
    QStringList positionals(int count) const;
    // The value of a required option, or a usage error naming it.
    QString required(const QString& option) const;
    // A real option's value (or `fallback` when absent); a usage error when it is no finite
    // number (common/number_text.h).
    double real(const QString& option, double fallback) const;
    // A required real option's value.
    double required_real(const QString& option) const;
    bool json() const;
    // The required --output target, checked (file_args.h). When it is standard output, the
    // result's text goes to standard error instead, and --json is a usage error.
    OutputFile output() const;
    // Writes the result: the JSON value as an indented document with --json,
    // else the text (which ends without a newline; one is added). Throws when
    // standard output cannot take it.
    void print(const QString& text, const QJsonValue& json_value) const;

    // Set by output() when the command's file is standard output.
    mutable bool result_to_err = false;
};

struct Command {
    QString name;
    QString summary;   // one line, for "aoc --help"
    QString arguments; // after "[options]" in the usage line, e.g. "SESSION -o TABLE.lut"
    std::function<void(QCommandLineParser&)> declare;
    // The exit status (0 or 1); throws UsageError for a mistake in the command
    // line and any other exception for a failure.
    std::function<int(const Invocation&)> run;
};

// Every command, in the order "aoc --help" lists them.
const std::vector<Command>& commands();

// The --json option, for commands that print a result.
void add_json_option(QCommandLineParser& parser);

// Runs the program on its arguments (the program name first). `start_application` makes the
// QCoreApplication a command runs in, just before the command; "aoc --help", "aoc --version" and a
// command line naming no command are answered without one.
int run(const QStringList& arguments, const std::function<void()>& start_application = {});

} // namespace aoc
