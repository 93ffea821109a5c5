// A job as a window sees it: its news as signals on the window's thread.
#pragma once

#include "jobs/job.h"

#include <QObject>

namespace jobs {

// The signals of a SignalledJob (a class template cannot declare signals itself).
class JobSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // One console line, in the order the job wrote them.
    void line(const QString& text);
    // progress() changed, after the lines written before the change.
    void progressed();
    // outcome() is in, after the job's last line; once.
    void ended();
};

// Runs `work` as a Job from construction on, and looks at it on this object's thread each time
// the job has news. Destroying it cancels the job and waits for its thread; a look still posted
// is then dropped with the object.
template <typename Progress, typename Outcome> class SignalledJob : public JobSignals {
public:
    explicit SignalledJob(typename Job<Progress, Outcome>::Work work, QObject* parent = nullptr)
        : JobSignals(parent)
        , job_(std::move(work), [this] {
            QMetaObject::invokeMethod(
                this, [this] { look(); }, Qt::QueuedConnection);
        })
    {
    }

    // See CancelGate::cancel(). Any thread.
    bool cancel() { return job_.cancel(); }
    bool running() const { return !outcome_; }
    // The latest progress signalled, none before the first.
    const std::optional<Progress>& progress() const { return progress_; }
    // How the job ended, once ended() was signalled.
    const std::optional<Outcome>& outcome() const { return outcome_; }

private:
    void look()
    {
        News<Progress, Outcome> news = job_.take();
        for (const QString& text : std::as_const(news.lines))
            emit line(text);
        if (news.progress) {
            progress_ = std::move(news.progress);
            emit progressed();
        }
        if (news.outcome) {
            outcome_ = std::move(news.outcome);
            emit ended();
        }
    }

    std::optional<Progress> progress_;
    std::optional<Outcome> outcome_;
    Job<Progress, Outcome> job_; // last: its wake reaches the members above
};

} // namespace jobs
