// Main window frame: start-up console lines, device objects, layout, enabled controls, console limits.
#include "app/compensation_tool.h"
#include "helpui/help_overlay.h"
#include "support/test_support.h"
#include "support/tool_texts.h"
#include "tuning/wheel_fine_adjust.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <algorithm>

using vexa::sim::Call;
using vexa::sim::Fault;
using vexa::sim::SystemSpec;

namespace {

// Which device control objects a window holds, as "synth cap sp sf vco" minus the absent ones.
QString device_objects(const CompensationTool& tool)
{
    // The order is fixed, so the result can be compared as one string. A window without a device
    // gives an empty string.
    QStringList held;
    if (tool.synth)
        held << "synth";
    if (tool.cap)
        held << "cap";
    if (tool.sp)
        held << "sp";
    if (tool.sf)
        held << "sf";
    if (tool.vco)
        held << "vco";
    return held.join(QLatin1Char(' '));
}

// Disables every control an operator works (buttons, boxes, sliders, tables) once the window
// goes on to build another widget, as a start that failed half-way would leave it: afterwards
// only the constructor's own enabling enables it.
class DisabledWhileBuilt : public QObject {
public:
    // Installed on the application, the filter sees the events of every object in its thread. It
    // must therefore exist before the window is made, and be removed before the test builds
    // anything it wants left alone.
    DisabledWhileBuilt() { qApp->installEventFilter(this); }
    bool disabled(const QWidget* control) const
    {
        // An entry turns null when its widget is destroyed, so a null argument could match one.
        // Callers check the control for null first.
        return std::find(disabled_.begin(), disabled_.end(), control) != disabled_.end();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt sends ChildAdded while the child may still be under construction. Its being a widget
        // is already known then, but casts to its final class would still fail, which is why it is
        // only stored here and judged later.
        if (event->type() != QEvent::ChildAdded)
            return false;
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (!child->isWidgetType())
            return false;
        // The new widget is still being made, and so may be one of those before it (a table
        // making its scroll bars): each is looked at again until it shows as a control.
        for (const QPointer<QWidget>& w : built_)
            if (w && w->isEnabled() && is_control(w)) {
                // A control that the constructor enabled too early is still enabled here and gets
                // disabled again, so only enabling done after the last widget is built survives.
                // It may then be listed twice, which does not affect the lookup.
                w->setEnabled(false);
                disabled_.push_back(w);
            }
        // Stored after the loop, so a widget is first examined when the next one is added. The
        // last widget built is never disabled by this filter.
        built_.push_back(static_cast<QWidget*>(child));
        // Events are only watched, never held back, so the window is built as it would be without
        // the filter.
        return false;
    }

private:
    static bool is_control(const QWidget* w)
    {
        // Base classes cover whole families: both kinds of spin box, scroll bars along with
        // sliders, and tables along with other item views.
        return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSpinBox*>(w)
               || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w)
               || qobject_cast<const QAbstractItemView*>(w);
    }

    // Guarded pointers, because a widget may be destroyed while the window is still being built;
    // the loop skips those that have become null.
    std::vector<QPointer<QWidget>> built_;
    std::vector<QPointer<QWidget>> disabled_;
};

// What a screen reader announces a control by: its accessible name (a combo box's current entry is
// its value, not its name).
QString announced_name(QWidget* control)
{
    // Qt keeps ownership of the interface, so it is not deleted here. A control without one yields
    // an empty name, which the tests treat as unnamed.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(control);
    return a11y ? a11y->text(QAccessible::Name) : QString();
}

// The operator's controls: what takes the keyboard and acts or holds a value.
bool is_keyboard_control(const QWidget* w)
{
    // The Tab test drops the helper widgets inside larger controls, such as scroll bars, which
    // take no focus. Strong focus includes the Tab bit and passes; focus by click alone does not.
    return (w->focusPolicy() & Qt::TabFocus)
           && (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w)
               || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w)
               || qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QPlainTextEdit*>(w));
}

} // namespace

class TestMainWindowFrame : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startWithDevice_data();
    void startWithDevice();
    void frameAfterStart();
    void allControlsEnabled_data();
    void allControlsEnabled();
    void firstSize();
    void windowHasItsOwnIcon();
    void consoleIsTheLoggersPane();

    void controlsNamedAfterTheirLabels_data();
    void controlsNamedAfterTheirLabels();
    void everyControlHasADistinctName();

private:
    // Lives for one test row: made before the window, so that prompts raised during construction
    // are caught, and inspected once the row is over.
    std::unique_ptr<PromptRecorder> prompts_;
};

void TestMainWindowFrame::init()
{
    prompts_ = std::make_unique<PromptRecorder>();
}

void TestMainWindowFrame::cleanup()
{
    // Runs after every row of every test here, so a message box raised anywhere in them fails that
    // row, not only one raised by the constructor.
    QVERIFY(prompts_->boxes.empty()); // construction never prompts
    prompts_.reset();
}

void TestMainWindowFrame::startWithDevice_data()
{
    QTest::addColumn<bool>("no_device");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("failing_call"); // a Call, or -1
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("connect_line");
    QTest::addColumn<QStringList>("startup_lines");

    const QString applying =
        QStringLiteral("[Startup] Applying startup settings: DDS=50.00%  CH1=50.00%  CH2=50.00%");
    const QStringList applied{applying, "[Startup] Startup RF settings applied."};
    QTest::newRow("valid synthesiser") << false << true << -1 << "synth cap sp sf vco" << true << applied;
    // The synthesiser object is kept although it is invalid, but nothing is built on it and no
    // startup settings are tried.
    QTest::newRow("invalid synthesiser") << false << false << -1 << "synth" << false << QStringList{};
    // Cap and sp are already held when this call fails, so the settings are attempted and the
    // failure is reported as a console line, while sf and vco stay absent.
    QTest::newRow("SystemFunc fails")
        << false << true << int(Call::SystemFunc) << "synth cap sp" << false
        << QStringList{applying, "[Startup] Failed to apply startup settings: SystemFunc not available."};
    // This failure comes earlier: only synth is left, and the console does not even say that
    // settings are being applied.
    QTest::newRow("GetCap fails") << false << true << int(Call::GetCap) << "synth" << false << QStringList{};
    // An unreadable port costs only the connect line. All objects are still created and the
    // settings applied.
    QTest::newRow("port unreadable") << false << true << int(Call::ConnPort) << "synth cap sp sf vco" << false
                                     << applied;
    QTest::newRow("no device") << true << true << -1 << "" << false << QStringList{};
}

void TestMainWindowFrame::startWithDevice()
{
    QFETCH(bool, no_device);
    QFETCH(bool, valid);
    QFETCH(int, failing_call);
    QFETCH(QString, held);
    QFETCH(bool, connect_line);
    QFETCH(QStringList, startup_lines);

    SystemSpec spec;
    spec.port = "USB-7";
    spec.model = "xRPU-2";
    spec.valid = valid;
    vexa::VexaSystem system = connect_sim_system({spec});
    // The fault is set after the simulated system has connected, so it strikes the calls made
    // while the window is being built and not the connection itself.
    if (failing_call >= 0)
        vexa::sim::InjectFault(Call(failing_call), throwing("bus timeout"));

    // In the row without a device a simulated system still exists, yet the window must not pick it
    // up by itself: it holds what it was handed.
    auto tool = make_tool(no_device ? vexa::VexaSystem::NoDevice() : system);

    QCOMPARE(device_objects(*tool), held);
    QVERIFY(tool->vexa == (no_device ? vexa::VexaSystem::NoDevice() : system));
    // Built in the order the window writes: connection, model count, startup settings, closing
    // start lines. The whole list is compared, so an extra, missing or misplaced line fails.
    QStringList expected;
    if (connect_line)
        expected << QStringLiteral("[Connect] Connected to: USB-7 | xRPU-2");
    // The count is taken from the library's own list, so a change in the number of models does not
    // break the test.
    expected << QStringLiteral("[AO models] Loaded %1 model(s).").arg(vexa::AODeviceList::GetList().size());
    expected << startup_lines << kStartLines;
    QCOMPARE(console_messages(tool->console), expected);
}

void TestMainWindowFrame::frameAfterStart()
{
    auto tool = make_tool(connect_sim_system());

    QCOMPARE(tool->windowTitle(), QStringLiteral("AO Device Compensation Tool"));
    QCOMPARE(tool->tabs->count(), 3);
    QCOMPARE(tool->tabs->tabText(0), QStringLiteral("1) Setup / Generate"));
    QCOMPARE(tool->tabs->tabText(1), QStringLiteral("2) Tuning"));
    QCOMPARE(tool->tabs->tabText(2), QStringLiteral("3) Save / Store"));
    QCOMPARE(tool->tabs->currentIndex(), 0);

    QCOMPARE(tool->btn_help->text(), QStringLiteral("Help"));
    QVERIFY(tool->btn_help->isCheckable());
    QVERIFY(!tool->btn_help->isChecked());
    QCOMPARE(tool->btn_help->toolTip(), QStringLiteral("Show help for the current tab"));
    QCOMPARE(tool->btn_help->minimumWidth(), 90);
    // The window is never shown in this test, so isVisible would be false for any child. isHidden
    // tells whether the overlay itself was hidden.
    QVERIFY(tool->_help_overlay->isHidden());
    QCOMPARE(tool->_help_overlay->parentWidget(), tool->tabs);

    // Searched for among the children because QMainWindow's menuBar() and statusBar() create the
    // bar when there is none, so asking through them would defeat the check.
    QVERIFY(!tool->findChild<QMenuBar*>());
    QVERIFY(!tool->findChild<QToolBar*>());
    QVERIFY(!tool->findChild<QStatusBar*>());

    // Top to bottom: tabs (taking the spare height), Help row at the right, "Console", the console.
    auto* root = qobject_cast<QVBoxLayout*>(tool->centralWidget()->layout());
    // QVERIFY leaves the test on failure, so the casts checked this way are never used as null
    // pointers in the lines that follow.
    QVERIFY(root);
    QCOMPARE(root->count(), 4);
    QCOMPARE(root->itemAt(0)->widget(), tool->tabs);
    // With stretch 1 here and 0 for the console below, extra window height goes to the tabs.
    QCOMPARE(root->stretch(0), 1);
    QLayout* help_row = root->itemAt(1)->layout();
    QVERIFY(help_row);
    QCOMPARE(help_row->spacing(), 8);
    QCOMPARE(help_row->contentsMargins(), QMargins());
    QCOMPARE(help_row->count(), 2);
    // The spacer comes before the button and takes up the free width, which pushes Help to the
    // right edge.
    QVERIFY(help_row->itemAt(0)->spacerItem());
    QCOMPARE(help_row->itemAt(1)->widget(), tool->btn_help);
    auto* console_label = qobject_cast<QLabel*>(root->itemAt(2)->widget());
    QVERIFY(console_label);
    QCOMPARE(console_label->text(), QStringLiteral("Console"));
    QCOMPARE(root->itemAt(3)->widget(), tool->console);
    QCOMPARE(root->stretch(3), 0);
    QVERIFY(tool->console->isReadOnly());

    QVERIFY(tool->lut_points_global.empty());
    QCOMPARE(tool->amp_interp_style, int(vexa::InterpolationStyle_LINEAR));
    QCOMPARE(tool->phase_interp_style, int(vexa::InterpolationStyle_LINEAR));
    QVERIFY(!tool->_table_updating);
    QVERIFY(!tool->sync_wipers);
    QVERIFY(!tool->_sync_guard);
    // Being a child of the window, the filter is destroyed with it and needs no cleanup of its
    // own. The same holds for the timer below.
    QVERIFY(tool->_wheel_filter && tool->_wheel_filter->parent() == tool.get());
    QVERIFY(tool->_tone_debounce->isSingleShot());
    // The timer exists but is not running, so start-up leaves no delayed action waiting.
    QVERIFY(!tool->_tone_debounce->isActive());
    QCOMPARE(tool->_tone_debounce->parent(), tool.get());
}

void TestMainWindowFrame::allControlsEnabled_data()
{
    QTest::addColumn<bool>("no_device");
    QTest::newRow("device") << false;
    QTest::newRow("no device") << true;
}

void TestMainWindowFrame::allControlsEnabled()
{
    QFETCH(bool, no_device);
    // Widgets start enabled: only controls disabled while the window is built show that the
    // constructor enables them.
    DisabledWhileBuilt disabled;
    auto tool = make_tool(no_device ? vexa::VexaSystem::NoDevice() : connect_sim_system());
    // Removed as soon as the window is complete, so nothing created afterwards disables a control
    // again before the checks.
    qApp->removeEventFilter(&disabled);
    // Each name serves twice: as the object name the control must carry and as the message when a
    // check fails.
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"btn_generate_download", tool->btn_generate_download},
        {"spin_fmin", tool->spin_fmin},
        {"spin_fmax", tool->spin_fmax},
        {"spin_points", tool->spin_points},
        {"spin_start_ampl", tool->spin_start_ampl},
        {"ao_model", tool->ao_model},
        {"spin_wl_nm", tool->spin_wl_nm},
        {"btn_stop_tone", tool->btn_stop_tone},
        {"tgl_amp_enable", tool->tgl_amp_enable},
        {"btn_sync_wipers", tool->btn_sync_wipers},
        {"sld_dds", tool->sld_dds},
        {"sld_w1", tool->sld_w1},
        {"sld_w2", tool->sld_w2},
        {"tbl", tool->tbl},
        {"sld_ampl", tool->sld_ampl},
        {"sld_phase", tool->sld_phase},
        {"cmb_amp_interp", tool->cmb_amp_interp},
        {"cmb_phase_interp", tool->cmb_phase_interp},
        {"btn_save_lut", tool->btn_save_lut},
        {"btn_store_default", tool->btn_store_default},
        {"spin_timeout", tool->spin_timeout},
    };
    for (const auto& [name, control] : controls) {
        QVERIFY2(control, name);
        QCOMPARE(control->objectName(), QString::fromLatin1(name));
        // Shows that the control really was disabled during the build. Without this, the next
        // check would also pass for one the constructor never touched.
        QVERIFY2(disabled.disabled(control), name);
        QVERIFY2(control->isEnabled(), name);
    }
}

void TestMainWindowFrame::firstSize()
{
    auto tool = make_tool(connect_sim_system());
    tool->show();
    QVERIFY(QTest::qWaitForWindowExposed(tool.get()));
    // Measured once the window is on screen, since showing it can still change its size. The first
    // height equals the minimum of 750, so the window can be made narrower, down to 600, but not
    // lower.
    QCOMPARE(tool->size(), QSize(1000, 750));
    QCOMPARE(tool->minimumSize(), QSize(600, 750));
}

// Whether the resource folder's icon file is found or missing is the entry point's test (the
// application icon); here, that the window takes the icon as its own.
void TestMainWindowFrame::windowHasItsOwnIcon()
{
    // A window without its own icon reports the application's. Clearing that first means an icon
    // found below can only be the window's.
    QApplication::setWindowIcon(QIcon());
    qputenv("AOC_RESOURCE_DIR",
            QFileInfo(QFINDTESTDATA("../packaging/Korvane.ico")).absolutePath().toLocal8Bit());
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    // The variable is needed only while the window is constructed, and is dropped before the check
    // so that a failure cannot leave it set for later tests.
    qunsetenv("AOC_RESOURCE_DIR");
    QVERIFY(!tool->windowIcon().isNull());
}

// How the logger stamps, trims and scrolls is the console logger's test; here, that the window's
// logger writes to its console, and the console keeps the newest 5000 lines.
void TestMainWindowFrame::consoleIsTheLoggersPane()
{
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    QCOMPARE(tool->console->maximumBlockCount(), 5000);
    tool->log->log(QStringLiteral("to the console"));
    // Read back directly after the call, so the logger has to write to the console at once and not
    // through a queued event.
    QCOMPARE(console_messages(tool->console).last(), QStringLiteral("to the console"));
}

void TestMainWindowFrame::controlsNamedAfterTheirLabels_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    // Pairs an object name with the name announced for it. Amplitude and Phase each occur twice,
    // once for a combo box and once for a slider, which the role keeps apart.
    const std::pair<const char*, const char*> rows[] = {
        {"spin_fmin", "f_min"},
        {"spin_fmax", "f_max"},
        {"spin_points", "LUT points"},
        {"spin_start_ampl", "Start amplitude"},
        {"ao_model", "AO model"},
        {"spin_wl_nm", "Wavelength"},
        {"btn_generate_download", "Generate starting LUT"},
        {"btn_stop_tone", "Stop tone"},
        {"tgl_amp_enable", "Amplifier"},
        {"btn_sync_wipers", "Sync channel wipers"},
        {"sld_dds", "DDS power"},
        {"sld_w1", "Channel 1"},
        {"sld_w2", "Channel 2"},
        {"cmb_amp_interp", "Amplitude"},
        {"cmb_phase_interp", "Phase"},
        {"tbl", "Control points"},
        {"sld_ampl", "Amplitude"},
        {"sld_phase", "Phase"},
        {"spin_timeout", "DL/Verify timeout"},
        {"btn_save_lut", "Save LUT (.lut)"},
        {"btn_store_default", "Store as DEFAULT on synthesiser"},
        {"btn_help", "Help"},
        {"console", "Console"},
    };
    for (const auto& [control, name] : rows)
        QTest::newRow(control) << QString::fromLatin1(control) << QString::fromLatin1(name);
}

void TestMainWindowFrame::controlsNamedAfterTheirLabels()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    auto* widget = tool->findChild<QWidget*>(control);
    QVERIFY(widget);
    QCOMPARE(announced_name(widget), name);
    // For a combo box the current entry must be announced as the value, so that naming the box
    // after its label does not hide what is selected.
    if (auto* box = qobject_cast<QComboBox*>(widget))
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Value), box->currentText());
}

// Every control has a name, and no two controls of a kind share one.
void TestMainWindowFrame::everyControlHasADistinctName()
{
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    QSet<QString> seen;
    int controls = 0;
    for (QWidget* w : tool->findChildren<QWidget*>()) {
        if (!is_keyboard_control(w))
            continue;
        ++controls;
        const QString name = announced_name(w);
        const QString what = QStringLiteral("%1: \"%2\"").arg(w->objectName(), name);
        QVERIFY2(!name.isEmpty(), qPrintable(what));
        // The role is part of the key, so a slider and a combo box may both be called Amplitude,
        // but two sliders may not.
        const QString key = QString::number(QAccessible::queryAccessibleInterface(w)->role()) + name;
        QVERIFY2(!seen.contains(key), qPrintable(what));
        seen << key;
    }
    // Matches the 23 controls in the table of names above. Without a lower limit the test would
    // also pass if the filter let no widget through and the loop checked nothing.
    QVERIFY(controls >= 23);
}

QTEST_MAIN(TestMainWindowFrame)
#include "test_main_window_frame.moc"
