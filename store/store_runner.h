// Storing a table as the synthesiser's default on a thread of its own, so that
// the thread that asked for it (a window's, a command line's) stays free to
// show progress and to cancel.
#pragma once

#include "synth/device_owner.h"
#include "synth/transfer_control.h"

#include <vexalib/vexalib.h>

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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

// What the watching thread sees of a store at one moment.
struct StoreStatus {
    QStringList lines; // console lines written since the last look, oldest first
    DevicePhase phase = DevicePhase::Download;
    std::optional<double> deadline;      // monotonic_seconds() when the phase's wait times out
    bool cancellable = true;             // false once the Store phase has begun
    std::optional<StoreOutcome> outcome; // set once the store has ended and every line is in `lines`
};

// Runs store_default_table() with `timeout_s` per wait on a thread of its own,
// from construction on, on the device its lease holds for the store's whole
// length (the runner gives it back when it goes). Its console lines are collected for the watching
// thread, which takes them in order with take() or wait_for_news(); the last
// line of a failed or cancelled store is its closing_line(). Destroying the runner cancels a store
// still running and waits for its thread.
class StoreRunner {
public:
    // `wake` is called on the store's thread when news comes after the last
    // look; it only hands over (for example posts an event), never blocks.
    StoreRunner(DeviceLease lease, vexa::CompensationTable table, double timeout_s,
                std::function<void()> wake = {});
    ~StoreRunner();
    StoreRunner(const StoreRunner&) = delete;
    StoreRunner& operator=(const StoreRunner&) = delete;

    // Ends the store's wait at once and the store as cancelled: its
    // subscriptions are undone, Store is not called. False when too late (the
    // Store phase has begun or the store has ended). Any thread.
    bool cancel();

    // The news since the last look, without waiting.
    StoreStatus take();
    // The news since the last look, waiting up to `timeout_s` for some.
    StoreStatus wait_for_news(double timeout_s);

private:
    void run(vexa::CompensationTable table, double timeout_s);
    void add_line(const QString& line);
    void enter_phase(DevicePhase phase, std::optional<double> deadline);
    void finish(StoreOutcome outcome);
    // Call with the lock held; says whether `wake` is due.
    bool mark_news();
    void wake_if(bool due);
    StoreStatus take_locked();

    DeviceLease lease_; // given back after the thread has ended
    std::function<void()> wake_;
    TransferControl control_;

    std::mutex mutex_; // guards everything below
    std::condition_variable news_cv_;
    bool news_ = false;
    bool ended_ = false;
    StoreStatus pending_;

    std::thread thread_; // last: started once everything above exists
};
