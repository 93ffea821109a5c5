// The store on a thread of its own.
#include "store/store_runner.h"

#include "common/error_text.h"
#include "store/lut_store.h"
#include "synth/event_waiter.h"

#include <chrono>

QString closing_line(const StoreOutcome& outcome)
{
    switch (outcome.kind) {
    case StoreOutcome::Kind::Failed:
        return QStringLiteral("[Store] Error: ") + outcome.error;
    case StoreOutcome::Kind::Cancelled:
        return QStringLiteral("[Store] ") + QString::fromUtf8(WaitCancelled().what());
    case StoreOutcome::Kind::Stored:
        break;
    }
    return {};
}

StoreRunner::StoreRunner(DeviceLease lease, vexa::CompensationTable table, double timeout_s,
                         std::function<void()> wake)
    : lease_(std::move(lease))
    , wake_(std::move(wake))
    , control_([this](DevicePhase phase, std::optional<double> deadline) { enter_phase(phase, deadline); })
    , thread_(&StoreRunner::run, this, std::move(table), timeout_s)
{
}

StoreRunner::~StoreRunner()
{
    control_.cancel();
    thread_.join();
}

bool StoreRunner::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_)
            return false;
    }
    return control_.cancel();
}

void StoreRunner::run(vexa::CompensationTable table, double timeout_s)
{
    const LogSink sink = [this](const QString& line) { add_line(line); };
    StoreOutcome outcome;
    try {
        outcome.index = store_default_table(lease_.system(), table, timeout_s, sink, &control_);
        outcome.kind = StoreOutcome::Kind::Stored;
    } catch (const WaitCancelled&) {
        outcome.kind = StoreOutcome::Kind::Cancelled;
    } catch (const std::exception& e) {
        outcome.kind = StoreOutcome::Kind::Failed;
        outcome.error = error_text(e);
    }
    if (const QString line = closing_line(outcome); !line.isEmpty())
        add_line(line);
    finish(std::move(outcome));
}

bool StoreRunner::mark_news()
{
    const bool due = !news_;
    news_ = true;
    return due;
}

void StoreRunner::wake_if(bool due)
{
    news_cv_.notify_all();
    if (due && wake_)
        wake_();
}

void StoreRunner::add_line(const QString& line)
{
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.lines << line;
        due = mark_news();
    }
    wake_if(due);
}

void StoreRunner::enter_phase(DevicePhase phase, std::optional<double> deadline)
{
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.phase = phase;
        pending_.deadline = deadline;
        pending_.cancellable = phase != DevicePhase::Store;
        due = mark_news();
    }
    wake_if(due);
}

void StoreRunner::finish(StoreOutcome outcome)
{
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        pending_.cancellable = false;
        pending_.outcome = std::move(outcome);
        due = mark_news();
    }
    wake_if(due);
}

StoreStatus StoreRunner::take_locked()
{
    news_ = false;
    StoreStatus status = pending_;
    pending_.lines = QStringList();
    return status;
}

StoreStatus StoreRunner::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return take_locked();
}

StoreStatus StoreRunner::wait_for_news(double timeout_s)
{
    std::unique_lock<std::mutex> lock(mutex_);
    news_cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [this] { return news_; });
    return take_locked();
}
