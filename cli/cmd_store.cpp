// aoc store: a table stored as the synthesiser's power-up default, through the
// store runner the window uses.
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/systems.h"
#include "cli/table_input.h"
#include "store/lut_store.h"
#include "store/store_runner.h"
#include "synth/device_state.h"

#include <QJsonObject>

namespace aoc {

namespace {

// Seconds between looks at the store, and so the longest a Ctrl+C waits to be seen.
constexpr double kPollSeconds = 0.1;

// The guard object has to live as long as the wait, and its scope ends with this function.
// wait_to_end polls interrupted() to learn of a signal, and passes on the runner's lines in
// batches.
StoreOutcome run_to_end(StoreRunner& runner, QTextStream& err)
{
    const CancelOnSignals cancel_on_signals;
    return jobs::wait_to_end(
        runner, kPollSeconds,
        [&err](const QStringList& lines) {
            for (const QString& line : lines)
                err << line << '\n';
            // Flushed after each batch so that the protocol can be followed while the store is
            // still running.
            err.flush();
        },
        &CancelOnSignals::interrupted);
}

QString outcome_name(StoreOutcome::Kind kind)
{
    // There is no default label, so compilers that check enum switches can point out a newly added
    // kind. Failed leaves the switch and shares the final return, which also gives the function a
    // value on each path.
    switch (kind) {
    case StoreOutcome::Kind::Stored:
        return QStringLiteral("stored");
    case StoreOutcome::Kind::Cancelled:
        return QStringLiteral("cancelled");
    case StoreOutcome::Kind::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// Checks the options, connects, renders the table, runs the store to its end and then reports.
// Stored, cancelled and failed outcomes all come back as values, so the three share the same
// disconnect and the same JSON shape; only Stored gives status 0.
int run_store(const Invocation& in)
{
    const QString input = in.positionals(1).at(0);
    const QString port = in.required(QStringLiteral("system"));
    const double timeout_s = in.real(QStringLiteral("timeout"), kDefaultStoreTimeoutS);
    // Written as a negated "greater than" so that a NaN, for which every comparison is false,
    // would be refused along with zero and negative values.
    if (!(timeout_s > 0.0))
        throw UsageError(QStringLiteral("--timeout must be more than 0 seconds"));
    const LogSink log = [&in](const QString& line) { in.err << line << '\n'; };

    vexa::VexaSystem system = connect_system(port);
    // The window's order: the request, then the table's rendering, then the protocol.
    log_store_request(log);
    // The temporary InputFile lives until the end of this full statement, so its path stays usable
    // during the whole of read_table_input.
    vexa::CompensationTable table = read_table_input(InputFile(input, InputKind::LutOrSession).path(), log);
    StoreOutcome outcome;
    {
        // The inner block ends the runner first and then this reference to the device owner, both
        // before the system is disconnected below. The outcome is declared outside so that it
        // survives them.
        const auto device = std::make_shared<DeviceOwner>(system);
        // The table is moved into the runner and must not be used after this line.
        StoreRunner runner(device->lease(QStringLiteral("store")), std::move(table), timeout_s);
        outcome = run_to_end(runner, in.err);
    }
    // Comes before any reporting, so the system is already released when the result is printed,
    // whatever the outcome was.
    leave_safe_and_disconnect(system);

    const bool stored = outcome.kind == StoreOutcome::Kind::Stored;
    QJsonObject json{{"system", port}, {"outcome", outcome_name(outcome.kind)}, {"name", kDefaultTableName}};
    if (stored)
        json.insert("index", outcome.index);
    if (outcome.kind == StoreOutcome::Kind::Failed)
        json.insert("error", outcome.error);
    if (outcome.kind == StoreOutcome::Kind::Cancelled)
        json.insert("error", QStringLiteral("store cancelled"));
    // Without --json an unsuccessful store passes an empty text, for which print() writes no line.
    // With --json the document is printed in each case and carries the outcome.
    in.print(stored ? QStringLiteral("stored as the default table '%1' on %2 (index %3)")
                          .arg(QLatin1String(kDefaultTableName), port)
                          .arg(outcome.index)
                    : QString(),
             json);
    // Written directly instead of thrown: the JSON document already holds the error, and the
    // return value gives the status.
    if (!stored)
        in.err << "aoc: store "
               << (outcome.kind == StoreOutcome::Kind::Cancelled ? QStringLiteral("cancelled")
                                                                 : QStringLiteral("failed: ") + outcome.error)
               << '\n';
    return stored ? 0 : 1;
}

} // namespace

Command store_command()
{
    return {QStringLiteral("store"),
            QStringLiteral("Downloads, verifies and stores a table as the power-up default, as the Store "
                           "button does; the protocol's lines go to standard error."),
            QStringLiteral("SESSION|TABLE.lut"),
            [](QCommandLineParser& p) {
                add_json_option(p);
                p.addOption({QStringLiteral("system"), QStringLiteral("The system's port (see 'aoc list')."),
                             QStringLiteral("PORT")});
                // The default quoted here is plain text, while the one in force is
                // kDefaultStoreTimeoutS; keep them equal.
                p.addOption({QStringLiteral("timeout"),
                             QStringLiteral("Seconds each of the download and verify waits may take "
                                            "(default 60)."),
                             QStringLiteral("S")});
                p.addPositionalArgument(
                    QStringLiteral("SESSION|TABLE.lut"),
                    QStringLiteral("A session (rendered with its styles) or a LUT file; '-': standard "
                                   "input."));
            },
            run_store};
}

} // namespace aoc
