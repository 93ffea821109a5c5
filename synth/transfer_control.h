// Following and ending a table transfer from another thread than the one that
// runs it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

class EventWaiter;

// The steps of putting a table on the synthesiser, in their order.
enum class DevicePhase { Download, Verify, Store };

// Shared by the thread that runs a transfer and the one that watches it. The
// transfer enters each phase through it and registers the waiter it blocks
// on, so that cancel() ends that wait at once. Entering the Store phase
// commits: the store is then carried through and cancel() no longer has an
// effect, so a transfer ends either cancelled or stored, never both.
class TransferControl {
public:
    // Told, on the transfer's thread, of each phase as it starts and of the
    // monotonic time (monotonic_seconds()) at which its wait times out, if it has one.
    using PhaseObserver = std::function<void(DevicePhase phase, std::optional<double> deadline)>;

    explicit TransferControl(PhaseObserver observer = {});

    // Any thread. True when the cancel takes effect: the transfer had not
    // committed. A cancel is never undone.
    bool cancel();
    bool cancelled() const;

    // Transfer's thread: starts `phase`. Throws WaitCancelled when cancelled
    // before; entering DevicePhase::Store commits.
    void enter(DevicePhase phase, std::optional<double> deadline);

    // Transfer's thread: the waiter that cancel() interrupts, for as long as
    // the object lives (an earlier cancel interrupts it at once). It must be
    // gone before the waiter is.
    class Attachment {
    public:
        Attachment(TransferControl* control, EventWaiter& waiter);
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        TransferControl* control_;
    };

private:
    enum class State { Running, Cancelled, Committed };

    mutable std::mutex mutex_; // guards state_ and waiter_
    State state_ = State::Running;
    EventWaiter* waiter_ = nullptr;
    PhaseObserver observer_;
};
