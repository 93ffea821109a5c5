// The autosave without a window: a failed write of any kind, said once and its end said too; the
// work left in the state folder, claimed where a lock can be made and read where none can; work
// set aside with the session file it came from.
#include "lut/starting_lut.h"
#include "session/autosave.h"
#include "session/session_file.h"
#include "session/tuning_session.h"
#include "support/session_checks.h"
#include "support/state_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using session::Autosave;
using session::LeftWork;

session::SessionData sixteen_points(double first_ampl)
{
    session::SessionData d;
    d.points = lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, 16), 60.0, {});
    d.points[0].ampl_pct = first_ampl;
    return d;
}

// A session with unsaved work: an opened file and one edit.
struct Edited {
    session::TuningSession doc;
    explicit Edited(double ampl)
    {
        doc.load(sixteen_points(0.0));
        edit(ampl);
    }
    void edit(double ampl) { doc.edit_point(3, 1, ampl, session::EditGesture::Cell); }
};

// The left file of `work` in `folder`: an autosave that was never removed.
QString leave_work(const QString& folder, const session::SessionData& work)
{
    const QString path = folder + QStringLiteral("/autosave-left-%1.aocsession").arg(work.points[0].ampl_pct);
    session::write_session(path, work);
    return path;
}

// A lock on `file` as an instance killed while it held it leaves one: its process is gone.
void leave_stale_lock(const QString& file)
{
    QFile lock(file + QStringLiteral(".lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(INT_MAX) + "\nao-compensation-tool\n" + QSysInfo::machineHostName().toUtf8()
               + '\n');
}

} // namespace

class TestSessionAutosave : public QObject {
    Q_OBJECT

private slots:
    void state_folder_is_this_test_process_own();
    void writes_run_off_the_gui_thread();
    void failed_writes_of_any_kind_are_said_once_until_one_works_data();
    void failed_writes_of_any_kind_are_said_once_until_one_works();
    void left_work_is_claimed_or_read_where_no_lock_can_be_made_data();
    void left_work_is_claimed_or_read_where_no_lock_can_be_made();
    void work_set_aside_is_offered_with_its_session_file();
};

// Windows a test leaves with unsaved edits leave autosaves; neither another test process running
// beside this one nor a later run of this one may find them.
void TestSessionAutosave::state_folder_is_this_test_process_own()
{
    const QString per_test = qEnvironmentVariable("XDG_STATE_HOME");
    if (per_test.isEmpty())
        QSKIP("not run by CTest");
    QCOMPARE(QFileInfo(per_test).fileName(), QCoreApplication::applicationName());
    use_own_state_folder();
    const QString own = session::state_folder();
    QVERIFY2(own.startsWith(per_test + QLatin1Char('/')), qPrintable(own));
    QVERIFY(!QFileInfo::exists(own));
}

// The session's JSON and its flush to disk cost milliseconds at 4096 points: the autosave does
// them on its writer's thread, the one a change schedules and the one update_now hands over alike,
// so that no edit waits for them.
void TestSessionAutosave::writes_run_off_the_gui_thread()
{
    QTemporaryDir folder;
    Edited work(42.0);
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    Autosave autosave(work.doc, folder.path(), nullptr,
                      [&](const QString& path, const session::SessionData& d) {
                          {
                              const std::lock_guard lock(mutex);
                              writers.push_back(std::this_thread::get_id());
                          }
                          session::write_session(path, d);
                      });
    QSignalSpy written(&autosave, &Autosave::written);
    work.edit(43.0); // written after the delay
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 10 * Autosave::kDelayMs);
    work.edit(44.0);
    QVERIFY(autosave.flush()); // written at once
    QVERIFY(same_session(session::read_session(autosave.path()), work.doc.data()));
    const std::lock_guard lock(mutex);
    QCOMPARE(writers.size(), std::size_t(2));
    for (const std::thread::id id : writers)
        QVERIFY(id != std::this_thread::get_id());
}

void TestSessionAutosave::failed_writes_of_any_kind_are_said_once_until_one_works_data()
{
    QTest::addColumn<std::function<void()>>("fail");
    QTest::addColumn<QString>("why");
    QTest::newRow("session file") << std::function<void()>([] {
        throw session::SessionFileError("Could not write a: No space left on device");
    }) << QStringLiteral("Could not write a: No space left on device");
    QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); })
                                   << QStringLiteral("std::bad_alloc");
    QTest::newRow("not an exception")
        << std::function<void()>([] { throw 7; }) << QStringLiteral("the write failed for an unknown reason");
}

void TestSessionAutosave::failed_writes_of_any_kind_are_said_once_until_one_works()
{
    QFETCH(std::function<void()>, fail);
    QFETCH(QString, why);
    QTemporaryDir folder;
    Edited work(42.0);
    std::atomic<bool> failing = true;
    Autosave autosave(work.doc, folder.path(), nullptr,
                      [&](const QString& path, const session::SessionData& d) {
                          if (failing)
                              fail();
                          session::write_session(path, d);
                      });
    QVERIFY(autosave.off_reason().isEmpty());
    QSignalSpy stopped(&autosave, &Autosave::stopped);
    QSignalSpy resumed(&autosave, &Autosave::resumed);
    QSignalSpy written(&autosave, &Autosave::written);

    QVERIFY(!autosave.flush());
    work.edit(43.0);
    QVERIFY(!autosave.flush());
    QTRY_COMPARE(stopped.size(), 1);
    QCOMPARE(stopped.front().front().toString(), why);
    QCOMPARE(autosave.off_reason(), why);
    QVERIFY(!QFileInfo::exists(autosave.path()));

    failing = false;
    work.edit(44.0);
    QVERIFY(autosave.flush());
    QTRY_COMPARE(resumed.size(), 1);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.front().front().toULongLong(), autosave.last_job());
    QCOMPARE(stopped.size(), 1);
    QVERIFY(autosave.off_reason().isEmpty());
    QVERIFY(same_session(session::read_session(autosave.path()), work.doc.data()));
}

void TestSessionAutosave::left_work_is_claimed_or_read_where_no_lock_can_be_made_data()
{
    QTest::addColumn<QString>("lock"); // what holds the left file: "none", "stale" or "running"
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("offered"); // 0 none, 1 claimed, 2 read-only
    QTest::newRow("unlocked") << "none" << false << 1;
    QTest::newRow("unlocked, full disk") << "none" << true << 2;
    QTest::newRow("killed instance's lock") << "stale" << false << 1;
    QTest::newRow("killed instance's lock, full disk") << "stale" << true << 2;
    QTest::newRow("running instance's lock") << "running" << false << 0;
    QTest::newRow("running instance's lock, full disk") << "running" << true << 0;
}

void TestSessionAutosave::left_work_is_claimed_or_read_where_no_lock_can_be_made()
{
    QFETCH(QString, lock);
    QFETCH(bool, full);
    QFETCH(int, offered);
    QTemporaryDir folder;
    const session::SessionData left = sixteen_points(12.5);
    const QString path = leave_work(folder.path(), left);
    QLockFile running(path + QStringLiteral(".lock"));
    if (lock == QLatin1String("stale"))
        leave_stale_lock(path);
    if (lock == QLatin1String("running"))
        QVERIFY(running.tryLock(0));
    session::TuningSession doc;
    Autosave autosave(doc, folder.path());

    std::vector<std::unique_ptr<LeftWork>> found;
    {
        std::optional<FullDisk> disk;
        if (full)
            disk.emplace();
        found = autosave.claim_left_work();
    }
    QCOMPARE(found.size(), std::size_t(offered > 0 ? 1 : 0));
    if (offered == 0)
        return;
    QCOMPARE(found.front()->path(), path);
    QVERIFY(same_session(found.front()->data(), left));
    QCOMPARE(found.front()->read_only(), offered == 2);
    // A claimed file is this instance's: a second look does not offer it again. One only read is
    // offered again, and claimed now that the disk has room.
    QCOMPARE(autosave.claim_left_work().size(), std::size_t(offered == 2 ? 1 : 0));
    QVERIFY(found.front()->remove());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock")));
}

void TestSessionAutosave::work_set_aside_is_offered_with_its_session_file()
{
    QTemporaryDir folder;
    Edited work(42.0);
    Autosave autosave(work.doc, folder.path());
    QVERIFY(autosave.flush());
    const QString origin = QStringLiteral("/lab/bench 7/tuning \u00B5.aocsession");
    session::SessionData aside = sixteen_points(77.0);
    const QString path = autosave.set_aside(aside, origin);

    // This instance's own autosave is not offered; what was set aside is, with its file.
    std::vector<std::unique_ptr<LeftWork>> found = autosave.claim_left_work();
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found.front()->path(), path);
    QCOMPARE(found.front()->origin(), origin);
    QVERIFY(same_session(found.front()->data(), aside));
    QVERIFY(!found.front()->read_only());
    QVERIFY(found.front()->remove());
    const QString own = QFileInfo(autosave.path()).fileName();
    const QStringList own_files{own, own + QStringLiteral(".lock")};
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), own_files);

    // On a full disk the work stays where it is and the caller hears why.
    FullDisk disk;
    try {
        autosave.set_aside(aside, origin);
        QFAIL("work was set aside on a full disk");
    } catch (const session::SessionFileError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("File too large")), e.what());
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), own_files);
}

QTEST_GUILESS_MAIN(TestSessionAutosave)
#include "test_session_autosave.moc"
