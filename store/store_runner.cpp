// The store as a job.
#include "store/store_runner.h"

#include "common/error_text.h"
#include "store/lut_store.h"
#include "synth/event_waiter.h"

#include <memory>

// Runs the store procedure as a job and turns its end, whether a return or an exception, into a
// StoreOutcome with a matching last console line. The control object links the two sides: it takes
// the job's stop token and commit, and passes each phase and deadline on as progress.
QString closing_line(const StoreOutcome& outcome)
{
    switch (outcome.kind) {
    case StoreOutcome::Kind::Failed:
        return QStringLiteral("[Store] Error: ") + outcome.error;
    case StoreOutcome::Kind::Cancelled:
        return QStringLiteral("[Store] ") + QString::fromUtf8(WaitCancelled().what());
    case StoreOutcome::Kind::Stored:
        break;
    }
    return {};
}

StoreJob::Work store_work(DeviceLease lease, vexa::CompensationTable table, double timeout_s)
{
    // Shared: a job's work is copyable, a lease is not.
    auto held = std::make_shared<DeviceLease>(std::move(lease));
    // The lambda owns the lease and the table, so both last as long as the job keeps its work.
    return [held, table = std::move(table), timeout_s](jobs::Worker<StorePhase>& job) {
        const LogSink sink = [&job](const QString& line) { job.line(line); };
        TransferControl control(
            job.stop_token(), [&job] { return job.commit(); },
            [&job](DevicePhase phase, std::optional<double> deadline) {
                job.progress({phase, deadline});
            });
        StoreOutcome outcome;
        try {
            outcome.index = store_default_table(held->system(), table, timeout_s, sink, &control);
            // Set only once the call has returned; after an exception the index stays -1.
            outcome.kind = StoreOutcome::Kind::Stored;
        } catch (const WaitCancelled&) {
            // This handler must stay ahead of the general one, or a cancel could be reported as a
            // failure.
            outcome.kind = StoreOutcome::Kind::Cancelled;
        } catch (const std::exception& e) {
            outcome.kind = StoreOutcome::Kind::Failed;
            outcome.error = error_text(e);
        }
        if (const QString line = closing_line(outcome); !line.isEmpty())
            job.line(line);
        return outcome;
    };
}
