// Cancel and phase hand-over between a transfer's thread and its watcher.
#include "synth/transfer_control.h"

#include "synth/event_waiter.h"

TransferControl::TransferControl(PhaseObserver observer)
    : observer_(std::move(observer))
{
}

bool TransferControl::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Committed)
        return false;
    state_ = State::Cancelled;
    // Interrupted under the lock: the attachment cannot end, and the waiter go, meanwhile.
    if (waiter_)
        waiter_->interrupt();
    return true;
}

bool TransferControl::cancelled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Cancelled;
}

void TransferControl::enter(DevicePhase phase, std::optional<double> deadline)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Cancelled)
            throw WaitCancelled();
        if (phase == DevicePhase::Store)
            state_ = State::Committed;
    }
    if (observer_)
        observer_(phase, deadline);
}

TransferControl::Attachment::Attachment(TransferControl* control, EventWaiter& waiter)
    : control_(control)
{
    if (!control_)
        return;
    std::lock_guard<std::mutex> lock(control_->mutex_);
    control_->waiter_ = &waiter;
    if (control_->state_ == State::Cancelled)
        waiter.interrupt();
}

TransferControl::Attachment::~Attachment()
{
    if (!control_)
        return;
    std::lock_guard<std::mutex> lock(control_->mutex_);
    control_->waiter_ = nullptr;
}
