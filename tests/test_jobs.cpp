// The one shape of a long job: cancel against commit, the stop token and its callbacks, the outbox
// (lines in order, the latest progress, one outcome), the blocking wait and the signals a window
// gets. No device and no GUI: this binary also runs under ThreadSanitizer.
#include "jobs/signalled_job.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <semaphore>

namespace {

// Generous: only tells an ending wait from a hang on a loaded machine.
constexpr double kHangS = 30.0;

enum class End { Done, Cancelled, Refused };

struct Outcome {
    End end = End::Done;
    int steps = 0;
};

using TestJob = jobs::Job<int, Outcome>;
using Worker = jobs::Worker<int>;

// Blocks the worker until the test lets it go on, or until the job is cancelled.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // True when opened, false when stopped first.
    bool pass(std::stop_token stop)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait(lock, stop, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool open_ = false;
};

// Runs a job to its end, collecting every look.
struct Seen {
    QStringList lines;
    std::vector<int> progress;
    int outcomes = 0;
    Outcome outcome;
};

Seen watch_to_end(TestJob& job)
{
    Seen seen;
    for (int looks = 0; seen.outcomes == 0 && looks < 100000; ++looks) {
        TestJob::Snapshot news = job.wait_for_news(kHangS);
        seen.lines << news.lines;
        if (news.progress)
            seen.progress.push_back(*news.progress);
        if (news.outcome) {
            ++seen.outcomes;
            seen.outcome = *news.outcome;
        }
    }
    return seen;
}

} // namespace

class TestJobs : public QObject {
    Q_OBJECT

private slots:
    // Cancel and commit are decided one against the other: whichever comes first wins, and the
    // loser is told so. A cancel after the end is refused too.
    void cancel_against_commit_data()
    {
        QTest::addColumn<bool>("cancel_first");
        QTest::newRow("cancel before the commit") << true;
        QTest::newRow("commit before the cancel") << false;
    }
    void cancel_against_commit()
    {
        QFETCH(bool, cancel_first);
        Gate gate;
        std::binary_semaphore committed{0};
        TestJob job([&](Worker& w) {
            gate.pass({}); // not stoppable: the worker reaches its commit whatever happened
            const bool ok = w.commit();
            committed.release();
            return Outcome{ok ? End::Done : End::Cancelled, 0};
        });
        bool accepted = false;
        if (cancel_first) {
            accepted = job.cancel();
            gate.open();
        } else {
            gate.open();
            committed.acquire();
            accepted = job.cancel();
        }
        const Seen seen = watch_to_end(job);
        QCOMPARE(accepted, cancel_first);
        QCOMPARE(seen.outcome.end, cancel_first ? End::Cancelled : End::Done);
        QVERIFY(!job.cancel());
        QVERIFY(!job.take().cancellable);
    }

    // A cancel before the work looks at its token: the work sees the stop at once and a stop
    // callback it registers then runs at once, on its own thread.
    void cancel_before_the_work_starts()
    {
        Gate gate;
        std::thread::id callback_thread;
        std::thread::id worker_thread;
        TestJob job([&](Worker& w) {
            gate.pass({});
            worker_thread = std::this_thread::get_id();
            const std::stop_callback on_stop(w.stop_token(),
                                             [&] { callback_thread = std::this_thread::get_id(); });
            return Outcome{w.stop_token().stop_requested() ? End::Cancelled : End::Done, 0};
        });
        QVERIFY(job.cancel());
        gate.open();
        const Seen seen = watch_to_end(job);
        QCOMPARE(seen.outcome.end, End::Cancelled);
        QCOMPARE(callback_thread, worker_thread);
    }

    // A cancel while the work waits: the callback the work registered runs on the cancelling
    // thread before cancel() returns and ends the wait; once the job committed, a cancel runs no
    // callback at all.
    void stop_callback_fires_on_cancel_data()
    {
        QTest::addColumn<bool>("commit_first");
        QTest::newRow("running") << false;
        QTest::newRow("committed") << true;
    }
    void stop_callback_fires_on_cancel()
    {
        QFETCH(bool, commit_first);
        std::atomic<int> fired{0};
        std::atomic<bool> fired_on_caller{false};
        const std::thread::id caller = std::this_thread::get_id();
        Gate gate;
        std::binary_semaphore waiting{0};
        TestJob job([&](Worker& w) {
            if (commit_first)
                w.commit();
            const std::stop_callback on_stop(w.stop_token(), [&] {
                fired_on_caller = std::this_thread::get_id() == caller;
                ++fired;
                gate.open();
            });
            waiting.release();
            gate.pass({}); // only the callback (or the test, below) opens it
            return Outcome{fired ? End::Cancelled : End::Done, 0};
        });
        waiting.acquire();
        QCOMPARE(job.cancel(), !commit_first);
        QCOMPARE(fired.load(), commit_first ? 0 : 1);
        QCOMPARE(fired_on_caller.load(), !commit_first);
        gate.open();
        QCOMPARE(watch_to_end(job).outcome.end, commit_first ? End::Done : End::Cancelled);
    }

    // Lines arrive in the order written, however the looks fall between them; the progress seen
    // only ever moves on and ends at the last reported; the outcome comes in exactly one look, the
    // one with the last line, and never again.
    void outbox_keeps_order_and_hands_the_outcome_once()
    {
        constexpr int kLines = 5000;
        TestJob job([](Worker& w) {
            for (int i = 0; i < kLines; ++i) {
                w.line(QString::number(i));
                w.progress(i);
            }
            w.line(QStringLiteral("last"));
            return Outcome{End::Done, kLines};
        });
        const Seen seen = watch_to_end(job);
        QCOMPARE(seen.lines.size(), kLines + 1);
        for (int i = 0; i < kLines; ++i)
            QCOMPARE(seen.lines[i], QString::number(i));
        QCOMPARE(seen.lines.last(), QStringLiteral("last"));
        QVERIFY(std::is_sorted(seen.progress.begin(), seen.progress.end()));
        QCOMPARE(seen.progress.back(), kLines - 1);
        QCOMPARE(seen.outcomes, 1);
        QCOMPARE(seen.outcome.steps, kLines);

        QVERIFY(job.ended());
        QVERIFY(job.wait_for(0.0));
        const TestJob::Snapshot after = job.take();
        QVERIFY(!after.outcome);
        QVERIFY(after.lines.isEmpty());
        QVERIFY(!after.progress);
    }

    // wait_for() says whether the job ended within the time given: false while it runs, so that a
    // caller can look for a Ctrl+C between waits, true once it has; wait_for_news() returns
    // empty-handed after its time-out.
    void blocking_wait_times_out_while_running()
    {
        Gate gate;
        TestJob job([&](Worker& w) {
            gate.pass(w.stop_token());
            return Outcome{};
        });
        QVERIFY(!job.wait_for(0.05));
        const TestJob::Snapshot quiet = job.wait_for_news(0.05);
        QVERIFY(quiet.lines.isEmpty());
        QVERIFY(!quiet.outcome);
        QVERIFY(quiet.cancellable);
        QVERIFY(!job.ended());
        gate.open();
        QVERIFY(job.wait_for(kHangS));
        QVERIFY(job.take().outcome);
    }

    // The command line's wait: lines handed on as they come, the cancel asked for between waits
    // (a Ctrl+C) cancels the job, and the outcome is returned.
    void wait_to_end_cancels_when_asked()
    {
        TestJob job([](Worker& w) {
            w.line(QStringLiteral("waiting"));
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, w.stop_token(), [] { return false; });
            w.line(QStringLiteral("stopped"));
            return Outcome{End::Cancelled, 0};
        });
        QStringList lines;
        int asked = 0;
        const Outcome outcome = jobs::wait_to_end(
            job, 0.01, [&](const QStringList& more) { lines << more; }, [&] { return ++asked >= 3; });
        QCOMPARE(outcome.end, End::Cancelled);
        QCOMPARE(lines, (QStringList{QStringLiteral("waiting"), QStringLiteral("stopped")}));
        QVERIFY(asked >= 3);
    }

    // Destroying a job whose work waits for its stop ends the work and waits for its thread; what
    // the work holds goes with the job, after the thread.
    void destruction_cancels_and_joins()
    {
        auto held = std::make_shared<int>(1);
        std::weak_ptr<int> watch = held;
        std::atomic<bool> ended_by_stop{false};
        {
            TestJob job([held = std::move(held), &ended_by_stop](Worker& w) {
                Gate never;
                ended_by_stop = !never.pass(w.stop_token());
                return Outcome{};
            });
            QVERIFY(!watch.expired());
        }
        QVERIFY(ended_by_stop);
        QVERIFY(watch.expired());
    }

    // A window's view: lines, then the progress, then the end, each as a signal on the window's
    // thread, the end exactly once, and a cancel while it runs reaches the work's token.
    void signals_on_the_owners_thread()
    {
        std::binary_semaphore go{0};
        jobs::SignalledJob<int, Outcome> job([&](Worker& w) {
            w.line(QStringLiteral("one"));
            w.progress(7);
            w.line(QStringLiteral("two"));
            go.acquire();
            Gate never;
            const bool cancelled = !never.pass(w.stop_token());
            w.line(QStringLiteral("three"));
            return Outcome{cancelled ? End::Cancelled : End::Done, 3};
        });
        QStringList order;
        std::vector<bool> on_owner;
        const auto note = [&](const QString& what) {
            order << what;
            on_owner.push_back(QThread::currentThread() == thread());
        };
        connect(&job, &jobs::JobSignals::line, this, note);
        connect(&job, &jobs::JobSignals::progressed, this,
                [&] { note(QStringLiteral("progress %1").arg(job.progress().value_or(-1))); });
        QSignalSpy ended(&job, &jobs::JobSignals::ended);
        QVERIFY(job.running());
        go.release();
        QTRY_VERIFY_WITH_TIMEOUT(order.contains(QStringLiteral("two")), int(kHangS * 1000));
        QVERIFY(job.cancel());
        QVERIFY(ended.wait(int(kHangS * 1000)));
        QTest::qWait(20); // a second end would be signalled by now
        QCOMPARE(ended.size(), 1);
        QVERIFY(!job.running());
        QCOMPARE(job.outcome()->end, End::Cancelled);
        QCOMPARE(order.first(), QStringLiteral("one"));
        QCOMPARE(order.last(), QStringLiteral("three"));
        QVERIFY(order.indexOf(QStringLiteral("two")) < order.indexOf(QStringLiteral("three")));
        QVERIFY(order.contains(QStringLiteral("progress 7")));
        QVERIFY(std::all_of(on_owner.begin(), on_owner.end(), [](bool b) { return b; }));
    }
};

QTEST_GUILESS_MAIN(TestJobs)
#include "test_jobs.moc"
