// The event waiter and the terminal wait: what is queued, in what order, and
// how each kind of time-out reads. No GUI: this binary also runs under
// ThreadSanitizer. Every thread a test starts is a std::jthread, joined on
// every way out of the test, so a failed check is reported, not a terminate.
#include "synth/event_waiter.h"

#include <QtTest>

#include <atomic>
#include <map>
#include <thread>

namespace {

// Feeds events into an EventWaiter through its EventAction overloads and checks what wait and
// synth::_wait_for_terminal_event hand back or throw. A message is queued only once listen_for has
// named it, so the tests that expect an event register the messages first, deliver next and take
// last. The helpers turn the results into comparable values: drain empties the queue into a list
// of messages, and timeout_text turns the exception that ended a wait into text. The last tests
// add other threads, for late arrival, interruption and concurrent delivery.
constexpr int kFinished = vexa::CompensationEvents_DOWNLOAD_FINISHED;
constexpr int kError = vexa::CompensationEvents_DOWNLOAD_ERROR;
constexpr int kVerified = vexa::CompensationEvents_VERIFY_SUCCESS;
constexpr int kVerifyFail = vexa::CompensationEvents_VERIFY_FAIL;
// Never passed to listen_for here, so it stands for an event nobody watches; it must stay
// different from the four messages above.
constexpr int kForeign = 99;

// The two texts tell which wait gave up: this one comes from wait finding the queue empty, the
// next from the terminal wait reaching its own deadline.
const QString kEventTimeout = QStringLiteral("Timed out waiting for event.");
const QString kTerminalTimeout = QStringLiteral("Timed out waiting for terminal event.");

enum class Form { Plain, Int, IntInt, Real, IntBytes };

// Picks the EventAction overload by form, with fixed values that the expected strings repeat, such
// as 5 and 7 for IntInt. Only IntBytes uses the bytes argument; left out, it delivers an empty
// block.
void deliver(EventWaiter& w, Form form, int message, const std::vector<std::uint8_t>& bytes = {})
{
    switch (form) {
    case Form::Plain:
        w.EventAction(nullptr, message);
        break;
    case Form::Int:
        w.EventAction(nullptr, message, 5);
        break;
    case Form::IntInt:
        w.EventAction(nullptr, message, 5, 7);
        break;
    case Form::Real:
        w.EventAction(nullptr, message, 0.25);
        break;
    case Form::IntBytes:
        w.EventAction(nullptr, message, 3, bytes);
        break;
    }
}

// Messages still queued, oldest first.
QList<int> drain(EventWaiter& w)
{
    QList<int> out;
    for (;;) {
        try {
            // A zero time-out still takes an event that is already queued and throws only when
            // there is none, which is what ends this loop. The events are consumed, so a second
            // drain would come back empty.
            out << w.wait(0.0).message;
        } catch (const WaitTimeout&) {
            return out;
        }
    }
}

// How a wait ended: the text of its time-out or cancel.
QString timeout_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const WaitTimeout& e) {
        return QString::fromUtf8(e.what());
    } catch (const WaitCancelled& e) {
        // The prefix keeps a cancel from passing for a time-out, whatever its message says.
        return QStringLiteral("cancelled: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no time-out)");
}

} // namespace

// Lets Form travel as a test data column through addColumn and QFETCH. The macro belongs at global
// scope, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Form)

class TestEventWaiter : public QObject {
    Q_OBJECT

private slots:
    void every_form_is_queued_with_its_values_data()
    {
        QTest::addColumn<Form>("form");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("params");
        QTest::newRow("message alone") << Form::Plain << QByteArray() << "()";
        QTest::newRow("one integer") << Form::Int << QByteArray() << "(5,)";
        QTest::newRow("two integers") << Form::IntInt << QByteArray() << "(5, 7)";
        QTest::newRow("one real") << Form::Real << QByteArray() << "(0.25,)";
        // The block ends in a zero byte and holds 0xff, so it shows that the length is kept past a
        // zero and that bytes print as unsigned hex pairs.
        QTest::newRow("integer and bytes")
            << Form::IntBytes << QByteArray::fromHex("010aff00") << "(3, <4 bytes: 01 0a ff 00>)";
        QTest::newRow("integer and empty block") << Form::IntBytes << QByteArray() << "(3, <0 bytes>)";
        // The preview shows 16 bytes and then an ellipsis, while the count still gives the full
        // 20.
        QTest::newRow("block beyond the preview")
            << Form::IntBytes << QByteArray(20, '\x11')
            << "(3, <20 bytes: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 ...>)";
    }
    void every_form_is_queued_with_its_values()
    {
        QFETCH(Form, form);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, params);
        EventWaiter w;
        w.listen_for({kFinished});
        deliver(w, form, kFinished, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        const WaitedEvent e = w.wait(1.0);
        QCOMPARE(e.message, kFinished);
        QCOMPARE(format_event_params(e.params), params);
    }

    void whole_reals_keep_their_point()
    {
        QCOMPARE(format_event_params({2.0}), QStringLiteral("(2.0,)"));
        QCOMPARE(format_event_params({1, 2.5}), QStringLiteral("(1, 2.5)"));
    }

    void unwatched_events_are_dropped_in_every_form()
    {
        EventWaiter w;
        w.listen_for({kFinished, kError});
        // Each form goes through its own overload, so each has to do the filtering itself. The
        // watched kError sent last must then be the only message in the queue.
        for (Form f : {Form::Plain, Form::Int, Form::IntInt, Form::Real, Form::IntBytes})
            deliver(w, f, kForeign);
        deliver(w, Form::Int, kError);
        QCOMPARE(drain(w), QList<int>{kError});
    }

    void listen_for_adds_to_the_watched_set()
    {
        EventWaiter w;
        QVERIFY(w.watched().empty());
        w.listen_for({kVerifyFail, kFinished});
        // kFinished is named in both calls and must appear once; kVerifyFail from the first call
        // must survive the second.
        w.listen_for({kFinished, kVerified});
        QCOMPARE(w.watched(), (std::set<int>{kFinished, kVerified, kVerifyFail}));
    }

    void wait_takes_in_arrival_order_then_times_out()
    {
        EventWaiter w;
        w.listen_for({kFinished, kError, kVerified});
        // Delivered in a different order from the one given to listen_for, so the waits can only
        // match by order of arrival.
        deliver(w, Form::Plain, kVerified);
        deliver(w, Form::Plain, kFinished);
        deliver(w, Form::Plain, kError);
        QCOMPARE(w.wait(1.0).message, kVerified);
        QCOMPARE(w.wait(1.0).message, kFinished);
        QCOMPARE(w.wait(1.0).message, kError);
        QCOMPARE(timeout_text([&] { w.wait(0.02); }), kEventTimeout);
    }

    void wait_without_time_out_blocks_until_an_event()
    {
        EventWaiter w;
        w.listen_for({kFinished});
        // Declared after the waiter, so it is joined before the waiter is destroyed. The 20 ms
        // delay gives the wait below time to start on an empty queue.
        const std::jthread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            deliver(w, Form::Int, kFinished);
        });
        const WaitedEvent e = w.wait(std::nullopt);
        QCOMPARE(e.message, kFinished);
    }

    void terminal_wait_data()
    {
        QTest::addColumn<QList<int>>("queued");
        QTest::addColumn<double>("timeout_s");
        QTest::addColumn<QString>("outcome"); // "event=N" or the time-out text
        QTest::addColumn<QList<int>>("left");
        const QList<int> none;
        // kError reads as 41 and kFinished as 40. The first terminal event ends the wait and the
        // one behind it stays queued.
        QTest::newRow("first terminal event")
            << QList<int>{kError, kFinished} << 1.0 << "event=41" << QList<int>{kFinished};
        QTest::newRow("non-terminal consumed, not put back")
            << QList<int>{kVerified, kFinished} << 1.0 << "event=40" << none;
        QTest::newRow("empty queue") << none << 0.05 << kEventTimeout << none;
        // kVerified is taken and dropped, then the rest of the 0.05 s passes on an empty queue, so
        // the text is that of the plain wait.
        QTest::newRow("discarded, then empty to the deadline")
            << QList<int>{kVerified} << 0.05 << kEventTimeout << none;
        // Unlike wait(0.0), which would take the queued event, the terminal wait checks its
        // deadline before taking anything, so the event is still there for drain.
        QTest::newRow("zero time-out takes nothing")
            << QList<int>{kFinished} << 0.0 << kTerminalTimeout << QList<int>{kFinished};
        QTest::newRow("negative time-out takes nothing")
            << QList<int>{kFinished} << -1.0 << kTerminalTimeout << QList<int>{kFinished};
    }
    void terminal_wait()
    {
        QFETCH(QList<int>, queued);
        QFETCH(double, timeout_s);
        QFETCH(QString, outcome);
        QFETCH(QList<int>, left);
        EventWaiter w;
        // All four are watched but only kFinished and kError are terminal in the call below, so a
        // queued kVerified reaches the terminal wait and has to be discarded there.
        w.listen_for({kFinished, kError, kVerified, kVerifyFail});
        for (int m : queued)
            deliver(w, Form::Plain, m);
        QString got;
        try {
            got = QStringLiteral("event=%1")
                      .arg(synth::_wait_for_terminal_event(w, {kFinished, kError}, timeout_s).message);
        } catch (const WaitTimeout& e) {
            got = QString::fromUtf8(e.what());
        }
        QCOMPARE(got, outcome);
        QCOMPARE(drain(w), left);
    }

    // An interrupt from another thread ends a wait without limit at once; it
    // wins over events queued before or after it and ends every later wait.
    void interrupt_ends_this_and_every_later_wait()
    {
        const QString cancelled = QStringLiteral("cancelled: Cancelled by operator.");
        EventWaiter w;
        w.listen_for({kFinished});
        {
            // The inner block joins this thread before the later checks, so interrupt has returned
            // by the time the next event is delivered.
            std::jthread canceller([&w] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                w.interrupt();
            });
            QCOMPARE(timeout_text([&] { w.wait(std::nullopt); }), cancelled);
        }
        deliver(w, Form::Int, kFinished);
        QCOMPARE(timeout_text([&] { w.wait(1.0); }), cancelled);
        QCOMPARE(timeout_text([&] { synth::_wait_for_terminal_event(w, {kFinished}, 1.0); }), cancelled);
    }

    // Far more discarded events than can be taken before the deadline: the
    // wait must end at the deadline, not once the queue has run dry.
    void discarded_events_do_not_extend_the_deadline()
    {
        EventWaiter w;
        w.listen_for({kVerified});
        // The backlog must outlast the 10 ms limit. If it ran dry first, the wait would end with
        // the empty-queue text instead of the terminal one expected below.
        for (int i = 0; i < 1'000'000; ++i)
            w.EventAction(nullptr, kVerified);
        QCOMPARE(timeout_text([&] {
                     synth::_wait_for_terminal_event(w, {kFinished, kError}, 0.010);
                 }),
                 kTerminalTimeout);
    }

    // Several library threads deliver watched and foreign events in every
    // form while this thread takes them: each watched event arrives once, in
    // its thread's order, and nothing else arrives.
    void events_from_several_threads()
    {
        constexpr int kThreads = 4;
        constexpr int kPerThread = 5000;
        EventWaiter w;
        w.listen_for({kFinished, kVerified});

        // Holds the producers back until all are created, so that their deliveries overlap.
        // Nothing between their creation and the store may leave the test: the join would wait for
        // threads still spinning on this flag.
        std::atomic<bool> go{false};
        // Joined on every way out, a failed check or a time-out among them.
        std::vector<std::jthread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&w, &go, t] {
                while (!go.load())
                    std::this_thread::yield();
                for (int seq = 0; seq < kPerThread; ++seq) {
                    // Even numbers travel as (thread, seq) and odd ones as (seq, block holding the
                    // thread), so one sequence crosses two overloads. Thread 2 sends 4 as (2, 4)
                    // and 5 as (5, <02>).
                    if (seq % 2 == 0)
                        w.EventAction(nullptr, kFinished, t, seq);
                    else
                        w.EventAction(nullptr, kVerified, seq, std::vector<std::uint8_t>{std::uint8_t(t)});
                    w.EventAction(nullptr, kForeign, t, seq);
                    w.EventAction(nullptr, kForeign, 0.5);
                    w.EventAction(nullptr, kForeign);
                    (void)w.watched();
                }
            });
        }
        go = true;

        std::map<int, int> next_seq;
        int received = 0;
        bool in_order = true;
        while (received < kThreads * kPerThread) {
            // The loop expects 4 × 5000 = 20000 events; if one is lost, this limit ends the wait
            // with a time-out instead of blocking forever.
            const WaitedEvent e = w.wait(10.0);
            int t = 0;
            int seq = 0;
            if (e.message == kFinished) {
                t = std::get<int>(e.params.at(0));
                seq = std::get<int>(e.params.at(1));
            } else {
                QCOMPARE(e.message, kVerified);
                seq = std::get<int>(e.params.at(0));
                t = std::get<std::vector<std::uint8_t>>(e.params.at(1)).at(0);
            }
            // A missing map entry starts at 0, the first number of each thread. A gap, a repeat or
            // a swap makes the flag false, and it stays false.
            in_order = in_order && next_seq[t] == seq;
            next_seq[t] = seq + 1;
            ++received;
        }
        for (auto& p : producers)
            p.join();

        QVERIFY(in_order);
        for (int t = 0; t < kThreads; ++t)
            QCOMPARE(next_seq[t], kPerThread);
        // With 20000 events taken and the producers joined, anything left would be a duplicate or
        // a foreign event that got through.
        QVERIFY(drain(w).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEventWaiter)
#include "test_event_waiter.moc"
