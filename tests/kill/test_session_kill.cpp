// The real program, killed in the middle of a drag, loses none of the tuning made more than two
// seconds before (none at all when the signal is SIGTERM, which it catches): it runs as a child
// process with an operator loaded into it (session_driver.cpp), tunes, holds a slider and is
// killed; started again, it offers the unsaved tuning and restores it. The test makes the same edits on a
// session of its own and compares every point, style and setting, bit for bit, with what the restored program
// then holds.
#include "lut/interp_styles.h"
#include "lut/starting_lut.h"
#include "session/autosave.h"
#include "session/session_file.h"
#include "session/tuning_session.h"
#include "support/session_checks.h"
#include "tuning/cell_number.h"
#include "tuning/point_edit.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using session::EditGesture;

// Makes one edit line of the driver on the reference session.
void replay(session::TuningSession& doc, const QString& line)
{
    const QStringList w = line.split(QLatin1Char(' '));
    const auto real = [&w](int i) { return w.at(i).toDouble(); };
    const auto whole = [&w](int i) { return w.at(i).toInt(); };
    const QString& verb = w.front();
    if (verb == QLatin1String("wavelength")) {
        doc.set_ao({QStringLiteral("None"), real(1)});
    } else if (verb == QLatin1String("generate")) {
        doc.set_starting({real(1), real(2), whole(3), real(4)});
        doc.replace_points(
            lut::make_starting_points(lut::starting_frequencies(real(1), real(2), whole(3)), real(4), {}),
            QString());
    } else if (verb == QLatin1String("cell")) {
        const QString text = w.mid(3).join(QLatin1Char(' '));
        if (const std::optional<double> v = tuning::parse_cell_number(text))
            doc.edit_point(whole(1), whole(2), *v, EditGesture::Cell);
    } else if (verb == QLatin1String("drag") || verb == QLatin1String("step")) {
        for (int i = 3; i < w.size(); ++i)
            doc.edit_point(whole(1), whole(2), whole(i) / 100.0, EditGesture::SliderDrag);
    } else if (verb == QLatin1String("style")) {
        const lut::InterpItems items = lut::standard_interp_items();
        doc.set_styles({items[whole(1)].second, items[whole(2)].second});
    } else if (verb == QLatin1String("rf")) {
        doc.set_rf({real(1) / 10.0, real(2) / 10.0, real(3) / 10.0, false});
    }
}

// Reads the child's lines until `last` (included), or fails after the time-out.
QStringList read_until(QProcess& child, const QString& last, int timeout_ms)
{
    QStringList lines;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        while (child.canReadLine()) {
            lines << QString::fromUtf8(child.readLine()).trimmed();
            if (lines.back() == last)
                return lines;
        }
        child.waitForReadyRead(100);
    }
    return lines;
}

QStringList autosaves(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("autosave-*.aocsession")}, QDir::Files);
}

} // namespace

class TestSessionKill : public QObject {
    Q_OBJECT

private slots:
    void killed_mid_drag_restores_the_last_edit_data();
    void killed_mid_drag_restores_the_last_edit();
};

void TestSessionKill::killed_mid_drag_restores_the_last_edit_data()
{
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("signal");
    QTest::newRow("seed 1, SIGKILL") << 1 << SIGKILL;
    QTest::newRow("seed 2, SIGKILL") << 2 << SIGKILL;
    // A termination signal ends the program as a quit does: its last edit, made just now, is
    // written on the way out, and its status says the signal.
    QTest::newRow("seed 3, SIGTERM") << 3 << SIGTERM;
}

void TestSessionKill::killed_mid_drag_restores_the_last_edit()
{
    QFETCH(int, seed);
    QFETCH(int, signal);
    QTemporaryDir state;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(AOC_SESSION_DRIVER_LIB));
    env.insert(QStringLiteral("AOC_SESSION_DRIVER_SEED"), QString::number(seed));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Under AddressSanitizer the preloaded driver comes before the sanitizer's runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS"))
                   + QStringLiteral(":verify_asan_link_order=0:detect_leaks=0"));
    const QString folder = state.path() + QStringLiteral("/ao-compensation-tool");

    // First run: tune, then hold a slider in the middle of a drag.
    QProcess tuner;
    env.insert(QStringLiteral("AOC_SESSION_DRIVER"), QStringLiteral("tune"));
    tuner.setProcessEnvironment(env);
    tuner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tuner.start(QStringLiteral(AOC_PROGRAM), {});
    QVERIFY2(tuner.waitForStarted(), qPrintable(tuner.errorString()));
    const QStringList edits = read_until(tuner, QStringLiteral("hold"), 120000);
    QVERIFY2(!edits.isEmpty() && edits.back() == QStringLiteral("hold"), qPrintable(edits.join('\n')));
    // SIGKILL: the last edit is now more than two seconds old (the autosave's pause); the drag
    // is still going on.
    if (signal == SIGKILL)
        QTest::qWait(2500);
    ::kill(pid_t(tuner.processId()), signal);
    QVERIFY(tuner.waitForFinished(30000));
    if (signal == SIGKILL) {
        QCOMPARE(tuner.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(tuner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tuner.exitCode(), 128 + signal);
    }
    QCOMPARE(autosaves(folder).size(), 1);

    session::TuningSession expected;
    for (const QString& line : edits)
        replay(expected, line);

    // Second run: restore what the first left.
    QProcess restorer;
    env.insert(QStringLiteral("AOC_SESSION_DRIVER"), QStringLiteral("restore"));
    env.insert(QStringLiteral("AOC_SESSION_DRIVER_LINGER_MS"), QStringLiteral("200"));
    restorer.setProcessEnvironment(env);
    restorer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    restorer.start(QStringLiteral(AOC_PROGRAM), {});
    QVERIFY2(restorer.waitForStarted(), qPrintable(restorer.errorString()));
    const QStringList shown = read_until(restorer, QStringLiteral("restored"), 120000);
    QVERIFY2(!shown.isEmpty() && shown.back() == QStringLiteral("restored"), qPrintable(shown.join('\n')));
    QVERIFY(restorer.waitForFinished(30000));
    QCOMPARE(restorer.exitCode(), 0);

    // What the restored program holds: its own autosave (the left one is gone once restored).
    const QStringList files = autosaves(folder);
    QCOMPARE(files.size(), 1);
    const session::SessionData restored = session::read_session(folder + QLatin1Char('/') + files.front());
    QVERIFY(same_session(restored, expected.data()));
    // And what its table shows.
    QCOMPARE(shown.size(), 16 * 3 + 1);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 3; ++c)
            QCOMPARE(shown[r * 3 + c],
                     QStringLiteral("shown %1 %2 %3")
                         .arg(r)
                         .arg(c)
                         .arg(tuning::cell_text(expected.data().points[std::size_t(r)], c)));
}

QTEST_GUILESS_MAIN(TestSessionKill)
#include "test_session_kill.moc"
