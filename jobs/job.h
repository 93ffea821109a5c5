// A long job on a thread of its own: the thread that asked for it (a window's, a command line's,
// a script's) stays free to show what it writes, to wait for it with a time-out and to cancel it.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace jobs {

// Whether a cancel still takes effect. A job that commits (a store that has begun to store) is
// carried through from then on: a cancel and a commit are decided one against the other, so a job
// ends either cancelled or committed, never both. Any thread.
class CancelGate {
public:
    // Requests the stop (the stop callbacks run on this thread, before it returns). False when
    // the job had committed or ended first, and then nothing is requested.
    bool cancel();
    // The worker's: true when the job is now committed, false when a cancel came first.
    bool commit();
    // The job has ended: later cancels are refused.
    void end();
    bool cancellable() const;
    std::stop_token token() const { return source_.get_token(); }

private:
    enum class State { Running, Cancelled, Committed, Ended };

    mutable std::mutex mutex_; // guards state_
    State state_ = State::Running;
    std::stop_source source_;
};

// What a job's work reports through, on the job's thread.
template <typename Progress> class Worker {
public:
    // Requested by a cancel (or by the job's destruction).
    virtual std::stop_token stop_token() const = 0;
    // A console line, handed over in the order written.
    virtual void line(const QString& text) = 0;
    // The state now; a watcher sees the latest only.
    virtual void progress(Progress progress) = 0;
    // See CancelGate::commit().
    virtual bool commit() = 0;

protected:
    ~Worker() = default;
};

// What the watching thread sees of a job at one look.
template <typename Progress, typename Outcome> struct News {
    QStringList lines;                // written since the last look, oldest first
    std::optional<Progress> progress; // the latest, when it changed since the last look
    std::optional<Outcome> outcome;   // in one look only: the first after the end, with the last lines
    bool cancellable = false;         // a cancel at this moment would take effect
};

// Runs `work` on a thread of its own from construction on. The work returns how the job ended,
// its failures and its cancel included (an exception out of it ends the program, as out of any
// thread). Destroying the job cancels it and waits for its thread.
//
// The thread starts once everything it touches is whole: the job's own members, the last of them
// the thread. What the work reports through is a member of its own (an Outbox, final), not the job
// itself: a class built on a job (StoreRunner) sets its own pointer to its virtual functions in its
// constructor and back in its destructor, while the thread runs, and the work's calls must not
// read that pointer then.
template <typename Progress, typename Outcome> class Job {
public:
    using Work = std::function<Outcome(Worker<Progress>&)>;
    using Snapshot = News<Progress, Outcome>;

    // `wake` is called on the job's thread when news comes after the last look; it only hands
    // over (for example posts an event), never blocks.
    explicit Job(Work work, std::function<void()> wake = {})
        : work_(std::move(work))
        , wake_(std::move(wake))
        , thread_([this] { run(); })
    {
    }
    ~Job()
    {
        gate_.cancel();
        thread_.join();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // See CancelGate::cancel(). Any thread.
    bool cancel() { return gate_.cancel(); }

    // The news since the last look, without waiting.
    Snapshot take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return take_locked();
    }
    // The news since the last look, waiting up to `timeout_s` for some.
    Snapshot wait_for_news(double timeout_s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        news_cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [this] { return news_; });
        return take_locked();
    }
    // Waits up to `timeout_s` for the job to end; true once it has (its outcome is in the next
    // look, if no look took it yet). Between such waits a caller can look for a Ctrl+C.
    bool wait_for(double timeout_s)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return news_cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [this] { return ended_; });
    }
    bool ended() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    // The job as its work sees it.
    class Outbox final : public Worker<Progress> {
    public:
        explicit Outbox(Job& job)
            : job_(job)
        {
        }
        std::stop_token stop_token() const override { return job_.gate_.token(); }
        void line(const QString& text) override
        {
            job_.post([&] { job_.lines_ << text; });
        }
        void progress(Progress progress) override
        {
            job_.post([&] { job_.progress_ = std::move(progress); });
        }
        bool commit() override
        {
            const bool committed = job_.gate_.commit();
            job_.post([] {}); // no longer cancellable: news for a watcher that shows Cancel
            return committed;
        }

    private:
        Job& job_;
    };

    void run()
    {
        Outcome outcome = work_(outbox_);
        post([&] {
            gate_.end();
            ended_ = true;
            outcome_ = std::move(outcome);
        });
    }

    template <typename Change> void post(Change&& change)
    {
        bool due = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
            due = !news_;
            news_ = true;
        }
        news_cv_.notify_all();
        if (due && wake_)
            wake_();
    }

    Snapshot take_locked()
    {
        news_ = false;
        Snapshot news;
        news.lines = std::exchange(lines_, QStringList());
        news.progress = std::exchange(progress_, std::nullopt);
        news.outcome = std::exchange(outcome_, std::nullopt);
        news.cancellable = gate_.cancellable();
        return news;
    }

    Work work_; // kept, with whatever it holds, until the thread has ended
    std::function<void()> wake_;
    CancelGate gate_;

    mutable std::mutex mutex_; // guards everything below
    std::condition_variable news_cv_;
    bool news_ = false;
    bool ended_ = false;
    QStringList lines_;
    std::optional<Progress> progress_;
    std::optional<Outcome> outcome_;

    Outbox outbox_{*this};
    std::thread thread_; // last: started once everything above exists
};

// Blocks until `job` ends and returns its outcome; the lines of each look go to `on_lines` as they
// come. Between waits of at most `poll_s`, `cancel_wanted` (a Ctrl+C flag, say) is asked, and the
// job cancelled while it says so.
template <typename Progress, typename Outcome>
Outcome wait_to_end(Job<Progress, Outcome>& job, double poll_s,
                    const std::function<void(const QStringList& lines)>& on_lines,
                    const std::function<bool()>& cancel_wanted = {})
{
    for (;;) {
        News<Progress, Outcome> news = job.wait_for_news(poll_s);
        if (on_lines && !news.lines.isEmpty())
            on_lines(news.lines);
        if (news.outcome)
            return std::move(*news.outcome);
        if (cancel_wanted && cancel_wanted())
            job.cancel();
    }
}

} // namespace jobs
