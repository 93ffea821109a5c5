// Storing a table as the synthesiser's default as a job (jobs/job.h), so that
// the thread that asked for it (a window's, a command line's) stays free to
// show progress and to cancel.
#pragma once

#include "jobs/job.h"
#include "synth/device_owner.h"
#include "synth/transfer_control.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <optional>

// How a store ended: exactly one of these.
struct StoreOutcome {
    enum class Kind { Stored, Failed, Cancelled };
    Kind kind = Kind::Failed;
    int index = -1; // Stored: the index Store() returned
    QString error;  // Failed: the failure's text
};

// The console line a store ends with beyond the protocol's own: "[Store] Error:
// {e}" after a failure, "[Store] Cancelled by operator." after a cancel,
// nothing (empty) after a success.
QString closing_line(const StoreOutcome& outcome);

// The phase a store is in.
struct StorePhase {
    DevicePhase phase = DevicePhase::Download;
    std::optional<double> deadline; // monotonic_seconds() when the phase's wait times out

    // Cancel can still take effect: the Store phase has not begun.
    bool cancellable() const { return phase != DevicePhase::Store; }
};

using StoreJob = jobs::Job<StorePhase, StoreOutcome>;

// store_default_table() with `timeout_s` per wait, as a job's work, on the
// device `lease` holds; the lease goes with the job, after its thread. The last
// line of a failed or cancelled store is its closing_line(). Entering the Store
// phase commits the job: a cancel is refused from then on.
StoreJob::Work store_work(DeviceLease lease, vexa::CompensationTable table, double timeout_s);

// A store running from construction on, holding the device for its whole
// length (until the runner goes). Destroying the runner cancels a store still
// running and waits for its thread.
class StoreRunner : public StoreJob {
public:
    StoreRunner(DeviceLease lease, vexa::CompensationTable table, double timeout_s,
                std::function<void()> wake = {})
        : StoreJob(store_work(std::move(lease), std::move(table), timeout_s), std::move(wake))
    {
    }
};
