// A store run from a window, which stays live while the store runs.
#pragma once

#include "common/log_sink.h"
#include "store/store_runner.h"
#include "synth/device_owner.h"

#include <vexalib/vexalib.h>

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

// Runs stores for one window: the store on a thread of its own, its console
// lines written as they come, the progress dialog over the window. Closing
// the window while a store runs asks whether to cancel the store; either way
// the window closes once the store has ended and its outcome was reported.
class WindowStore : public QObject {
    Q_OBJECT

public:
    explicit WindowStore(QWidget* window);

    // Stores the table `prepare` makes (on this thread, under the wait cursor;
    // a failure there ends the store as failed) as the default, returning when
    // the store has ended and `report` (called with the wait cursor and the
    // dialog gone) has returned. The window keeps painting meanwhile; the
    // dialog blocks its input. The store leases the device for its whole
    // length; while another holder has it the store fails at once, saying so,
    // before anything is prepared.
    void run(const std::shared_ptr<DeviceOwner>& device,
             const std::function<vexa::CompensationTable()>& prepare, double timeout_s, const LogSink& log,
             const std::function<void(const StoreOutcome&)>& report);

    bool running() const { return runner_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StoreOutcome _run_under_dialog(DeviceLease lease, vexa::CompensationTable table, double timeout_s,
                                   const LogSink& log);
    StoreOutcome _prepare_and_run(const std::shared_ptr<DeviceOwner>& device,
                                  const std::function<vexa::CompensationTable()>& prepare, double timeout_s,
                                  const LogSink& log);

    QWidget* window_;
    StoreRunner* runner_ = nullptr; // the store running now
    bool close_when_done_ = false;
};
