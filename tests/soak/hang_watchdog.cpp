/*
 * A background thread wakes once a second and aborts the process when the last reported step is
 * older than the limit; a mutex guards the state both threads share.
 */
#include "soak/hang_watchdog.h"

#include <cstdio>
#include <cstdlib>

// thread_ is declared last, so the fields watch() reads are built before the thread starts.
HangWatchdog::HangWatchdog(std::chrono::seconds limit)
    : limit_(limit)
    , thread_([this] { watch(); })
{
}

HangWatchdog::~HangWatchdog()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HangWatchdog::progress(int step, const char* kind)
{
    std::lock_guard lock(mutex_);
    step_ = step;
    kind_ = kind;
    last_ = std::chrono::steady_clock::now();
}

void HangWatchdog::watch()
{
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
        if (std::chrono::steady_clock::now() - last_ > limit_) {
            std::fprintf(stderr, "soak: no progress for %lld s in action %d (%s): hang\n",
                         static_cast<long long>(limit_.count()), step_, kind_);
            std::abort();
        }
    }
}
