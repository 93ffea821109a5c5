// The store on a thread of its own: what the watching thread sees, cancel in
// every phase, and a cancel racing the end of the store. No GUI: this binary
// also runs under ThreadSanitizer.
#include "support/test_support.h"

#include "store/lut_store.h"
#include "store/store_runner.h"
#include "synth/event_waiter.h"

#include <QRegularExpression>
#include <QtTest>

#include <random>

using namespace std::chrono_literals;
using vexa::sim::Phase;

namespace {

constexpr int kEntries = 1024;
const QString kCancelledLine = QStringLiteral("[Store] Cancelled by operator.");

vexa::CompensationTable ramp_table()
{
    vexa::CompensationTable t(kEntries, vexa::MHz(80.0), vexa::MHz(120.0), {});
    for (int i = 0; i < kEntries; ++i)
        t.SetEntry(i, vexa::CompensationPoint(vexa::Percent(100.0 * i / kEntries), vexa::Degrees(i % 90)));
    return t;
}

// The bench's first system, leased to a store as the window and aoc lease it.
DeviceLease store_lease()
{
    return std::make_shared<DeviceOwner>(vexa::ConnectionList().Scan().at(0))->lease(QStringLiteral("store"));
}

// Everything the watching thread saw of one store.
struct Watched {
    QStringList lines;
    std::vector<DevicePhase> phases; // each phase once, in the order first seen
    StoreOutcome outcome;
    bool cancel_accepted = false;
    double seconds = 0.0; // from the start to the outcome
};

// Watches a store to its end, cancelling it once `cancel_in` is the phase seen.
Watched watch(double timeout_s, std::optional<DevicePhase> cancel_in = std::nullopt)
{
    Watched w;
    const double t0 = monotonic_seconds();
    StoreRunner runner(store_lease(), ramp_table(), timeout_s);
    DevicePhase phase = DevicePhase::Download;
    w.phases.push_back(phase);
    for (;;) {
        StoreJob::Snapshot s = runner.wait_for_news(30.0);
        w.lines << s.lines;
        if (s.progress)
            phase = s.progress->phase;
        if (w.phases.back() != phase)
            w.phases.push_back(phase);
        if (s.outcome) {
            w.outcome = *s.outcome;
            break;
        }
        if (cancel_in == phase && !w.cancel_accepted)
            w.cancel_accepted = runner.cancel();
    }
    w.seconds = monotonic_seconds() - t0;
    return w;
}

QStringList synchronous_store_lines(double timeout_s)
{
    QStringList lines;
    store_default_table(vexa::ConnectionList().Scan().at(0), ramp_table(), timeout_s,
                        [&](const QString& m) { lines << m; });
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(DevicePhase)

class TestStoreRunner : public QObject {
    Q_OBJECT

private slots:
    void init() { connect_sim_system(); }

    // The watching thread sees the protocol's lines in the order a store on
    // its own thread writes them, every phase in turn, and the index stored.
    void success_reads_like_a_store_on_the_calling_thread()
    {
        const QStringList expected = with_times_masked(synchronous_store_lines(5.0));
        connect_sim_system();

        const Watched w = watch(5.0);

        QCOMPARE(int(w.outcome.kind), int(StoreOutcome::Kind::Stored));
        QCOMPARE(w.outcome.index, 0);
        QCOMPARE(with_times_masked(w.lines), expected);
        QCOMPARE(w.phases.back(), DevicePhase::Store);
        QCOMPARE(vexa::sim::State().default_file.value_or("none"), std::string(kDefaultTableName));
    }

    void failure_ends_with_its_error_line()
    {
        vexa::sim::CorruptNextDownload(4);
        const Watched w = watch(5.0);
        const QString text = QStringLiteral("Download/verify failed before store (verify_err=4)");
        QCOMPARE(int(w.outcome.kind), int(StoreOutcome::Kind::Failed));
        QCOMPARE(w.outcome.error, text);
        QCOMPARE(w.lines.last(), QStringLiteral("[Store] Error: ") + text);
        QVERIFY(!vexa::sim::State().default_file.has_value());
    }

    // A phase whose end never comes, under the longest time-out the window
    // allows: cancel ends it at once, undoes the subscriptions, never stores.
    void cancel_ends_a_stuck_phase_data()
    {
        QTest::addColumn<DevicePhase>("phase");
        QTest::newRow("download") << DevicePhase::Download;
        QTest::newRow("verify") << DevicePhase::Verify;
    }
    void cancel_ends_a_stuck_phase()
    {
        QFETCH(DevicePhase, phase);
        vexa::sim::ScriptPhase(phase == DevicePhase::Download ? Phase::Download : Phase::Verify, {});

        const Watched w = watch(600.0, phase);

        QVERIFY(w.cancel_accepted);
        QCOMPARE(int(w.outcome.kind), int(StoreOutcome::Kind::Cancelled));
        QVERIFY2(w.seconds < 5.0, qPrintable(QString::number(w.seconds)));
        QCOMPARE(w.phases.back(), phase);
        QCOMPARE(w.lines.last(), kCancelledLine);
        QCOMPARE(w.lines.filter(QStringLiteral("Unsubscribed evt=")).size(), 4);
        QVERIFY(w.lines.filter(QStringLiteral("Calling Store(")).isEmpty());
        QVERIFY(!vexa::sim::State().default_file.has_value());
    }

    // A cancel before the first phase starts none: nothing goes on the link.
    void cancel_before_the_first_phase()
    {
        std::stop_source stop;
        stop.request_stop();
        TransferControl control(stop.get_token());
        QStringList lines;
        QVERIFY_THROWS_EXCEPTION(WaitCancelled, store_default_table(
                                                    vexa::ConnectionList().Scan().at(0), ramp_table(), 5.0,
                                                    [&](const QString& m) { lines << m; }, &control));
        QVERIFY(lines.filter(QStringLiteral("Downloading")).isEmpty());
        QCOMPARE(lines.filter(QStringLiteral("Unsubscribed evt=")).size(), 4);
        QVERIFY(!vexa::sim::State().live_table.has_value());
    }

    // Cancels at random moments of whole stores: each ends in exactly one
    // outcome, the one the cancel's answer promised, and the device's default
    // is the table exactly when the outcome is Stored.
    void cancel_racing_the_end_has_one_outcome()
    {
        const vexa::sim::LinkTiming link{std::chrono::microseconds(300), 1e6};
        vexa::sim::SetLinkTiming(link);
        // Cancels spread over the whole length of a store on this machine, under this build.
        const double store_s = watch(5.0).seconds;
        std::mt19937 rng(20261216);
        std::uniform_real_distribution<double> delay_s(0.0, 1.2 * store_s);
        int stored = 0;
        int cancelled = 0;
        for (int round = 0; round < 60; ++round) {
            connect_sim_system();
            vexa::sim::SetLinkTiming(link);
            QStringList lines;
            bool accepted = false;
            StoreJob::Snapshot s;
            {
                StoreRunner runner(store_lease(), ramp_table(), 5.0);
                std::this_thread::sleep_for(std::chrono::duration<double>(delay_s(rng)));
                accepted = runner.cancel();
                while (!s.outcome) {
                    s = runner.wait_for_news(30.0);
                    lines << s.lines;
                }
            }
            const bool is_stored = s.outcome->kind == StoreOutcome::Kind::Stored;
            QCOMPARE(int(s.outcome->kind),
                     int(accepted ? StoreOutcome::Kind::Cancelled : StoreOutcome::Kind::Stored));
            QCOMPARE(vexa::sim::State().default_file.has_value(), is_stored);
            QCOMPARE(lines.contains(kCancelledLine), !is_stored);
            QCOMPARE(lines.last().startsWith(QStringLiteral("[Store] \u2705 Stored")), is_stored);
            (is_stored ? stored : cancelled)++;
        }
        // Both ends of the race were reached.
        QVERIFY2(stored > 0 && cancelled > 0, qPrintable(QStringLiteral("%1/%2").arg(stored).arg(cancelled)));
    }

    // The store has the device from the runner's start until the runner goes: nobody else reaches
    // it meanwhile, even once the store has ended.
    void holds_the_device_for_its_whole_length()
    {
        const auto owner = std::make_shared<DeviceOwner>(vexa::ConnectionList().Scan().at(0));
        {
            StoreRunner runner(owner->lease(QStringLiteral("store")), ramp_table(), 5.0);
            QCOMPARE(owner->holder(), QStringLiteral("store"));
            StoreJob::Snapshot s;
            while (!s.outcome)
                s = runner.wait_for_news(30.0);
            QCOMPARE(int(s.outcome->kind), int(StoreOutcome::Kind::Stored));
            QVERIFY(!owner->call([] {}));
            QVERIFY_THROWS_EXCEPTION(DeviceBusy, owner->lease(QStringLiteral("calibration")));
        }
        QVERIFY(owner->holder().isEmpty());
    }

    // Destroying the runner mid-store cancels the store and waits for its thread.
    void destruction_cancels()
    {
        vexa::sim::ScriptPhase(Phase::Download, {});
        const double t0 = monotonic_seconds();
        {
            StoreRunner runner(store_lease(), ramp_table(), 600.0);
            for (std::optional<StorePhase> p; !p || !p->deadline;)
                p = runner.wait_for_news(30.0).progress;
        }
        QVERIFY(monotonic_seconds() - t0 < 5.0);
        QVERIFY(!vexa::sim::State().default_file.has_value());
    }
};

QTEST_GUILESS_MAIN(TestStoreRunner)
#include "test_store_runner.moc"
