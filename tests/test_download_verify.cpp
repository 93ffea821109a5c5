// The download and verify protocol against the simulated synthesiser's
// scripted events and faults: result, console lines and what the device
// holds afterwards. No GUI: this binary also runs under ThreadSanitizer.
#include "support/table_checks.h"
#include "support/test_support.h"

#include "common/format.h"
#include "synth/download_verify.h"
#include "synth/event_waiter.h"

#include <QRegularExpression>
#include <QtTest>
#include <cmath>

using namespace std::chrono_literals;
using vexa::sim::Call;
using vexa::sim::Fault;
using vexa::sim::Phase;
using vexa::sim::ScriptedEvent;

namespace {

constexpr int kFinished = vexa::CompensationEvents_DOWNLOAD_FINISHED;
constexpr int kError = vexa::CompensationEvents_DOWNLOAD_ERROR;
constexpr int kVerified = vexa::CompensationEvents_VERIFY_SUCCESS;
constexpr int kVerifyFail = vexa::CompensationEvents_VERIFY_FAIL;
// A code outside the four the protocol subscribes to, so an event carrying it must neither end a
// wait nor leave a console line.
constexpr int kForeign = 99;
// Besides the table size, this is the parameter a natural end event carries, which is why the
// expected lines show "(1024,)".
constexpr int kEntries = 1024;

// One scenario per value. apply() turns it into simulator scripts and faults, and protocol_data()
// pairs it with the outcome that must follow.
enum class Setup {
    Natural,
    StartDownloadFalse,
    StartDownloadThrows,
    DownloadError,
    EarlyEvents,
    VerifyEventDuringDownload,
    VerifyNeedsItsOwnEvent,
    NoEvents,
    ForeignEvent,
    OneSubscriptionFails,
    NoSubscription,
    StartVerifyFalse,
    VerifyFails,
    VerifyFailsNoCode,
    ConstructFails,
    SlowPhases,
};

// Has to run before run(), since it arms what the coming download and verify will meet. Phases it
// does not script keep the simulator's own behaviour.
void apply(Setup s)
{
    switch (s) {
    case Setup::Natural:
        break;
    case Setup::StartDownloadFalse:
        vexa::sim::InjectFault(Call::StartDownload, returning(Fault::Kind::ReturnFalse));
        break;
    case Setup::StartDownloadThrows:
        vexa::sim::InjectFault(Call::StartDownload, throwing("link down"));
        break;
    case Setup::DownloadError:
        vexa::sim::FailNextDownload();
        break;
    case Setup::EarlyEvents:
        // The parameters differ from the natural 1024 on purpose: "(7,)" and "()" in the expected
        // lines prove that these scripted events ended the waits.
        vexa::sim::ScriptPhase(Phase::Download, {ScriptedEvent{0ms, kFinished, {7}, true}});
        vexa::sim::ScriptPhase(Phase::Verify, {ScriptedEvent{0ms, kVerified, {}, true}});
        break;
    case Setup::VerifyEventDuringDownload:
        // The verify code arrives 30 ms ahead of the real end of the download. A download wait
        // that accepted any subscribed code would stop on it and log the wrong event.
        vexa::sim::ScriptPhase(Phase::Download, {ScriptedEvent{0ms, kVerified, {1}, true},
                                                 ScriptedEvent{30ms, kFinished, {kEntries}}});
        break;
    case Setup::VerifyNeedsItsOwnEvent:
        vexa::sim::ScriptPhase(Phase::Download, {ScriptedEvent{0ms, kVerified, {1}, true},
                                                 ScriptedEvent{0ms, kFinished, {kEntries}, true}});
        // With no event in the verify phase, the one kVerified is the early one from the download.
        // If it were kept for later, the verify wait would succeed instead of timing out.
        vexa::sim::ScriptPhase(Phase::Verify, {});
        break;
    case Setup::NoEvents:
        vexa::sim::ScriptPhase(Phase::Download, {});
        break;
    case Setup::ForeignEvent:
        vexa::sim::ScriptPhase(Phase::Download, {ScriptedEvent{0ms, kForeign, {5}, true},
                                                 ScriptedEvent{20ms, kFinished, {kEntries}}});
        break;
    case Setup::OneSubscriptionFails:
        // The last argument limits the fault to one event code; the other three subscriptions go
        // through.
        vexa::sim::InjectFault(Call::Subscribe, throwing("bus busy", -1, kVerifyFail));
        break;
    case Setup::NoSubscription:
        vexa::sim::InjectFault(Call::Subscribe, throwing("bus busy"));
        break;
    case Setup::StartVerifyFalse:
        vexa::sim::InjectFault(Call::StartVerify, returning(Fault::Kind::ReturnFalse));
        break;
    case Setup::VerifyFails:
        // The 5 comes back twice: as the parameter of the verify-fail event and as the result of
        // GetVerifyError().
        vexa::sim::CorruptNextDownload(5);
        break;
    case Setup::VerifyFailsNoCode:
        vexa::sim::CorruptNextDownload(5);
        vexa::sim::InjectFault(Call::GetVerifyError, throwing("status lost"));
        break;
    case Setup::ConstructFails:
        vexa::sim::InjectFault(Call::DownloadConstruct, throwing("no session"));
        break;
    case Setup::SlowPhases:
        // Two phases of 250 ms against a time-out of 0.4 s: each fits alone, but their sum of 0.5
        // s does not, so a time-out shared by both waits would fail the row.
        vexa::sim::ScriptPhase(Phase::Download, {ScriptedEvent{250ms, kFinished, {kEntries}}});
        vexa::sim::ScriptPhase(Phase::Verify, {ScriptedEvent{250ms, kVerified, {kEntries}}});
        break;
    }
}

// Amplitude rises by 100/1024 percent per entry, so no two entries are alike and a shifted or
// swapped entry shows up in a comparison. Entry 512 has 50 percent; the last, 1023, stays just
// under 100. Phase runs from -180 to 179 and starts over at entry 360, inside the range -180 to
// 180.
vexa::CompensationTable ramp_table()
{
    vexa::CompensationTable t(kEntries, vexa::MHz(80.0), vexa::MHz(120.0), {});
    for (int i = 0; i < kEntries; ++i)
        t.SetEntry(
            i, vexa::CompensationPoint(vexa::Percent(100.0 * i / kEntries), vexa::Degrees(i % 360 - 180)));
    return t;
}

// The prefix expected on the protocol's console lines, also when a channel is selected.
QString line(const QString& s)
{
    return QStringLiteral("[CTDL:GLOBAL] ") + s;
}

// Expected lines of the subscription step. The heading names four events even when some
// subscriptions fail; then comes one line per code, in the loop's order, with the reason for those
// listed in failed.
QStringList subscribing(const QList<int>& failed = {}, const QString& why = {})
{
    QStringList out{line(QStringLiteral("Subscribing to 4 events: [40, 41, 42, 43]"))};
    for (int code : {kFinished, kError, kVerified, kVerifyFail})
        out << line(failed.contains(code) ? QStringLiteral("Subscribe FAILED evt=%1: %2").arg(code).arg(why)
                                          : QStringLiteral("Subscribed evt=%1").arg(code));
    return out;
}

// The codes are undone in the order they were subscribed, not in reverse. Pass just the codes
// whose subscription succeeded: a failed one leaves no line here.
QStringList unsubscribed(const QList<int>& codes = {kFinished, kError, kVerified, kVerifyFail})
{
    QStringList out;
    for (int code : codes)
        out << line(QStringLiteral("Unsubscribed evt=%1").arg(code));
    return out;
}

// Expected lines around a Start call: one before it and one with its return value. A call that
// throws never gets to the second, so that row spells out the first line by hand.
QStringList started(const char* what, bool ok)
{
    // QByteArray makes this a comparison of the text; two plain char pointers would compare
    // addresses.
    const bool download = QByteArray(what) == "Download";
    return {line(download ? QStringLiteral("Downloading Compensation Table ...")
                          : QStringLiteral("Verifying Compensation Table ...")),
            line(QStringLiteral("Start%1() -> %2").arg(QLatin1String(what), notation::boolean(ok)))};
}

// Expected lines once a wait has ended on an event, whether success or failure. params is the
// finished text, "(5,)" for one value and "()" for none. The time is given in the masked form,
// because the measured one differs from run to run.
QStringList ended(const char* what, int event, const QString& params)
{
    return {line(QStringLiteral("%1 terminal event=%2, params=%3")
                     .arg(QLatin1String(what))
                     .arg(event)
                     .arg(params)),
            line(QStringLiteral("%1 time: #.### s").arg(QLatin1String(what)))};
}

// What one call left behind. If it threw, result stays empty and error holds the exception's text;
// lines keeps what was logged up to then, including the unsubscriptions made on the way out.
struct Outcome {
    std::optional<DownloadVerifyResult> result;
    QString error;
    QStringList lines;
};

Outcome run(double timeout_s, bool with_logger, std::optional<vexa::RFChannel> channel = std::nullopt)
{
    Outcome o;
    // Outside the try block, so an exception from the scan fails the test instead of being
    // recorded as an outcome of the protocol.
    const vexa::VexaSystem system = vexa::ConnectionList().Scan().at(0);
    // Appends without a lock, so the protocol must not call the logger from two threads at once.
    const LogSink sink = [&o](const QString& m) { o.lines << m; };
    try {
        o.result = download_and_verify_compensation(system, ramp_table(), timeout_s,
                                                    with_logger ? sink : LogSink{}, channel);
    } catch (const std::exception& e) {
        o.error = QString::fromUtf8(e.what());
    }
    return o;
}

} // namespace

// Lets Setup be a column of the test data. The macro has to stand at global scope, after the enum
// is complete.
Q_DECLARE_METATYPE(Setup)

class TestDownloadVerify : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so every row starts from a
    // new connection.
    void init() { connect_sim_system(); }

    // Values in a row must follow the order of the columns. Where error is not empty, the four
    // columns from ok to verify_error are mere fillers: protocol() returns before fetching them.
    void protocol_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<double>("timeout_s");
        QTest::addColumn<bool>("with_logger");
        QTest::addColumn<QString>("error"); // empty: a result
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("download_timed");
        QTest::addColumn<bool>("verify_timed");
        QTest::addColumn<int>("verify_error"); // -1: absent
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("device_table"); // 1 holds a table, 0 none, -1 either

        const QString n = QString::number(kEntries);
        const QString full = QStringLiteral("(%1,)").arg(n);
        // The text when a wait runs out. A time-out of zero ends with a different text, given in
        // its own row.
        const QString event_timeout = QStringLiteral("Timed out waiting for event.");
        const QStringList downloaded =
            subscribing() + started("Download", true) + ended("Download", kFinished, full);
        const QStringList verified = started("Verify", true) + ended("Verify", kVerified, full);
        const QStringList success = downloaded + verified + unsubscribed();

        QTest::newRow("success") << Setup::Natural << 5.0 << true << QString() << true << true << true << -1
                                 << success << 1;
        // A refused start is a result with ok false, not an exception. No wait begins, so there is
        // no terminal line and both times stay zero.
        QTest::newRow("StartDownload false still unsubscribes")
            << Setup::StartDownloadFalse << 5.0 << true << QString() << false << false << false << -1
            << subscribing() + started("Download", false) + unsubscribed() << 0;
        QTest::newRow("StartDownload throws after unsubscription")
            << Setup::StartDownloadThrows << 5.0 << true << "link down" << false << false << false << -1
            << subscribing() + QStringList{line(QStringLiteral("Downloading Compensation Table ..."))}
                   + unsubscribed()
            << 0;
        // A download that ends in an error event was still waited for, so it has a time;
        // verification is never started.
        QTest::newRow("download error")
            << Setup::DownloadError << 5.0 << true << QString() << false << true << false << -1
            << subscribing() + started("Download", true) + ended("Download", kError, QStringLiteral("(512,)"))
                   + unsubscribed()
            << 0;
        QTest::newRow("events before the waits")
            << Setup::EarlyEvents << 5.0 << true << QString() << true << true << true << -1
            << subscribing() + started("Download", true)
                   + ended("Download", kFinished, QStringLiteral("(7,)")) + started("Verify", true)
                   + ended("Verify", kVerified, QStringLiteral("()")) + unsubscribed()
            // The scripted events announce the end before the link has carried the table, and the
            // call returns on them: whether the device holds the table by then is a race.
            << -1;
        QTest::newRow("verify event in the download wait discarded")
            << Setup::VerifyEventDuringDownload << 5.0 << true << QString() << true << true << true << -1
            << success << 1;
        QTest::newRow("verify wait needs its own event")
            << Setup::VerifyNeedsItsOwnEvent << 0.3 << true << event_timeout << false << false << false << -1
            << downloaded + started("Verify", true) + unsubscribed() << 1;
        // The script holds back the announcement, not the transfer: the call times out although
        // the device has the table.
        QTest::newRow("no event: time-out")
            << Setup::NoEvents << 0.3 << true << event_timeout << false << false << false << -1
            << subscribing() + started("Download", true) + unsubscribed() << 1;
        QTest::newRow("zero time-out")
            << Setup::Natural << 0.0 << true << QStringLiteral("Timed out waiting for terminal event.")
            << false << false << false << -1 << subscribing() + started("Download", true) + unsubscribed()
            << -1;
        QTest::newRow("foreign event dropped")
            << Setup::ForeignEvent << 5.0 << true << QString() << true << true << true << -1 << success << 1;
        // Losing the verify-fail subscription does not stop the protocol, and this run succeeds
        // because that event is not needed.
        QTest::newRow("one subscription fails")
            << Setup::OneSubscriptionFails << 5.0 << true << QString() << true << true << true << -1
            << subscribing({kVerifyFail}, QStringLiteral("bus busy")) + started("Download", true)
                   + ended("Download", kFinished, full) + verified
                   + unsubscribed({kFinished, kError, kVerified})
            << 1;
        // The download is started even with no subscription at all. Nothing was subscribed, so no
        // unsubscription lines follow.
        QTest::newRow("no subscription: time-out")
            << Setup::NoSubscription << 0.3 << true << event_timeout << false << false << false << -1
            << subscribing({kFinished, kError, kVerified, kVerifyFail}, QStringLiteral("bus busy"))
                   + started("Download", true)
            << 1;
        QTest::newRow("StartVerify false")
            << Setup::StartVerifyFalse << 5.0 << true << QString() << false << true << false << -1
            << downloaded + started("Verify", false) + unsubscribed() << 1;
        QTest::newRow("verify fails with a code")
            << Setup::VerifyFails << 5.0 << true << QString() << false << true << true << 5
            << downloaded + started("Verify", true) + ended("Verify", kVerifyFail, QStringLiteral("(5,)"))
                   + QStringList{line(QStringLiteral("GetVerifyError() -> 5"))} + unsubscribed()
            << 1;
        // The lost code is logged and left absent from the result; the failed verification is
        // still reported as a result rather than thrown.
        QTest::newRow("GetVerifyError fails")
            << Setup::VerifyFailsNoCode << 5.0 << true << QString() << false << true << true << -1
            << downloaded + started("Verify", true) + ended("Verify", kVerifyFail, QStringLiteral("(5,)"))
                   + QStringList{line(QStringLiteral("GetVerifyError() failed: status lost"))}
                   + unsubscribed()
            << 1;
        // The failure comes before the first console line, hence the empty list.
        QTest::newRow("download object refused") << Setup::ConstructFails << 5.0 << true << "no session"
                                                 << false << false << false << -1 << QStringList() << 0;
        QTest::newRow("no logger") << Setup::Natural << 5.0 << false << QString() << true << true << true
                                   << -1 << QStringList() << 1;
        QTest::newRow("each wait gets the full time-out")
            << Setup::SlowPhases << 0.4 << true << QString() << true << true << true << -1 << success << 1;
    }
    void protocol()
    {
        QFETCH(Setup, setup);
        QFETCH(double, timeout_s);
        QFETCH(bool, with_logger);
        QFETCH(QString, error);
        QFETCH(QStringList, lines);
        QFETCH(int, device_table);
        apply(setup);

        const Outcome o = run(timeout_s, with_logger);

        QCOMPARE(o.error, error);
        QCOMPARE(with_times_masked(o.lines), lines);
        if (device_table >= 0)
            QCOMPARE(int(vexa::sim::State().live_table.has_value()), device_table);
        if (!error.isEmpty())
            return;
        QFETCH(bool, ok);
        QFETCH(bool, download_timed);
        QFETCH(bool, verify_timed);
        QFETCH(int, verify_error);
        // The error was compared equal to an empty text above, and QCOMPARE leaves the function on
        // a mismatch, so a call that threw does not get as far as this dereference.
        const DownloadVerifyResult& r = *o.result;
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.download_seconds > 0.0, download_timed);
        QCOMPARE(r.verify_seconds > 0.0, verify_timed);
        QCOMPARE(r.verify_error_code.value_or(-1), verify_error);
        // The check above would also pass for a negative time; a phase that was not timed must
        // report exactly zero.
        if (!download_timed)
            QCOMPARE(r.download_seconds, 0.0);
        if (!verify_timed)
            QCOMPARE(r.verify_seconds, 0.0);
        // The time lines show the result's own times.
        using TimedPhase = std::pair<const char*, double>;
        // Uses the unmasked lines, which the masked comparison cannot check. Without a logger, or
        // for a phase with no time, the line must be missing.
        for (const auto& [what, s] :
             {TimedPhase{"Download", r.download_seconds}, TimedPhase{"Verify", r.verify_seconds}}) {
            const QString time_line =
                line(QStringLiteral("%1 time: %2 s").arg(QLatin1String(what), notation::fixed(s, 3)));
            QCOMPARE(o.lines.contains(time_line), with_logger && s > 0.0);
        }
    }

    // The download arrives whole: what the device holds is the table sent.
    void device_holds_the_table_sent()
    {
        const Outcome o = run(5.0, true);
        QVERIFY(o.result && o.result->ok);
        const vexa::CompensationTable sent = ramp_table();
        const auto live = vexa::sim::State().live_table;
        QVERIFY(live.has_value());
        QCOMPARE(live->lower_mhz, 80.0);
        QCOMPARE(live->upper_mhz, 120.0);
        // An empty text means no difference. ramp_table() gives the same values on each call, so
        // the copy built here equals the one run() sent.
        QCOMPARE(device_table_difference(*live, sent), QString());
    }

    // A channel selects the library's channel form; the lines still name the
    // global table.
    void channel_form_keeps_the_global_lines()
    {
        const Outcome global = run(5.0, true);
        const Outcome channel = run(5.0, true, vexa::RFChannel(2));
        QVERIFY(channel.result && channel.result->ok);
        // Masked, because two runs do not take the same time.
        QCOMPARE(with_times_masked(channel.lines), with_times_masked(global.lines));
    }

    // A logger that fails passes its failure out, but only once every
    // subscription has been undone.
    void failing_logger_still_unsubscribes()
    {
        const vexa::VexaSystem system = vexa::ConnectionList().Scan().at(0);
        QStringList lines;
        bool thrown = false;
        const LogSink sink = [&](const QString& m) {
            lines << m;
            // Throws while the download is under way and the subscriptions are live. The flag
            // limits it to one throw, and the line is stored first, so the later unsubscription
            // lines can still be collected through the same sink.
            if (!thrown && m.endsWith(QStringLiteral("StartDownload() -> True"))) {
                thrown = true;
                throw std::runtime_error("console gone");
            }
        };
        QString error;
        try {
            download_and_verify_compensation(system, ramp_table(), 5.0, sink);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, QStringLiteral("console gone"));
        QCOMPARE(lines.mid(lines.size() - 4), unsubscribed());
    }

    // Events from the download thread keep arriving while the verify thread
    // delivers its own; repeated so that ThreadSanitizer sees many interleavings.
    void events_from_several_library_threads()
    {
        // The finishing event comes at once, and the 40 others spread over 0 to 4 ms (39 / 8 is
        // 4), reaching into the verify phase. Half of them carry kError, which must not spoil a
        // download already finished.
        std::vector<ScriptedEvent> download{ScriptedEvent{0ms, kFinished, {kEntries}, true}};
        std::vector<ScriptedEvent> verify{ScriptedEvent{3ms, kVerified, {kEntries}}};
        for (int i = 0; i < 40; ++i) {
            download.push_back(
                ScriptedEvent{std::chrono::milliseconds(i / 8), i % 2 ? kError : kForeign, {i}});
            // These fall at 0 to 2 ms, ahead of kVerified at 3 ms, so the verify wait has to pass
            // over all 40 stray kFinished events before its own arrives.
            verify.push_back(ScriptedEvent{std::chrono::milliseconds(i / 16), kFinished, {i, i}});
        }
        for (int round = 0; round < 20; ++round) {
            vexa::sim::ScriptPhase(Phase::Download, download);
            vexa::sim::ScriptPhase(Phase::Verify, verify);
            const Outcome o = run(5.0, true);
            // Checked before the result is used, which is empty if the call threw.
            QCOMPARE(o.error, QString());
            QVERIFY(o.result->ok);
        }
    }
};

// Runs the tests without a GUI application. The moc include below is needed because the Q_OBJECT
// class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestDownloadVerify)
#include "test_download_verify.moc"
