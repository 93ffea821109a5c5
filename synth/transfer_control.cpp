// Cancel and phase hand-over between a transfer's thread and its watcher.
#include "synth/transfer_control.h"

#include "synth/event_waiter.h"

TransferControl::TransferControl(std::stop_token stop, Commit commit, PhaseObserver observer)
    : stop_(std::move(stop))
    , commit_(std::move(commit))
    , observer_(std::move(observer))
{
}

void TransferControl::enter(DevicePhase phase, std::optional<double> deadline)
{
    // With a commit callback, entering Store asks it alone and leaves the stop token unread.
    const bool go_on = phase == DevicePhase::Store && commit_ ? commit_() : !stop_.stop_requested();
    if (!go_on)
        throw WaitCancelled();
    // Reached only past the throw, so a cancelled phase is never announced.
    if (observer_)
        observer_(phase, deadline);
}
