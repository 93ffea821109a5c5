// "3) Save / Store" tab: the saved file and the device's default table are the
// rendered table; every failure ends in one console line and one box.
#include "app/compensation_tool.h"
#include "lut/sorted_points.h"
#include "lut/table_render.h"
#include "store/lut_store.h"
#include "storeui/store_progress_dialog.h"
#include "storeui/window_store.h"
#include "support/table_checks.h"
#include "support/test_support.h"
#include "vexalib/tests/failing_folders.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <optional>

#include <sys/stat.h>

using vexa::sim::Call;
using vexa::sim::Fault;

namespace {

// Frequencies out of order, as after frequency edits in the table.
const LUTPoints kUnorderedPoints{
    {100.0, 0.0, 0.0}, {80.0, 20.0, -30.0}, {120.0, 0.0, 45.0}, {90.0, 60.0, 10.0}, {110.0, 35.0, -90.0}};

// The index follows the prefix directly, so appending "-1" gives a whole console line, which
// QStringList::contains matches as an entire entry, not as a substring.
const QString kStoreReturned = QStringLiteral("[Store] Store() returned idx=");

// A tool with its prompts answered by a recorder, so that no box or file dialog waits for a
// person. Tests take the console's length before an action and read the lines added after it,
// which leaves out what start-up wrote.
struct Window {
    // The conditional runs one branch: with `with_device` false the simulated system is not
    // connected at all, and the tool gets the library's no-device system.
    explicit Window(bool with_device)
        : tool(make_tool(with_device ? connect_sim_system() : vexa::VexaSystem::NoDevice()))
    {
    }
    QStringList lines() const { return console_messages(tool->console); }
    // Lines written since `before` lines were there.
    QStringList lines_since(qsizetype before) const { return lines().mid(before); }
    void set_points(const LUTPoints& points) { put_points(*tool, points); }

    // Declared before `tool`, so it is built first and destroyed last: the recorder is in place
    // while the tool is constructed and while it is torn down. Swapping the two members would lose
    // that.
    PromptRecorder prompts;
    // Held by pointer so that a test can end the tool early with reset(), as the restart test
    // does. After that, lines() and set_points() must not be called, since both dereference it.
    std::unique_ptr<CompensationTool> tool;
};

// Keeps the lines that begin with `tag`. The escape matters because tags hold brackets: unescaped,
// "[Save]" would be a character class matching any line that starts with S, a, v or e. It also
// lets an unclosed tag such as "[CTDL" be used as a prefix.
QStringList tagged(const QStringList& lines, const QString& tag)
{
    return lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(tag)));
}

// Calls `f` every few milliseconds while the window's store runs, with its
// progress dialog once it is there.
class DuringStore : public QObject {
public:
    // The callback runs on the window's own thread from its event loop, so it may touch widgets
    // but gets no turn while a handler blocks. Construct it after the Window: it keeps a reference
    // to the tool and must be destroyed first.
    DuringStore(CompensationTool& tool, std::function<void(StoreProgressDialog*)> f)
        : tool_(tool)
        , f_(std::move(f))
    {
        timer_.setInterval(5);
        // The dialog is looked up afresh at each tick instead of being kept, because it exists for
        // part of the run: `f_` receives null before it is created and after it is gone, and must
        // check for that.
        QObject::connect(&timer_, &QTimer::timeout, this,
                         [this] { f_(tool_.findChild<StoreProgressDialog*>()); });
        timer_.start();
    }

private:
    CompensationTool& tool_;
    std::function<void(StoreProgressDialog*)> f_;
    QTimer timer_;
};

// Calls back at every paint event a widget receives.
class Paints : public QObject {
public:
    // Works as an event filter on the widget, so `painted` is called just before the widget
    // handles the paint, not after it. Qt drops the filter by itself when this object is
    // destroyed.
    Paints(QWidget* w, std::function<void()> painted)
        : painted_(std::move(painted))
    {
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted_();
        // False passes the event on. Returning true would swallow the paint, and the widget under
        // observation would stop drawing.
        return false;
    }

private:
    std::function<void()> painted_;
};

} // namespace

// Lets QTest carry the enum through addColumn and QFETCH in cancel_in_each_phase.
Q_DECLARE_METATYPE(vexa::sim::Phase)

class TestStoreTab : public QObject {
    Q_OBJECT

private slots:
    void tab_layout()
    {
        Window w(true);
        QCOMPARE(w.tool->tabs->tabText(2), QStringLiteral("3) Save / Store"));
        QDoubleSpinBox* spin = w.tool->findChild<QDoubleSpinBox*>(QStringLiteral("spin_timeout"));
        QVERIFY(spin);
        QCOMPARE(spin->text(), QStringLiteral("60.0 s"));
        // Other tests set the box to 5.0 and 600.0. setValue clamps to the range without
        // complaint, so a narrower range would change their time-outs unnoticed; these two checks
        // pin the ends.
        QCOMPARE(spin->minimum(), 5.0);
        QCOMPARE(spin->maximum(), 600.0);
        QCOMPARE(w.tool->findChild<QPushButton*>(QStringLiteral("btn_save_lut"))->text(),
                 QStringLiteral("Save LUT (.lut)"));
        QCOMPARE(w.tool->findChild<QPushButton*>(QStringLiteral("btn_store_default"))->text(),
                 QStringLiteral("Store as DEFAULT on synthesiser"));
    }

    void empty_list_asks_for_a_lut_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("save") << "btn_save_lut";
        QTest::newRow("store") << "btn_store_default";
    }
    void empty_list_asks_for_a_lut()
    {
        QFETCH(QString, button);
        Window w(true);
        // A usable name is ready although no dialog should open: if the empty list were not caught
        // first, the save would go on with this name and the checks on captions and lines would
        // fail.
        w.prompts.next_save_file_name = QStringLiteral("/tmp/never.lut");
        const qsizetype before = w.lines().size();
        QTest::mouseClick(w.tool->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].kind, QStringLiteral("information"));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("No LUT"));
        QCOMPARE(w.prompts.boxes[0].text, QStringLiteral("Generate a LUT first."));
        QVERIFY(w.prompts.save_dialog_captions.isEmpty());
        QCOMPARE(w.lines_since(before), QStringList());
    }

    void cancelled_save_dialog_does_nothing()
    {
        Window w(true);
        w.set_points(kUnorderedPoints);
        const qsizetype before = w.lines().size();
        // An empty name is what a dismissed file dialog gives back. The points are set beforehand,
        // so the empty-list message cannot be what stops the save here.
        w.prompts.next_save_file_name.clear();
        w.tool->on_save_lut();
        QCOMPARE(w.prompts.save_dialog_captions, QStringList{QStringLiteral("Save LUT")});
        QVERIFY(w.prompts.boxes.empty());
        QCOMPARE(w.lines_since(before), QStringList());
    }

    // With a device the exporter writes the file; without one, the table's
    // own Save does, under the same checks.
    void saved_file_is_the_rendered_table_data()
    {
        QTest::addColumn<bool>("with_device");
        QTest::newRow("device") << true;
        QTest::newRow("no device") << false;
    }
    void saved_file_is_the_rendered_table()
    {
        QFETCH(bool, with_device);
        Window w(with_device);
        w.set_points(kUnorderedPoints);
        QTemporaryDir dir;
        const QString fn = dir.filePath(QStringLiteral("tuned")); // used as given: no extension added
        QString proposed;
        QString filter;
        w.prompts.next_save_file_name = fn;
        // Replaces the recorder's hook to catch the proposed name and the filter, then returns
        // `fn` as the chosen file. The lambda holds this function's locals by reference, so it
        // must not be called once the test has returned.
        prompts().save_file_name = [&](QWidget*, const QString&, const QString& p, const QString& f) {
            proposed = p;
            filter = f;
            return fn;
        };
        const qsizetype before = w.lines().size();

        w.tool->on_save_lut();

        QCOMPARE(proposed, QStringLiteral("compensation.lut"));
        QCOMPARE(filter, QStringLiteral("LUT files (*.lut);;All files (*.*)"));
        QVERIFY(QFileInfo::exists(fn));
        const vexa::CompensationTable saved = vexa::CompensationTable::Load(fn.toStdString());
        // The points are written out in ascending frequency by hand, where the window was given
        // 100, 80, 120, 90, 110. The expected table thus does not depend on the sort that the save
        // relies on.
        const vexa::CompensationTable rendered = w.tool->_points_to_table_applyfunction({{80.0, 20.0, -30.0},
                                                                                         {90.0, 60.0, 10.0},
                                                                                         {100.0, 0.0, 0.0},
                                                                                         {110.0, 35.0, -90.0},
                                                                                         {120.0, 0.0, 45.0}});
        // The helper gives an empty string for equal tables and a description otherwise, so a
        // failing comparison prints what differs.
        QCOMPARE(table_difference(saved, rendered), QString());

        const QStringList lines = w.lines_since(before);
        QCOMPARE(lines.first(), QStringLiteral("[Save] Export requested: ") + fn);
        // Lines under other tags may stand between these; the filter ignores them but keeps the
        // order of the [Save] lines. The size is read from the file itself, so the logged number
        // is checked against what is on disk.
        QCOMPARE(tagged(lines, QStringLiteral("[Save]")),
                 (QStringList{QStringLiteral("[Save] Export requested: ") + fn,
                              QStringLiteral("[Save] Built global table: size=1024"),
                              QStringLiteral("[Save] Exporter returned: True"),
                              QStringLiteral("[Save] File size: %1 bytes").arg(QFileInfo(fn).size())}));
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].kind, QStringLiteral("information"));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Saved"));
        QCOMPARE(w.prompts.boxes[0].text, QStringLiteral("Saved LUT:\n") + fn);
        // Sorted for rendering only: the list and its table view keep their order.
        QCOMPARE(w.tool->lut_points_global[1].f_mhz, 80.0);
        // Row 1 was given as 80 MHz; had the list been sorted in place, row 1 would show 90
        // instead.
        QCOMPARE(w.tool->tbl->item(1, 0)->text().toDouble(), 80.0);
    }

    void saved_file_size_check_data()
    {
        QTest::addColumn<qsizetype>("bytes"); // -1: no file
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one byte short warns")
            << qsizetype(2047)
            << QStringList{"[Save] File size: 2047 bytes",
                           "[Save] WARNING: LUT file is unusually small; verify contents."};
        // Together with the row above this fixes the limit to the byte: 2047 adds the warning,
        // 2048 does not.
        QTest::newRow("full size is quiet") << qsizetype(2048) << QStringList{"[Save] File size: 2048 bytes"};
        QTest::newRow("missing file")
            << qsizetype(-1) << QStringList{"[Save] Could not stat saved file: No such file or directory"};
    }
    void saved_file_size_check()
    {
        QFETCH(qsizetype, bytes);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.lut"));
        // With -1 nothing is written, so the path in the fresh folder does not exist and the stat
        // fails with the system's own text. The filler bytes are no valid table: the check looks
        // at the size and not at the content.
        if (bytes >= 0)
            write_file(path, QByteArray(bytes, 'x'));
        QStringList logged;
        check_saved_file_size(path, [&](const QString& m) { logged << m; });
        QCOMPARE(logged, lines);
    }

    // A name picked in the dialog that is no regular file (a FIFO, a folder)
    // is refused before anything is written: the exporter would rename its
    // new file over it.
    void save_refuses_what_is_no_regular_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void save_refuses_what_is_no_regular_file()
    {
        QFETCH(QString, kind);
        Window w(true);
        w.set_points(kUnorderedPoints);
        QTemporaryDir dir;
        const QString fn = dir.filePath(QStringLiteral("x.lut"));
        // Opening a FIFO for writing blocks until somebody reads from it, so a save that got as
        // far as opening this one would hang instead of failing. The refusal has to come from
        // looking at the kind of file.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(fn).constData(), 0600), 0);
        else
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x.lut")));
        w.prompts.next_save_file_name = fn;
        const qsizetype before = w.lines().size();

        w.tool->on_save_lut();

        const QString why = fn + QStringLiteral(": not a regular file, so it is not replaced");
        // The list is complete: the refusal follows the request directly, with no "Built global
        // table" line, so no table is rendered for a file that will not be written.
        QCOMPARE(tagged(w.lines_since(before), QStringLiteral("[Save]")),
                 (QStringList{QStringLiteral("[Save] Export requested: ") + fn,
                              QStringLiteral("[Save] Error: ") + why}));
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].kind, QStringLiteral("critical"));
        QCOMPARE(w.prompts.boxes[0].text, why);
        const QFileInfo after(fn);
        // Checks that the original object is still there. A regular file renamed over the FIFO
        // would make isFile() true, and a replaced folder would no longer be a directory.
        QVERIFY(kind == "fifo" ? !after.isFile() && !after.isDir() && after.exists() : after.isDir());
    }

    // An export that returns false is a save error; the next line gives the
    // library's reason, so the operator knows what to mend. A failure that
    // carries no reason gets no such line.
    void failed_save_says_why_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QStringList>("last_lines");
        // Shared by the rows in which the exporter reports failure by its return value. The row
        // that throws has neither the "returned" line nor a reason, so it spells out its own two
        // lines.
        const QStringList returned_false{"[Save] Exporter returned: False",
                                         "[Save] Error: Export returned False"};
        QTest::newRow("refused by the system")
            << "refused" << returned_false + QStringList{"[Save] Reason: Input/output error"};
        QTest::newRow("disk full") << "disk full"
                                   << returned_false + QStringList{"[Save] Reason: No space left on device"};
        QTest::newRow("permission denied")
            << "read-only folder" << returned_false + QStringList{"[Save] Reason: Permission denied"};
        QTest::newRow("name too long")
            << "long name" << returned_false + QStringList{"[Save] Reason: File name too long"};
        QTest::newRow("exporter failed")
            << "throws"
            << QStringList{"[Save] Built global table: size=1024", "[Save] Error: simulated fault"};
    }
    void failed_save_says_why()
    {
        QFETCH(QString, cause);
        QFETCH(QStringList, last_lines);
        Window w(true);
        w.set_points(kUnorderedPoints);
        QTemporaryDir dir;
        // QTemporaryDir makes its folder accessible to the owner alone. Read and search rights for
        // others let a process with another user's rights pass through it, so that the failure
        // comes from the folder inside and not from the way there.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther);
        QString fn = dir.filePath(QStringLiteral("x.lut"));
        // This and `operator_rights` are declared after `dir` and so are destroyed before it, on a
        // skipped or failed row too: the small file system and the reduced rights are gone by the
        // time the temporary folder is removed.
        std::optional<vexa::testing::FullDisk> disk;
        std::unique_ptr<vexa::testing::Unprivileged> operator_rights;
        if (cause == "refused")
            vexa::sim::InjectFault(Call::ExportGlobalLUT, returning(Fault::Kind::ReturnFalse));
        if (cause == "throws")
            vexa::sim::InjectFault(Call::ExportGlobalLUT, Fault{});
        if (cause == "disk full") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("disk")));
            disk.emplace(dir.filePath(QStringLiteral("disk")).toStdString(), 8192);
            if (!disk->Mounted())
                QSKIP("mounting a small file system needs root");
            fn = dir.filePath(QStringLiteral("disk/x.lut"));
        }
        if (cause == "read-only folder") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("read-only")));
            vexa::testing::MakeReadOnly(dir.filePath(QStringLiteral("read-only")).toStdString());
            fn = dir.filePath(QStringLiteral("read-only/x.lut"));
            // Root may write to a read-only folder regardless of its mode, so the mode alone would
            // not make the save fail there. This comes last because creating the folder and
            // changing its mode need the full rights.
            operator_rights = std::make_unique<vexa::testing::Unprivileged>();
        }
        // One more than the 255 bytes that common Linux file systems allow for a name.
        if (cause == "long name")
            fn = dir.filePath(QString::fromStdString(vexa::testing::NameOfLength(256)));
        w.prompts.next_save_file_name = fn;
        const qsizetype before = w.lines().size();

        w.tool->on_save_lut();

        // Gives the rights back before the checks, so that the existence test at the end and the
        // removal of the folder run with the test's usual rights. In the other rows the pointer is
        // null and this does nothing.
        operator_rights.reset();
        const QStringList save_lines = tagged(w.lines_since(before), QStringLiteral("[Save]"));
        // Compares the tail of the log, as many lines as the row lists. A reason line after the
        // error in the "throws" row would shift the tail and fail, which is how the absence of a
        // reason is checked.
        QCOMPARE(save_lines.mid(save_lines.size() - last_lines.size()), last_lines);
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].kind, QStringLiteral("critical"));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Save error"));
        // Index 1 is the error line in every row, whether a reason follows it or not. With the
        // prefix cut off, "[Save] Error: Export returned False" leaves "Export returned False", so
        // the box carries the error but not the reason.
        QCOMPARE(w.prompts.boxes[0].text, last_lines[1].mid(QStringLiteral("[Save] Error: ").size()));
        QVERIFY(!QFileInfo::exists(fn));
    }

    // The default table survives a restart of the tool and of the synthesiser.
    void store_sets_the_default_table()
    {
        Window w(true);
        w.set_points(kUnorderedPoints);
        const qsizetype before = w.lines().size();

        QVERIFY(store_and_wait(*w.tool));

        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].kind, QStringLiteral("information"));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Stored"));
        QCOMPARE(w.prompts.boxes[0].text, QStringLiteral("Stored as DEFAULT (see console for details)."));
        const QStringList lines = w.lines_since(before);
        QCOMPARE(
            tagged(lines, QStringLiteral("[Store]")),
            (QStringList{
                "[Store] Store DEFAULT requested. name='LUTDFLT'", "[Store] FileDefault token resolved: 1",
                "[Store] Calling Store(file_default=1, name='LUTDFLT') ...", "[Store] Store() returned idx=0",
                QStringLiteral("[Store] \u2705 Stored LUT as DEFAULT startup table: 'LUTDFLT' (index=0)")}));
        // The subscriptions are undone on success as well; cancel_in_each_phase expects the same
        // four lines after a cancel.
        QCOMPARE(tagged(lines, QStringLiteral("[CTDL:GLOBAL] Unsubscribed")).size(), 4);

        // Has to be rendered before the reset below, because it uses the tool that the reset
        // destroys.
        const vexa::CompensationTable rendered =
            w.tool->_points_to_table_applyfunction(lut::sorted_by_frequency(kUnorderedPoints));
        w.tool.reset();
        vexa::sim::ResetBench(); // power cycle: the bench reloads its file systems
        vexa::VexaSystem again = vexa::ConnectionList().Scan().at(0);
        // The state is read after this connection, made by a new system object on the reset bench,
        // so the live table found below cannot have been put there by the tool that stored it.
        again.Connect();
        const vexa::sim::DeviceState state = vexa::sim::State();
        QCOMPARE(state.default_file.value_or("none"), std::string(kDefaultTableName));
        QVERIFY(state.live_table.has_value());
        QCOMPARE(state.live_table->name, std::string(kDefaultTableName));
        // The bounds are the lowest and highest frequencies of the points, not the first and last
        // as listed, which are 100 and 110.
        QCOMPARE(state.live_table->lower_mhz, 80.0);
        QCOMPARE(state.live_table->upper_mhz, 120.0);
        QCOMPARE(device_table_difference(*state.live_table, rendered), QString());
    }

    void store_failure_data()
    {
        // The number selects the fault armed in the test body: 0 fails the download, 1 corrupts it
        // with a verify code, and any other value makes Store() return -1.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("store_called");
        QTest::newRow("download fails: no code")
            << 0 << "Download/verify failed before store (verify_err=None)" << false;
        QTest::newRow("verify fails: code")
            << 1 << "Download/verify failed before store (verify_err=3)" << false;
        QTest::newRow("Store -1") << 2 << "Failed to store LUT as DEFAULT (Store() returned <0)." << true;
    }
    void store_failure()
    {
        QFETCH(int, fault);
        QFETCH(QString, text);
        QFETCH(bool, store_called);
        Window w(true);
        w.set_points(kUnorderedPoints);
        // Armed after the Window has connected the system, so that the store's own download or
        // Store() call is the one that meets the fault.
        if (fault == 0)
            vexa::sim::FailNextDownload();
        else if (fault == 1)
            vexa::sim::CorruptNextDownload(3);
        else
            vexa::sim::InjectFault(Call::Store, returning(Fault::Kind::ReturnValue, -1));
        const qsizetype before = w.lines().size();

        // True here means that the store came to its end, not that it succeeded: the failing rows
        // expect it too. The outcome has to be read from the console, the box and the device.
        QVERIFY(store_and_wait(*w.tool));

        const QStringList lines = tagged(w.lines_since(before), QStringLiteral("[Store]"));
        QCOMPARE(lines.last(), QStringLiteral("[Store] Error: ") + text);
        QCOMPARE(lines.contains(kStoreReturned + QStringLiteral("-1")), store_called);
        // Checked in both directions: the "Store -1" row must show the call, and a failed download
        // or verify must stop before it, so a table that did not verify is not made the default.
        QCOMPARE(!lines.filter(QStringLiteral("Calling Store(")).isEmpty(), store_called);
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].kind, QStringLiteral("critical"));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Store error"));
        QCOMPARE(w.prompts.boxes[0].text, text);
        QVERIFY(!vexa::sim::State().default_file.has_value());
    }

    // Without a device the download object cannot be built: the library's text ends the store.
    void store_without_device_is_a_store_error()
    {
        Window w(false);
        w.set_points(kUnorderedPoints);
        QVERIFY(store_and_wait(*w.tool));
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Store error"));
        // The wording belongs to the library and is not pinned. What is required is that some text
        // exists and that the box and the last console line agree on it.
        QVERIFY(!w.prompts.boxes[0].text.isEmpty());
        QCOMPARE(w.lines().last(), QStringLiteral("[Store] Error: ") + w.prompts.boxes[0].text);
        // No line of the download object's tag appears, so the store ended before any subscription
        // was made and there is none to undo.
        QCOMPARE(tagged(w.lines(), QStringLiteral("[CTDL")), QStringList());
    }

    // The spin box's value at the click is each wait's time-out; here its minimum.
    void store_time_out_shows_its_text()
    {
        Window w(true);
        w.set_points(kUnorderedPoints);
        w.tool->spin_timeout->setValue(5.0);
        // An empty script gives the phase no end, so the time-out is what ends the store and this
        // test takes about five seconds.
        vexa::sim::ScriptPhase(vexa::sim::Phase::Download, {});

        QVERIFY(store_and_wait(*w.tool));

        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Store error"));
        QCOMPARE(w.prompts.boxes[0].text, QStringLiteral("Timed out waiting for event."));
        QCOMPARE(w.lines().last(), QStringLiteral("[Store] Error: Timed out waiting for event."));
    }

    // A store on the calling thread and one from the window write the same
    // console lines in the same order.
    void store_console_reads_as_before()
    {
        // Reference: the store's steps one after the other on this thread.
        connect_sim_system();
        QStringList expected;
        const LogSink sink = [&](const QString& m) { expected << m; };
        log_store_request(sink);
        // The styles have to match those a new window starts with, since rendering logs to the
        // same sink; a changed default in the window would show up here as differing lines.
        const vexa::CompensationTable table =
            lut::render_points_to_table(lut::sorted_by_frequency(kUnorderedPoints),
                                        {vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_LINEAR,
                                         QStringLiteral("Linear"), QStringLiteral("Linear")},
                                        sink);
        // 60.0 is the spin box's initial value, which the window's store below uses because the
        // test leaves the box alone.
        store_default_table(vexa::ConnectionList().Scan().at(0), table, 60.0, sink);

        Window w(true);
        w.set_points(kUnorderedPoints);
        const qsizetype before = w.lines().size();
        QVERIFY(store_and_wait(*w.tool));
        // Elapsed times differ from run to run and are masked; all else must match, including
        // lines without the [Store] tag.
        QCOMPARE(with_times_masked(w.lines_since(before)), with_times_masked(expected));
    }

    // On a slow link the window-modal dialog shows each phase and the time left
    // while the console keeps painting the lines as they come.
    void dialog_shows_progress_while_the_window_paints()
    {
        Window w(true);
        w.set_points(kUnorderedPoints);
        w.tool->show();
        // A window that is not exposed gets no paint events, and the checks on painting below
        // would fail for that reason alone.
        QVERIFY(QTest::qWaitForWindowExposed(w.tool.get()));
        // The delay stretches each phase well beyond the watcher's 5 ms tick, so the phases can be
        // seen and the console has time to paint in them.
        vexa::sim::SetLinkTiming({std::chrono::milliseconds(300), 1e6});
        // The phases during which the console painted: a count of paints alone
        // depends on how the lines of a phase fall into event-loop turns.
        QSet<QString> painted_during;
        // The viewport is watched because a scroll area draws its contents there; a filter on the
        // console itself would miss the painting of the text.
        Paints paints(w.tool->console->viewport(), [&] {
            if (const auto* d = w.tool->findChild<StoreProgressDialog*>(); d && d->isVisible())
                painted_during << d->lbl_phase->text();
        });
        QStringList phases;
        QStringList times_left;
        Qt::WindowModality modality = Qt::NonModal;
        DuringStore watcher(*w.tool, [&](StoreProgressDialog* d) {
            if (!d || !d->isVisible())
                return;
            modality = d->windowModality();
            // Adds a text when it differs from the last one, so many ticks within one phase give
            // one entry while the order of the phases is kept.
            if (phases.isEmpty() || phases.last() != d->lbl_phase->text())
                phases << d->lbl_phase->text();
            if (!d->lbl_time_left->text().isEmpty() && !times_left.contains(d->lbl_time_left->text()))
                times_left << d->lbl_time_left->text();
        });

        QVERIFY(store_and_wait(*w.tool));

        // Started as NonModal, so a dialog that was never seen visible fails here too.
        QCOMPARE(modality, Qt::WindowModal);
        // The first two entries are compared, which leaves room for further text once verifying is
        // done.
        QCOMPARE(phases.mid(0, 2),
                 (QStringList{QStringLiteral("Downloading\u2026"), QStringLiteral("Verifying\u2026")}));
        // The time left is rounded up to whole seconds, so this text stands while more than 59 of
        // the 60 seconds remain, and a tick need not hit the very start.
        QVERIFY(times_left.contains(QStringLiteral("Time left: 1:00")));
        QVERIFY2(painted_during.contains(QStringLiteral("Downloading\u2026"))
                     && painted_during.contains(QStringLiteral("Verifying\u2026")),
                 qPrintable(QStringList(painted_during.values()).join(u", ")));
        QVERIFY(!w.tool->findChild<StoreProgressDialog*>());
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Stored"));
    }

    // The Store button's handler starts the store and returns: the window's own event loop, not
    // one of the handler's, carries the store to its end and its box.
    void store_returns_to_the_event_loop()
    {
        Window w(true);
        w.set_points(kUnorderedPoints);
        auto* store = w.tool->findChild<WindowStore*>();
        // Created before the store starts, so the end cannot come before somebody listens. The
        // checks between the start and the wait run no event loop, which is why the store must
        // still be seen as running there, with its dialog up and no box.
        QSignalSpy ended(store, &WindowStore::finished);

        w.tool->on_store_default();

        QVERIFY(store->running());
        QVERIFY(w.prompts.boxes.empty());
        QVERIFY(w.tool->findChild<StoreProgressDialog*>());
        // Runs the event loop until the signal arrives and gives false after a minute.
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended.size(), 1);
        QVERIFY(!store->running());
        QCOMPARE(w.prompts.boxes.size(), std::size_t(1));
        QCOMPARE(w.prompts.boxes[0].title, QStringLiteral("Stored"));
        QVERIFY(!w.tool->findChild<StoreProgressDialog*>());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void time_left_text_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Fractions round up and seconds take two digits: 59.01 becomes 60 and reads 1:00, 65
        // reads 1:05, and 0.2 still reads 0:01. Zero is thus not shown while time remains, and a
        // passed deadline shows 0:00 without a minus sign.
        QTest::newRow("whole") << 60.0 << "Time left: 1:00";
        QTest::newRow("rounded up") << 59.01 << "Time left: 1:00";
        QTest::newRow("seconds padded") << 65.0 << "Time left: 1:05";
        QTest::newRow("longest time-out") << 600.0 << "Time left: 10:00";
        QTest::newRow("last fraction") << 0.2 << "Time left: 0:01";
        QTest::newRow("past the deadline") << -0.5 << "Time left: 0:00";
    }
    void time_left_text()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(StoreProgressDialog::time_left_text(seconds), text);
    }

    // A phase whose end never comes, under the longest time-out: Cancel in the
    // dialog ends the store at once with its line, no box, and the device's
    // default as it was.
    void cancel_in_each_phase_data()
    {
        QTest::addColumn<vexa::sim::Phase>("phase");
        QTest::addColumn<QString>("shown");
        QTest::newRow("download") << vexa::sim::Phase::Download << QStringLiteral("Downloading\u2026");
        QTest::newRow("verify") << vexa::sim::Phase::Verify << QStringLiteral("Verifying\u2026");
    }
    void cancel_in_each_phase()
    {
        QFETCH(vexa::sim::Phase, phase);
        QFETCH(QString, shown);
        Window w(true);
        w.set_points(kUnorderedPoints);
        // With ten minutes allowed, a store that ends within the five seconds checked below cannot
        // have ended by its time-out.
        w.tool->spin_timeout->setValue(600.0);
        vexa::sim::ScriptPhase(phase, {});
        // Waits for the dialog to show the phase of this row, so the cancel arrives in that phase
        // and not in an earlier one, and clicks while the button accepts it.
        DuringStore canceller(*w.tool, [&](StoreProgressDialog* d) {
            if (d && d->lbl_phase->text() == shown && d->btn_cancel->isEnabled())
                QTest::mouseClick(d->btn_cancel, Qt::LeftButton);
        });
        QElapsedTimer clock;
        clock.start();

        QVERIFY(store_and_wait(*w.tool));

        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w.prompts.boxes.empty());
        const QStringList lines = w.lines();
        QCOMPARE(lines.last(), QStringLiteral("[Store] Cancelled by operator."));
        QCOMPARE(lines.filter(QStringLiteral("Unsubscribed evt=")).size(), 4);
        QVERIFY(lines.filter(QStringLiteral("Calling Store(")).isEmpty());
        QVERIFY(!vexa::sim::State().default_file.has_value());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // Closing the window during a store asks whether to cancel it; the window
    // closes once the store has ended, cancelled or stored as answered.
    void close_during_store_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel the store") << true;
        QTest::newRow("let it finish") << false;
    }
    void close_during_store()
    {
        QFETCH(bool, cancel);
        Window w(true);
        w.set_points(kUnorderedPoints);
        w.tool->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.tool.get()));
        vexa::sim::SetLinkTiming({std::chrono::milliseconds(200), 1e6});
        // The answer is set before the store starts because the question is asked from within
        // close(), during a timer tick. True means cancel the store, false means let it finish.
        w.prompts.next_answer = cancel;
        bool closed_during_store = false;
        DuringStore closer(*w.tool, [&](StoreProgressDialog* d) {
            // The recorded question serves as the guard: once close() has asked, later ticks leave
            // the window alone, so it has to close by itself when the store ends.
            if (d && w.prompts.questions.isEmpty()) {
                w.tool->close();
                // Read straight after close() returns: the window must still be visible whichever
                // answer was given.
                closed_during_store = !w.tool->isVisible();
            }
        });

        QVERIFY(store_and_wait(*w.tool));

        QCOMPARE(w.prompts.questions, QStringList{QStringLiteral("Store in progress")});
        QVERIFY(!closed_during_store);
        QVERIFY(!w.tool->isVisible());
        QCOMPARE(vexa::sim::State().default_file.has_value(), !cancel);
        QCOMPARE(w.lines().last() == QStringLiteral("[Store] Cancelled by operator."), cancel);
        // A cancelled store ends without a box, while a finished one still shows its box although
        // the window is closing.
        QCOMPARE(w.prompts.boxes.size(), std::size_t(cancel ? 0 : 1));
    }

    // The window is blocked only while the store runs: the wait cursor is up
    // while it logs, and gone before any box, on success and on failure.
    void wait_cursor_while_storing_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("success") << false;
        QTest::newRow("failure") << true;
    }
    void wait_cursor_while_storing()
    {
        QFETCH(bool, fails);
        Window w(true);
        w.set_points(kUnorderedPoints);
        if (fails)
            vexa::sim::FailNextDownload();
        int lines_with_cursor = 0;
        int lines_without = 0;
        // Each change of the console's text is counted by whether the wait cursor is up at that
        // moment, which ties the cursor to the logging and not to the start and end of the call.
        connect(w.tool->console, &QPlainTextEdit::textChanged, this, [&] {
            const QCursor* c = QApplication::overrideCursor();
            (c && c->shape() == Qt::WaitCursor ? lines_with_cursor : lines_without)++;
        });
        // Starts as true so that a box that never came fails the check below.
        bool cursor_at_box = true;
        const auto box = [&](QWidget*, const QString&, const QString&) {
            cursor_at_box = QApplication::overrideCursor() != nullptr;
        };
        // Both hooks get the same function, since success and failure use different boxes. They
        // replace the recorder's, so this test looks at the cursor and not at recorded boxes.
        prompts().information = box;
        prompts().critical = box;

        QVERIFY(store_and_wait(*w.tool));

        // Keeps the next check from passing on an empty log: with no lines written, none would
        // lack the cursor either.
        QVERIFY(lines_with_cursor > 5);
        QCOMPARE(lines_without, 0); // the error line too: it ends the store
        QVERIFY(!cursor_at_box);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }
};

// Creates a QApplication, which the widgets here need.
QTEST_MAIN(TestStoreTab)
#include "test_store_tab.moc"
