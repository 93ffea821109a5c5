// The cancel and the commit of a job, decided one against the other.
#include "jobs/job.h"

namespace jobs {

bool CancelGate::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Committed || state_ == State::Ended)
            return false;
        state_ = State::Cancelled;
    }
    // Outside the lock: a stop callback may wait for a lock the worker holds while it commits.
    source_.request_stop();
    return true;
}

bool CancelGate::commit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Cancelled)
        return false;
    state_ = State::Committed;
    return true;
}

void CancelGate::end()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::Ended;
}

bool CancelGate::cancellable() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Running;
}

} // namespace jobs
