// Hands the library's completion events, which arrive on library threads, to
// the one thread that waits for them: a locked set of watched codes and a FIFO
// queue with a timed take.
#pragma once

#include <vexalib/vexalib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <variant>
#include <vector>

#include <QString>

struct WaitedEvent {
    // One extra value of an event: the library's forms carry integers, one
    // real or an integer followed by a byte block.
    using Param = std::variant<int, double, std::vector<std::uint8_t>>;
    using Params = std::vector<Param>;

    int message = 0;
    Params params;
};

// A wait whose time ran out; what() is the operator-facing text.
class WaitTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A wait ended by EventWaiter::interrupt(), from another thread.
class WaitCancelled : public std::runtime_error {
public:
    WaitCancelled()
        : std::runtime_error("Cancelled by operator.")
    {
    }
};

// Seconds on a monotonic clock, for deadlines and phase timings.
double monotonic_seconds();

// Unbounded FIFO, safe for any number of producers; take() blocks until an
// item is there, the time-out passes or the queue is interrupted, without
// holding up producers.
template <typename T> class TimedQueue {
public:
    void put(T item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    // Ends the take() that is blocked now and every later one: they return
    // nothing, whatever is queued. Safe from any thread.
    void interrupt()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            interrupted_ = true;
        }
        ready_.notify_all();
    }

    bool interrupted() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return interrupted_;
    }

    // The head item, or nothing when `timeout_s` seconds passed with the queue
    // empty or the queue was interrupted. No time-out: waits without limit
    // (or until interrupted).
    std::optional<T> take(std::optional<double> timeout_s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto can_end = [this] { return interrupted_ || !items_.empty(); };
        if (!timeout_s) {
            ready_.wait(lock, can_end);
        } else {
            const auto deadline = std::chrono::steady_clock::now()
                                  + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(std::max(0.0, *timeout_s)));
            if (!ready_.wait_until(lock, deadline, can_end))
                return std::nullopt;
        }
        if (interrupted_)
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool interrupted_ = false;
};

class EventWaiter : public vexa::IEventHandler {
public:
    // Adds codes to the watched set. Call before the first subscription.
    void listen_for(const std::vector<int>& codes);
    std::set<int> watched() const;

    // Called by the library on its own threads. Watched events are queued
    // whole; others are dropped.
    void EventAction(void* sender, int message) override;
    void EventAction(void* sender, int message, int param) override;
    void EventAction(void* sender, int message, int param1, int param2) override;
    void EventAction(void* sender, int message, double param) override;
    void EventAction(void* sender, int message, int param, const std::vector<std::uint8_t>& data) override;

    // The oldest queued event. Throws WaitTimeout("Timed out waiting for
    // event.") when `timeout_s` passes with nothing queued, WaitCancelled once
    // interrupted; no time-out waits without limit.
    WaitedEvent wait(std::optional<double> timeout_s);

    // Ends the wait in progress, on whatever thread it runs, and every later
    // one with WaitCancelled. Safe from any thread; events queued or still
    // arriving are never taken.
    void interrupt();

private:
    void enqueue_if_watched(int message, WaitedEvent::Params params);

    mutable std::mutex _lock; // guards _watched; held across test and enqueue
    std::set<int> _watched;
    TimedQueue<WaitedEvent> _q;
};

// The protocol's own name for the terminal wait starts with an underscore;
// such a name is reserved in the global namespace, not in this one.
namespace synth {

// The first queued event whose code is in `terminal_events`, under one
// deadline `timeout_s` from now; other events are consumed and discarded.
// Throws WaitTimeout: "Timed out waiting for event." when the queue stayed
// empty to the deadline, "Timed out waiting for terminal event." when the
// deadline had passed after a discarded event (at once for timeout_s <= 0);
// WaitCancelled when the waiter was interrupted.
WaitedEvent _wait_for_terminal_event(EventWaiter& waiter, const std::set<int>& terminal_events,
                                     double timeout_s);

} // namespace synth

// Console notation of event parameters: (), (5,), (5, 7), (0.25,). A byte
// block is written as its length and the first bytes in hex, e.g.
// (3, <4 bytes: 01 0a ff 00>); blocks longer than 16 bytes end in " ...".
QString format_event_params(const WaitedEvent::Params& params);
