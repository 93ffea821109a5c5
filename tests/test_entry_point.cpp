// Entry point: the dialog's three outcomes, the "Mode" box, window size, safe disconnect and exit statuses.
#include "app/compensation_tool.h"
#include "app/device_select_dialog.h"
#include "app/entry.h"
#include "support/test_support.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <iostream>
#include <sstream>

using vexa::sim::Call;
using vexa::sim::Fault;

namespace {

// Shift+Q, Shift+Z, Shift+J with Shift held throughout, as typed letters.
void type_hidden_sequence(QWidget* target)
{
    for (const auto& [key, text] : {std::pair{Qt::Key_Q, "Q"}, {Qt::Key_Z, "Z"}, {Qt::Key_J, "J"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ShiftModifier, QString::fromLatin1(text));
        QCoreApplication::sendEvent(target, &press);
    }
}

// What the operator does in the device dialog.
std::function<int(QDialog*)> operator_does(const QString& action)
{
    return [action](QDialog* dialog) {
        auto* dlg = static_cast<DeviceSelectDialog*>(dialog);
        if (action == QStringLiteral("connect")) {
            dlg->btn_connect->click();
        } else if (action == QStringLiteral("hidden sequence")) {
            type_hidden_sequence(dlg);
        } else if (action == QStringLiteral("connect fails, then close")) {
            Fault not_valid;
            not_valid.kind = Fault::Kind::ReturnFalse;
            vexa::sim::InjectFault(Call::IsValid, not_valid);
            dlg->btn_connect->click();
            dlg->btn_close->click();
        } else {
            dlg->btn_close->click();
        }
        return dlg->result();
    };
}

// What the event loop sees once the main window is up.
struct WindowRecord {
    bool built = false;
    QSize shown_size;
    bool connected_at_destruction = false;
    bool tone_played = false;
    std::size_t boxes_before_window = 0;
};

// Builds the real main window, notes what the test checks, plays a tone on a
// connected system and ends the event loop with `status` once the window is up.
MainWindowFactory recording_factory(WindowRecord& record, const PromptRecorder& prompts, int status)
{
    return [&record, &prompts, status](const vexa::VexaSystem& handle) {
        record.boxes_before_window = prompts.boxes.size();
        std::unique_ptr<QWidget> window = make_main_window(handle);
        record.built = true;
        QObject::connect(window.get(), &QObject::destroyed,
                         [&record] { record.connected_at_destruction = vexa::sim::State(0).connected; });
        QWidget* w = window.get();
        QTimer::singleShot(0, w, [&record, w, status, handle] {
            record.shown_size = w->size();
            if (handle.IsSystem()) {
                vexa::SignalPath(handle).SetCalibrationTone(
                    vexa::FAP(vexa::MHz(110.0), vexa::Percent(20.0), vexa::Degrees(0.0)));
                record.tone_played = true;
            }
            if (status == 0)
                w->close(); // the last window closing ends the loop with 0
            else
                QCoreApplication::exit(status);
        });
        return window;
    };
}

// Captures what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
        : old_(std::cerr.rdbuf(buffer_.rdbuf()))
    {
    }
    ~StderrCapture() { std::cerr.rdbuf(old_); }
    QString text() const { return QString::fromStdString(buffer_.str()); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

} // namespace

class TestEntryPoint : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outcome_data();
    void outcome();
    void failureWhileBuildingWindow_data();
    void failureWhileBuildingWindow();
    void applicationIcon_data();
    void applicationIcon();
    void realModalDialogTakesHiddenSequence();

private:
    std::unique_ptr<PromptRecorder> prompts_;
    std::unique_ptr<QTimer> watchdog_;
};

void TestEntryPoint::init()
{
    prompts_ = std::make_unique<PromptRecorder>();
    reset_sim_bench();
    // A test that fails to end the event loop fails instead of hanging.
    watchdog_ = std::make_unique<QTimer>();
    watchdog_->setSingleShot(true);
    QObject::connect(watchdog_.get(), &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        QCoreApplication::exit(99);
    });
    watchdog_->start(30000);
}

void TestEntryPoint::cleanup()
{
    watchdog_.reset();
    prompts_.reset();
}

void TestEntryPoint::outcome_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("loop_status");
    QTest::addColumn<int>("exit_status");
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("mode_box");
    QTest::addColumn<bool>("connected_after");

    QTest::newRow("Close: no window, no Disconnect") << "close" << 0 << 0 << false << false << false;
    // The failed attempt left the system connected: closing the dialog does not disconnect it.
    QTest::newRow("Close after a failed Connect")
        << "connect fails, then close" << 0 << 0 << false << false << true;
    QTest::newRow("Connect, window closed") << "connect" << 0 << 0 << true << false << false;
    QTest::newRow("Connect, loop status passed on") << "connect" << 3 << 3 << true << false << false;
    QTest::newRow("no-device mode") << "hidden sequence" << 0 << 0 << true << true << false;
    QTest::newRow("no-device mode, loop status") << "hidden sequence" << 5 << 5 << true << true << false;
}

void TestEntryPoint::outcome()
{
    QFETCH(QString, action);
    QFETCH(int, loop_status);
    QFETCH(int, exit_status);
    QFETCH(bool, window);
    QFETCH(bool, mode_box);
    QFETCH(bool, connected_after);

    prompts().run_dialog = operator_does(action);
    WindowRecord record;
    StderrCapture err;

    QCOMPARE(run_tool(recording_factory(record, *prompts_, loop_status)), exit_status);

    QVERIFY(err.text().isEmpty());
    QCOMPARE(record.built, window);
    QCOMPARE(vexa::sim::State(0).connected, connected_after);
    if (window) {
        QCOMPARE(record.shown_size, QSize(1000, 750));
        // The window went first, and whatever it ran on the device with it; then the tone was
        // cleared and the link closed.
        QVERIFY(record.connected_at_destruction == record.tone_played);
        if (record.tone_played) {
            QVERIFY(!vexa::sim::State(0).tone);
            const std::vector<vexa::sim::RecordedCall> calls = vexa::sim::Calls(0);
            QCOMPARE(calls.back(), (vexa::sim::RecordedCall{"ClearTone", {}}));
        }
    }
    std::vector<PromptRecorder::Box> information;
    for (const PromptRecorder::Box& box : prompts_->boxes)
        if (box.kind == QStringLiteral("information"))
            information.push_back(box);
    QCOMPARE(information.size(), std::size_t(mode_box ? 1 : 0));
    if (mode_box) {
        QCOMPARE(information[0].title, QStringLiteral("Mode"));
        QCOMPARE(information[0].text, QStringLiteral("Trial mode selected."));
        QCOMPARE(record.boxes_before_window, std::size_t(1)); // shown before the window is built
    }
}

void TestEntryPoint::failureWhileBuildingWindow_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("connected system") << "connect";
    QTest::newRow("no-device mode") << "hidden sequence";
}

void TestEntryPoint::failureWhileBuildingWindow()
{
    QFETCH(QString, action);
    prompts().run_dialog = operator_does(action);
    StderrCapture err;

    const int status = run_tool([](const vexa::VexaSystem&) -> std::unique_ptr<QWidget> {
        throw std::runtime_error("plot canvas could not be created");
    });

    QVERIFY(status != 0);
    QVERIFY2(err.text().contains(QStringLiteral("plot canvas could not be created")), qPrintable(err.text()));
    QVERIFY(!vexa::sim::State(0).connected);
}

void TestEntryPoint::applicationIcon_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("icon");
    QTest::newRow("icon file present")
        << QFileInfo(QFINDTESTDATA("../packaging/Korvane.ico")).absolutePath() << true;
    QTest::newRow("icon file missing") << QDir::tempPath() + "/no-such-resource-folder" << false;
}

void TestEntryPoint::applicationIcon()
{
    QFETCH(QString, folder);
    QFETCH(bool, icon);
    QApplication::setWindowIcon(QIcon());
    prompts().run_dialog = operator_does(QStringLiteral("close"));
    qputenv("AOC_RESOURCE_DIR", folder.toLocal8Bit());
    const int status = run_tool();
    qunsetenv("AOC_RESOURCE_DIR");
    QCOMPARE(status, 0);
    QCOMPARE(!QApplication::windowIcon().isNull(), icon);
    QVERIFY(prompts_->boxes.empty());
}

void TestEntryPoint::realModalDialogTakesHiddenSequence()
{
    // The dialog runs modally as in the program; the keys go wherever the
    // keyboard focus is once it is up.
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&typist] {
        auto* dialog = qobject_cast<DeviceSelectDialog*>(QApplication::activeModalWidget());
        if (!dialog || !QApplication::focusWidget())
            return;
        typist.stop();
        type_hidden_sequence(QApplication::focusWidget());
    });
    typist.start(10);
    WindowRecord record;

    QCOMPARE(run_tool(recording_factory(record, *prompts_, 0)), 0);

    QVERIFY(record.built);
    QCOMPARE(prompts_->boxes.size(), std::size_t(1));
    QCOMPARE(prompts_->boxes[0].title, QStringLiteral("Mode"));
}

QTEST_MAIN(TestEntryPoint)
#include "test_entry_point.moc"
