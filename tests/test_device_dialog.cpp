// Device dialog: scan outcomes, Rescan, labels, the Connect fallback chain, the hidden key sequence.
#include "app/device_select_dialog.h"
#include "app/splash.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <utility>
#include <vector>

using vexa::sim::Call;
using vexa::sim::Fault;
using vexa::sim::SystemSpec;
using Faults = std::vector<std::pair<Call, Fault>>;
// Lets a Faults value travel through the test data columns, which hold their values as QVariant.
// The alias is needed here: a comma inside the spelled-out type would split it into two macro
// arguments.
Q_DECLARE_METATYPE(Faults)

namespace {

// Systems on ports COM1, COM2, ... with models "Model 1", "Model 2", ...
std::vector<SystemSpec> bench_of(int systems)
{
    // The loop counts from 1 so that port and model numbers match the labels, while simulator
    // indexes start at 0: COM2 is State(1). A count of 0 gives an empty bench.
    std::vector<SystemSpec> bench;
    for (int i = 1; i <= systems; ++i) {
        SystemSpec spec;
        spec.port = "COM" + std::to_string(i);
        spec.model = "Model " + std::to_string(i);
        bench.push_back(spec);
    }
    return bench;
}

QStringList entries(const QComboBox* cmb)
{
    QStringList out;
    for (int i = 0; i < cmb->count(); ++i)
        out << cmb->itemText(i);
    return out;
}

// Where this is called decides what it hits: before a dialog is built the faults also strike its
// first scan and the labels, after that only what the test does next.
void inject(const Faults& faults)
{
    for (const auto& [call, fault] : faults)
        vexa::sim::InjectFault(call, fault);
}

// One key press as the toolkit delivers it. QTest::keyClick is not used: with
// a Shift modifier it sends a Shift press of its own before every key.
void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QString text;
    // Letters carry the text a keyboard would produce, lower case unless Shift is held; other keys
    // carry an empty text. Key_A to Key_Z are consecutive, so Key_J is 9 past Key_A and gives 'a'
    // + 9 = 'j'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter = QLatin1Char(char('a' + (key - Qt::Key_A)));
        text = (modifiers & Qt::ShiftModifier) ? letter.toUpper() : letter;
    }
    // sendEvent delivers before it returns, so the event can live on the stack. It goes straight
    // to the target whatever has the focus, so the dialog need not be shown. No release follows
    // the press.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(target, &event);
}

// Presses written as "Shift+Q Shift+Z J Esc Shift Shift+Shift": "Shift+" holds
// Shift for the key; a bare "Shift" is the Shift key's own press reported
// without the modifier, "Shift+Shift" the same press reported with it.
void type_keys(QWidget* target, const QString& keys)
{
    for (QString token : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Set anew for each token, so Shift does not carry over: in "Shift+Z J" the J arrives
        // unshifted.
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        // Only the prefix with its plus sign is cut, 6 characters. "Shift+Shift" thus becomes the
        // Shift key with the modifier set, while a bare "Shift" passes through with none.
        if (token.startsWith(QStringLiteral("Shift+"))) {
            modifiers = Qt::ShiftModifier;
            token = token.mid(6);
        }
        // Set in each branch but the last, where qFatal ends the program, so a mistyped token in a
        // data row cannot pass as some other key.
        Qt::Key key;
        if (token == QStringLiteral("Shift"))
            key = Qt::Key_Shift;
        else if (token == QStringLiteral("Esc"))
            key = Qt::Key_Escape;
        else if (token.size() == 1 && token.at(0).isUpper())
            key = Qt::Key(Qt::Key_A + (token.at(0).unicode() - 'A'));
        else
            qFatal("unknown key token %s", qPrintable(token));
        press(target, key, modifiers);
    }
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the rows for the slot it
// is named after, and init() and cleanup() run around each row, not just around each function. A
// row therefore starts with a new prompt recorder and a bench of one system, which a test replaces
// before building its dialog if it needs another.
class TestDeviceDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstScanOutcome_data();
    void firstScanOutcome();
    void labelPartsThatCannotBeRead_data();
    void labelPartsThatCannotBeRead();
    void rescanEmptiesThenRefillsInScanOrder();
    void noSystemFoundStillOffersRescanCloseAndHiddenSequence();

    void connectChain_data();
    void connectChain();
    void connectsTheSelectedSystem();
    void connectWithoutSelectionDoesNothing();
    void enterConnectsThePickedSystem();
    void enterWithNothingListedDoesNothing();

    void hiddenKeySequence_data();
    void hiddenKeySequence();

    void showFocusesDialogAndClosesSplashOnce();
    void splashThatFailsToCloseIsNotRetried();

    void connectedSystemOutcome_data();
    void connectedSystemOutcome();

private:
    // Lives from init() to cleanup(). The message boxes raised in between are read from its boxes
    // list, so a test can check kind, title and text without anyone answering a box.
    std::unique_ptr<PromptRecorder> prompts_;
};

void TestDeviceDialog::init()
{
    prompts_ = std::make_unique<PromptRecorder>();
    reset_sim_bench(bench_of(1));
}

void TestDeviceDialog::cleanup()
{
    prompts_.reset();
    // The closers registered by the splash tests capture local counters by reference. Dropping
    // them here keeps a dialog in a later test from calling one whose counter is gone.
    register_splash_closer(nullptr);
}

void TestDeviceDialog::firstScanOutcome_data()
{
    QTest::addColumn<int>("systems");
    QTest::addColumn<QString>("scan_failure");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("listed") << 2 << ""
                            << "Found 2 device(s). Select one and click Connect."
                            << QStringList{"COM1  |  Model 1", "COM2  |  Model 2"};
    QTest::newRow("empty") << 0 << ""
                           << "No xRTU/xRPU devices found." << QStringList{};
    // Two systems are on the bench, yet none may be listed: a failed scan gives an empty list
    // whatever is plugged in.
    QTest::newRow("failed") << 2 << "USB bus not readable"
                            << "Scan failed: USB bus not readable" << QStringList{};
}

void TestDeviceDialog::firstScanOutcome()
{
    QFETCH(int, systems);
    QFETCH(QString, scan_failure);
    QFETCH(QString, status);
    QFETCH(QStringList, listed);

    // Bench and fault must be in place before the dialog is built, because the constructor runs
    // the first scan and its outcome is read straight afterwards.
    reset_sim_bench(bench_of(systems));
    if (!scan_failure.isEmpty())
        vexa::sim::InjectFault(Call::Scan, throwing(scan_failure.toStdString()));

    DeviceSelectDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select xRTU / xRPU Device"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.lbl->text(), status);
    QCOMPARE(entries(dialog.cmb), listed);
    QCOMPARE(int(dialog._systems.size()), listed.size());
    // The list, the stored systems, the current index, the Connect button and the selection have
    // to agree: with entries the first is preselected, without them the index is -1 and there is
    // nothing to connect.
    QCOMPARE(dialog.cmb->currentIndex(), listed.isEmpty() ? -1 : 0);
    QCOMPARE(dialog.btn_connect->isEnabled(), !listed.isEmpty());
    QCOMPARE(dialog.selected_system().has_value(), !listed.isEmpty());
    QVERIFY(!dialog.trial_mode_requested);
    // Building the dialog does not close the splash; that waits until the dialog is shown.
    QVERIFY(!dialog._splash_closed);
}

// One unreadable part must not cost the other: only the failing half of the label is replaced, and
// the system stays in the list. The model half also depends on the synthesiser, so a Synth fault
// shows up as an unknown model.
void TestDeviceDialog::labelPartsThatCannotBeRead_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QString>("label");

    QTest::newRow("port") << Faults{{Call::ConnPort, throwing("gone")}} << "UnknownPort  |  Model 1";
    QTest::newRow("model") << Faults{{Call::Model, throwing("gone")}} << "COM1  |  UnknownModel";
    QTest::newRow("synthesiser") << Faults{{Call::Synth, throwing("gone")}} << "COM1  |  UnknownModel";
    QTest::newRow("both") << Faults{{Call::ConnPort, throwing("gone")}, {Call::Model, throwing("gone")}}
                          << "UnknownPort  |  UnknownModel";
}

void TestDeviceDialog::labelPartsThatCannotBeRead()
{
    QFETCH(Faults, faults);
    QFETCH(QString, label);

    inject(faults);
    DeviceSelectDialog dialog;
    QCOMPARE(entries(dialog.cmb), QStringList{label});
    QVERIFY(dialog.btn_connect->isEnabled());

    // Still connectable once the library answers again.
    vexa::sim::ClearFaults();
    // The connection goes by the stored system, not by its label text. The faults have to be gone
    // by now, since a remaining Synth fault would make Connect itself fail, as in the "Synth
    // fails" row of connectChain.
    dialog.btn_connect->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(vexa::sim::State(0).connected);
}

void TestDeviceDialog::rescanEmptiesThenRefillsInScanOrder()
{
    reset_sim_bench(bench_of(2));
    DeviceSelectDialog dialog;
    // Moved off the first entry so that the index of 0 checked after the rescan shows a real
    // reset.
    dialog.cmb->setCurrentIndex(1);

    // What the window shows while the scan blocks it.
    QString status_during_scan;
    // Starts at -1, a count no list can have, so a callback that never ran is not mistaken for an
    // emptied list.
    int entries_during_scan = -1;
    // A zero timer fires only when events are processed. Nothing between here and the checks does
    // that except the click on Rescan, so the callback sees the window in the state the scan
    // leaves it in: emptied, with the new status, not yet refilled. It must be queued before the
    // click.
    QTimer::singleShot(0, &dialog, [&] {
        status_during_scan = dialog.lbl->text();
        entries_during_scan = dialog.cmb->count();
    });
    // The bench grows from two systems to three behind the dialog's back, so the third entry can
    // only come from a new scan.
    vexa::sim::ResetBench(bench_of(3));
    dialog.btn_refresh->click();
    QCOMPARE(status_during_scan, QStringLiteral("Scanning for devices..."));
    QCOMPARE(entries_during_scan, 0);
    QCOMPARE(entries(dialog.cmb), (QStringList{"COM1  |  Model 1", "COM2  |  Model 2", "COM3  |  Model 3"}));
    QCOMPARE(dialog.cmb->currentIndex(), 0);
    QCOMPARE(dialog.lbl->text(), QStringLiteral("Found 3 device(s). Select one and click Connect."));

    // A rescan that fails after a good one must not leave the old entries behind, or Connect could
    // act on systems from the earlier scan.
    vexa::sim::InjectFault(Call::Scan, throwing("interface driver crashed"));
    dialog.btn_refresh->click();
    QCOMPARE(dialog.lbl->text(), QStringLiteral("Scan failed: interface driver crashed"));
    QCOMPARE(dialog.cmb->count(), 0);
    QVERIFY(dialog._systems.empty());
    QVERIFY(!dialog.btn_connect->isEnabled());
    QVERIFY(!dialog.selected_system());

    vexa::sim::ClearFaults();
    dialog.btn_refresh->click();
    QCOMPARE(dialog.cmb->count(), 3);
    QVERIFY(dialog.btn_connect->isEnabled());
}

void TestDeviceDialog::noSystemFoundStillOffersRescanCloseAndHiddenSequence()
{
    reset_sim_bench({});
    {
        DeviceSelectDialog dialog;
        QVERIFY(!dialog.btn_connect->isEnabled());
        // The system appears only after the dialog has found nothing, so Rescan has to work from
        // the empty state and enable Connect again.
        vexa::sim::ResetBench(bench_of(1));
        dialog.btn_refresh->click();
        QCOMPARE(entries(dialog.cmb), QStringList{"COM1  |  Model 1"});
        QVERIFY(dialog.btn_connect->isEnabled());
    }
    vexa::sim::ResetBench({});
    {
        DeviceSelectDialog dialog;
        // The signal is counted because the result code would prove nothing: a dialog that was
        // never closed also reports Rejected, which is 0.
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        dialog.btn_close->click();
        QCOMPARE(rejected.count(), 1);
    }
    {
        DeviceSelectDialog dialog;
        type_keys(&dialog, QStringLiteral("Shift+Q Shift+Z Shift+J"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.trial_mode_requested);
    }
}

// The rows follow the chain in order: Connect, then Open if that threw, then a second Connect,
// then the synthesiser and its validity. A failure at a step ends the attempt with its own text in
// one message box.
void TestDeviceDialog::connectChain_data()
{
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QString>("failure"); // the "Connect Failed" text; empty: accepted
    // Afterwards: a connection made before a failure is not undone, and a
    // successful Open() leaves the system open.
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("open");

    // Without a count the fault strikes each Connect, so the retry fails too. With a count of 1,
    // as in the second row, it is spent on the first call and the retry goes through.
    const Fault busy = throwing("link busy");
    QTest::newRow("first Connect") << true << Faults{} << "" << true << true;
    QTest::newRow("second Connect after Open")
        << true << Faults{{Call::Connect, throwing("link busy", 1)}} << "" << true << true;
    // Both error texts appear when Open throws, since the second alone would hide why Open was
    // tried. The link never came up, so both states stay false.
    QTest::newRow("Open fails") << true
                                << Faults{{Call::Connect, busy}, {Call::Open, throwing("port locked")}}
                                << "Connect() failed (link busy); Open() also failed (port locked)" << false
                                << false;
    QTest::newRow("Open returns false")
        << true << Faults{{Call::Connect, busy}, {Call::Open, returning(Fault::Kind::ReturnFalse)}}
        << "Connect() failed (link busy); Open() returned False" << false << false;
    // Traced: Connect throws, Open succeeds, Connect throws again. Only the last error is
    // reported, and the system is left open but not connected.
    QTest::newRow("second Connect fails")
        << true << Faults{{Call::Connect, busy}} << "link busy" << false << true;
    QTest::newRow("synthesiser not valid")
        << false << Faults{} << "Synthesiser is not valid on this system (check interface/connection)."
        << true << true;
    QTest::newRow("IsValid fails") << true << Faults{{Call::IsValid, throwing("no answer")}} << "no answer"
                                   << true << true;
    QTest::newRow("Synth fails") << true << Faults{{Call::Synth, throwing("no synthesiser board")}}
                                 << "no synthesiser board" << true << true;
}

void TestDeviceDialog::connectChain()
{
    QFETCH(bool, valid);
    QFETCH(Faults, faults);
    QFETCH(QString, failure);
    QFETCH(bool, connected);
    QFETCH(bool, open);

    SystemSpec spec;
    spec.valid = valid;
    reset_sim_bench({spec});
    DeviceSelectDialog dialog;
    // Injected after the dialog is built, so that the first scan and its labels run undisturbed
    // and the faults meet the Connect click alone.
    inject(faults);
    QSignalSpy finished(&dialog, &QDialog::finished);

    dialog.btn_connect->click();

    // The simulator's state is checked before the two outcomes part, so it holds for accepted and
    // failed attempts alike.
    QCOMPARE(vexa::sim::State(0).connected, connected);
    QCOMPARE(vexa::sim::State(0).open, open);
    if (failure.isEmpty()) {
        QVERIFY(prompts_->boxes.empty());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.trial_mode_requested);
        return;
    }
    QCOMPARE(prompts_->boxes.size(), std::size_t(1));
    QCOMPARE(prompts_->boxes[0].kind, QStringLiteral("critical"));
    QCOMPARE(prompts_->boxes[0].title, QStringLiteral("Connect Failed"));
    QCOMPARE(prompts_->boxes[0].text, failure);
    QCOMPARE(finished.count(), 0); // stays open for another attempt
}

void TestDeviceDialog::connectsTheSelectedSystem()
{
    reset_sim_bench(bench_of(3));
    DeviceSelectDialog dialog;
    // The middle of three: code that took the first or the last system instead would be caught by
    // the states below.
    dialog.cmb->setCurrentIndex(1);
    dialog.btn_connect->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!vexa::sim::State(0).connected);
    QVERIFY(vexa::sim::State(1).connected);
    QVERIFY(!vexa::sim::State(2).connected);
    QVERIFY(dialog.selected_system() == dialog._systems[1]);
}

void TestDeviceDialog::connectWithoutSelectionDoesNothing()
{
    DeviceSelectDialog dialog;
    // Clears the selection while the system stays listed, a state that differs from an empty list.
    dialog.cmb->setCurrentIndex(-1);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.btn_connect->click();
    QVERIFY(!dialog.selected_system());
    QCOMPARE(finished.count(), 0);
    QVERIFY(prompts_->boxes.empty());
    QVERIFY(!vexa::sim::State(0).connected);
}

namespace {

// The dialog shown and active, as the operator meets it.
bool show_active(DeviceSelectDialog& dialog)
{
    dialog.show();
    // False when the window does not become active in time, so callers must verify the result:
    // keys sent to an inactive window would not reach the focus widget.
    return QTest::qWaitForWindowActive(&dialog);
}

// A key as the window system delivers it: to the focus widget of the active window.
void key_to_window(QWidget* window, Qt::Key key)
{
    // Unlike press(), this takes the window's own path, so tab order, focus and the dialog's
    // handling of Enter all play their part. The window handle exists only once the dialog has
    // been shown.
    QTest::keyClick(window->windowHandle(), key);
}

} // namespace

// Picked with the keyboard: Tab to the list, Down twice, Enter.
void TestDeviceDialog::enterConnectsThePickedSystem()
{
    reset_sim_bench(bench_of(3));
    DeviceSelectDialog dialog;
    QVERIFY(show_active(dialog));
    // Enter in a Qt dialog can click a push button that the operator never chose. A count above
    // zero here would mean it rescanned, and so lost the selection, instead of connecting.
    QSignalSpy rescans(dialog.btn_refresh, &QPushButton::clicked);
    key_to_window(&dialog, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.cmb);
    // The list starts at index 0, so two steps down reach index 2, COM3.
    key_to_window(&dialog, Qt::Key_Down);
    key_to_window(&dialog, Qt::Key_Down);
    QCOMPARE(dialog.cmb->currentText(), QStringLiteral("COM3  |  Model 3"));

    key_to_window(&dialog, Qt::Key_Return);

    QCOMPARE(rescans.count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!vexa::sim::State(0).connected);
    QVERIFY(vexa::sim::State(2).connected);
    QVERIFY(dialog.selected_system() == dialog._systems[2]);
}

void TestDeviceDialog::enterWithNothingListedDoesNothing()
{
    reset_sim_bench({});
    DeviceSelectDialog dialog;
    QVERIFY(show_active(dialog));
    QSignalSpy rescans(dialog.btn_refresh, &QPushButton::clicked);
    QSignalSpy finished(&dialog, &QDialog::finished);

    // Return is tried with the focus where the dialog puts it on show, then the keypad's Enter
    // after Tab has moved on. Qt dialogs act on both keys, so neither may rescan or close.
    key_to_window(&dialog, Qt::Key_Return);
    key_to_window(&dialog, Qt::Key_Tab);
    key_to_window(&dialog, Qt::Key_Enter);

    QCOMPARE(rescans.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(prompts_->boxes.empty());
}

// One rule covers the letter rows: the dialog accepts when the last three presses are Q, Z and J
// in that order, each with Shift held. The Shift key's own press counts as a press, so it does no
// harm before the Q but breaks the run between letters.
void TestDeviceDialog::hiddenKeySequence_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("outcome"); // "open", "accepted" or "rejected"

    QTest::newRow("Shift held throughout") << "Shift+Shift Shift+Q Shift+Z Shift+J"
                                           << "accepted";
    QTest::newRow("Shift press without modifier, then letters") << "Shift Shift+Q Shift+Z Shift+J"
                                                                << "accepted";
    QTest::newRow("extra Q before") << "Shift+Q Shift+Q Shift+Z Shift+J"
                                    << "accepted";
    // After Z, Q, Z, J the last three presses are Q, Z, J, so the stray Z in front does not
    // matter.
    QTest::newRow("Z Q Z J") << "Shift+Z Shift+Q Shift+Z Shift+J"
                             << "accepted";
    QTest::newRow("J Q Z J") << "Shift+J Shift+Q Shift+Z Shift+J"
                             << "accepted";
    QTest::newRow("typed twice, first broken") << "Shift+Q Shift+Z A Shift+Q Shift+Z Shift+J"
                                               << "accepted";
    // The last three presses are Z, j, J: the unshifted j has broken the run, and the shifted J
    // after it cannot complete it.
    QTest::newRow("unshifted J in between") << "Shift+Q Shift+Z J Shift+J"
                                            << "open";
    QTest::newRow("unshifted letters") << "Q Z J"
                                       << "open";
    QTest::newRow("shifted A in between") << "Shift+Q Shift+Z Shift+A Shift+J"
                                          << "open";
    QTest::newRow("Shift pressed again") << "Shift+Q Shift+Shift Shift+Z Shift+J"
                                         << "open";
    QTest::newRow("Shift pressed again, no modifier") << "Shift+Q Shift Shift+Z Shift+J"
                                                      << "open";
    QTest::newRow("wrong order") << "Shift+J Shift+Z Shift+Q"
                                 << "open";
    QTest::newRow("incomplete") << "Shift+Q Shift+Z"
                                << "open";
    // A sequence under way must not swallow Escape.
    QTest::newRow("Escape still closes") << "Shift+Q Shift+Z Esc"
                                         << "rejected";
    QTest::newRow("Escape alone") << "Esc"
                                  << "rejected";
}

void TestDeviceDialog::hiddenKeySequence()
{
    QFETCH(QString, keys);
    QFETCH(QString, outcome);

    DeviceSelectDialog dialog;
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    type_keys(&dialog, keys);

    // Counting both signals tells the three outcomes apart: "open" means neither was sent. The
    // flag has to follow acceptance exactly, and no outcome may connect the listed system.
    QCOMPARE(accepted.count(), outcome == QStringLiteral("accepted") ? 1 : 0);
    QCOMPARE(rejected.count(), outcome == QStringLiteral("rejected") ? 1 : 0);
    QCOMPARE(dialog.trial_mode_requested, outcome == QStringLiteral("accepted"));
    QVERIFY(!vexa::sim::State(0).connected);
}

void TestDeviceDialog::showFocusesDialogAndClosesSplashOnce()
{
    int closes = 0;
    register_splash_closer([&] { ++closes; });
    DeviceSelectDialog dialog;
    QCOMPARE(closes, 0); // the first scan runs while the splash is still up

    // The device list would take the focus by default and swallow the letters.
    dialog.cmb->setFocus();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The focus has moved from the list to the dialog itself, so letters reach the key sequence
    // instead of searching the list.
    QCOMPARE(QApplication::focusWidget(), &dialog);
    QCOMPARE(closes, 1);
    QVERIFY(dialog._splash_closed);

    // Showing the dialog a second time must not call the closer again.
    dialog.hide();
    dialog.show();
    QCOMPARE(closes, 1);

    // The keys go where the focus really is, as they would for an operator. The dialog itself is
    // the fallback if no widget has the focus right after the second show.
    type_keys(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog,
              QStringLiteral("Shift+Q Shift+Z Shift+J"));
    QVERIFY(dialog.trial_mode_requested);
    QVERIFY(dialog.isHidden());
}

void TestDeviceDialog::splashThatFailsToCloseIsNotRetried()
{
    int attempts = 0;
    // The exception must not escape from show(). A failed attempt still counts as done, so the
    // flag is set and the closer is not called again.
    register_splash_closer([&] {
        ++attempts;
        throw std::runtime_error("splash already gone");
    });
    DeviceSelectDialog first;
    first.show();
    QVERIFY(first._splash_closed);
    first.hide();
    first.show();
    // A new dialog has a flag of its own, so this part shows that the failed closer is not tried
    // again by a later dialog either, while that dialog still marks the splash as closed.
    DeviceSelectDialog second;
    second.show();
    QCOMPARE(attempts, 1);
    QVERIFY(second._splash_closed);
}

// An action is one of the fixed words connect, close and "fail close", or else a key string handed
// to type_keys.
void TestDeviceDialog::connectedSystemOutcome_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("outcome"); // "system", "marker" or "nothing"

    QTest::newRow("Connect") << "connect"
                             << "system";
    QTest::newRow("hidden sequence") << "Shift+Q Shift+Z Shift+J"
                                     << "marker";
    QTest::newRow("Close") << "close"
                           << "nothing";
    QTest::newRow("Escape") << "Esc"
                            << "nothing";
    QTest::newRow("Connect fails, then Close") << "fail close"
                                               << "nothing";
}

void TestDeviceDialog::connectedSystemOutcome()
{
    QFETCH(QString, action);
    QFETCH(QString, outcome);

    // Stands in for the modal loop, which would otherwise wait for an operator: it gets the
    // finished dialog, carries out the row's action and returns the result code as exec() would.
    prompts().run_dialog = [&](QDialog* dialog) {
        auto* dlg = static_cast<DeviceSelectDialog*>(dialog);
        if (action == QStringLiteral("connect")) {
            dlg->btn_connect->click();
        } else if (action == QStringLiteral("close")) {
            dlg->btn_close->click();
        } else if (action == QStringLiteral("fail close")) {
            // Injected once the dialog exists, so only the validity check in Connect fails. The
            // dialog stays open after the message and Close then ends it; the caller gets nothing,
            // although the link itself was made.
            vexa::sim::InjectFault(Call::IsValid, returning(Fault::Kind::ReturnFalse));
            dlg->btn_connect->click();
            dlg->btn_close->click();
        } else {
            type_keys(dlg, action);
        }
        return dlg->result();
    };
    const std::optional<vexa::VexaSystem> handle = DeviceSelectDialog::get_connected_system(nullptr);

    QCOMPARE(handle.has_value(), outcome != QStringLiteral("nothing"));
    if (outcome == QStringLiteral("system")) {
        QVERIFY(handle->IsSystem());
        QCOMPARE(QString::fromStdString(handle->ConnPort()), QStringLiteral("COM1"));
        QVERIFY(vexa::sim::State(0).connected);
    }
    // The marker is a value that is present but is no system: asking it for a synthesiser throws.
    // Callers therefore have to test IsSystem() and not just whether they got a value.
    if (outcome == QStringLiteral("marker")) {
        QVERIFY(!handle->IsSystem());
        QVERIFY_THROWS_EXCEPTION(vexa::VexaError, handle->Synth());
    }
}

// Creates the QApplication the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestDeviceDialog)
#include "test_device_dialog.moc"
