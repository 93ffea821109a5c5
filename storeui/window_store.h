// A store run from a window, which stays live while the store runs.
#pragma once

#include "common/log_sink.h"
#include "jobs/signalled_job.h"
#include "store/store_runner.h"
#include "synth/device_owner.h"

#include <vexalib/vexalib.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;
class StoreProgressDialog;

// Runs stores for one window: the store as a job, its console lines written as
// they come, the progress dialog over the window. Closing the window while a
// store runs asks whether to cancel the store; either way the window closes
// once the store has ended and its outcome was reported.
class WindowStore : public QObject {
    Q_OBJECT

public:
    explicit WindowStore(QWidget* window);
    // Cancels a store still running and waits for its thread.
    ~WindowStore() override;

    // Stores the table `prepare` makes (on this thread, under the wait cursor;
    // a failure there ends the store as failed) as the default. Returns once
    // the store has started; the window keeps painting meanwhile and the
    // dialog blocks its input. When the store has ended, `report` is called
    // (the wait cursor and the dialog gone) and then finished() signalled. The
    // store leases the device for its whole length; while another holder has
    // it the store fails at once, saying so, before anything is prepared, and
    // is reported before run() returns. Ignored while a store runs.
    void run(const std::shared_ptr<DeviceOwner>& device,
             const std::function<vexa::CompensationTable()>& prepare, double timeout_s, const LogSink& log,
             const std::function<void(const StoreOutcome&)>& report);

    bool running() const { return job_ != nullptr || busy_ != nullptr; }

signals:
    // A store asked of run() has ended and was reported.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Job = jobs::SignalledJob<StorePhase, StoreOutcome>;
    class WaitCursor;

    void _start(DeviceLease lease, vexa::CompensationTable table, double timeout_s);
    void _end();
    void _report(const StoreOutcome& outcome);

    QWidget* window_;
    LogSink log_;
    std::function<void(const StoreOutcome&)> report_;
    std::unique_ptr<WaitCursor> busy_; // from the request to the end of the store
    QPointer<StoreProgressDialog> dialog_;
    std::unique_ptr<Job> job_; // the store running now
    bool close_when_done_ = false;
};
