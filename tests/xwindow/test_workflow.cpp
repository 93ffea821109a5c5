// The whole workflow in a real X window. The tool's entry function runs the
// real device dialog and main window on an X server (Xvfb, started on a free
// display by run_on_xvfb.sh) against the simulated synthesiser, and the
// operator's part is played with mouse clicks, key presses and wheel turns on
// the widgets on screen: pick the device (Connect, or Shift+Q Z J for
// no-device mode), generate a LUT with an AO model, edit points by cell,
// slider and wheel, change both styles, toggle sync and the amplifier, save a
// LUT, store the default table, read the help of each tab and follow a help
// link, close the window. The test checks the console lines, the saved file,
// the device's default table and the exit status, and keeps screenshots of
// each tab, taken from the X server, in AOC_ARTIFACT_DIR.

// Mouse events of the test go through the window system's input path, as the
// X server's would (press, release and double-click detection included),
// not straight to the widget.
#define QTEST_QPA_MOUSE_HANDLING

#include "app/compensation_tool.h"
#include "app/device_select_dialog.h"
#include "app/entry.h"
#include "helpui/help_overlay.h"
#include "helpui/help_page.h"
#include "lut/sorted_points.h"
#include "support/table_checks.h"
#include "support/test_support.h"
#include "support/tool_texts.h"
#include "support/web_view_helpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>
#include <qcustomplot.h>

#include <cmath>
#include <functional>

namespace {

enum class Mode { Connected, NoDevice };

const QString kModel = QStringLiteral("VXD-TL110");
constexpr QRgb kAmplitudeColour = 0x1f77b4;
constexpr QRgb kPhaseColour = 0xff7f0e;
constexpr QRgb kHelpPanelGrey = 0x787878;

QString fixed(double x, int decimals)
{
    return QString::asprintf("%.*f", decimals, x);
}

QString artifact_path(const QString& name)
{
    const QString dir = qEnvironmentVariable("AOC_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// What the X server shows of a widget (the web view's pixels included, which a widget grab misses).
QImage screen_image(QWidget* widget)
{
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    return widget->screen()
        ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int pixels_of(const QImage& image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xffffff) == colour ? 1 : 0;
    return n;
}

// Lets pending paints reach the X server before a grab.
void let_paint()
{
    QTest::qWait(150);
}

// Keys as the X server delivers them: to the focus widget of the active window.
void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int times = 1)
{
    target->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < times; ++i)
        QTest::keyClick(target->window()->windowHandle(), key, modifiers);
}

// The hidden sequence with Shift held down throughout: one press of Shift,
// then Q, Z and J.
void type_hidden_sequence(QWindow* window)
{
    QTest::simulateEvent(window, true, Qt::Key_Shift, Qt::ShiftModifier, QString(), false);
    for (const auto& [key, text] : {std::pair{Qt::Key_Q, "Q"}, {Qt::Key_Z, "Z"}, {Qt::Key_J, "J"}}) {
        QTest::simulateEvent(window, true, key, Qt::ShiftModifier, QString::fromLatin1(text), false);
        if (window->isVisible())
            QTest::simulateEvent(window, false, key, Qt::ShiftModifier, QString::fromLatin1(text), false);
    }
}

void turn_wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF at = QPointF(target->rect().center());
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

void click_tab(QTabWidget* tabs, int index)
{
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    QCOMPARE(tabs->currentIndex(), index);
}

// `expected` appear in the console in this order, other lines between them allowed.
QString missing_in_order(const QStringList& console, const QStringList& expected)
{
    qsizetype at = 0;
    for (const QString& line : expected) {
        at = console.indexOf(line, at);
        if (at < 0)
            return line;
        ++at;
    }
    return {};
}

// ---------------------------------------------------------------- one run of the program

// The operator at the X display during one run of the entry function.
class Workflow {
public:
    Workflow(Mode mode, PromptRecorder& prompts)
        : mode_(mode)
        , prompts_(prompts)
        , run_(mode == Mode::Connected ? QStringLiteral("connected") : QStringLiteral("no-device"))
    {
    }

    void operate_dialog(DeviceSelectDialog* dialog);
    void operate_window(CompensationTool* tool);

    // What the run left behind, for the checks after the program has ended.
    bool window_seen = false;
    QStringList console;

private:
    bool device() const { return mode_ == Mode::Connected; }
    QStringList lines() const { return console_messages(tool_->console); }
    QStringList lines_since(qsizetype before) const { return lines().mid(before); }
    QString last_line_with(const QString& prefix) const
    {
        const QStringList with = lines().filter(prefix);
        return with.isEmpty() ? QString() : with.last();
    }
    void shoot(QWidget* widget, const QString& name);
    LUTPoint point(int row) const { return tool_->lut_points_global.at(static_cast<std::size_t>(row)); }
    void expect_tone_of(int row);
    void edit_cell(int row, int column, const QString& text);

    void window_opens();
    void generate_with_model();
    void select_and_edit_points();
    void slider_and_wheel();
    void change_styles();
    void rf_drive_controls();
    void plot_holds_both_colours();
    void save_lut();
    void store_default();
    void help_on_each_tab();

    Mode mode_;
    PromptRecorder& prompts_;
    QString run_;
    CompensationTool* tool_ = nullptr;
    std::size_t boxes_before_window_ = 0;
};

void Workflow::shoot(QWidget* widget, const QString& name)
{
    let_paint();
    const QImage image = screen_image(widget);
    QVERIFY2(!image.isNull() && image.size() == widget->size(), qPrintable(name));
    QVERIFY2(image.save(artifact_path(run_ + QLatin1Char('-') + name + QStringLiteral(".png"))),
             qPrintable(name));
}

void Workflow::operate_dialog(DeviceSelectDialog* dialog)
{
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Select xRTU / xRPU Device"));
    QCOMPARE(dialog->lbl->text(), QStringLiteral("Found 1 device(s). Select one and click Connect."));
    QCOMPARE(dialog->cmb->currentText(), QStringLiteral("SIM0  |  xRTU-4 (simulated)"));
    QVERIFY(dialog->hasFocus());
    QVERIFY(!QApplication::windowIcon().isNull());
    shoot(dialog, QStringLiteral("dialog"));
    if (device())
        QTest::mouseClick(dialog->btn_connect, Qt::LeftButton);
    else
        type_hidden_sequence(dialog->windowHandle());
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

void Workflow::operate_window(CompensationTool* tool)
{
    tool_ = tool;
    window_seen = true;
    boxes_before_window_ = prompts_.boxes.size();
    const std::pair<const char*, void (Workflow::*)()> steps[] = {
        {"window opens", &Workflow::window_opens},
        {"generate", &Workflow::generate_with_model},
        {"select and edit points", &Workflow::select_and_edit_points},
        {"slider and wheel", &Workflow::slider_and_wheel},
        {"styles", &Workflow::change_styles},
        {"RF drive", &Workflow::rf_drive_controls},
        {"plot", &Workflow::plot_holds_both_colours},
        {"save", &Workflow::save_lut},
        {"store", &Workflow::store_default},
        {"help", &Workflow::help_on_each_tab},
    };
    for (const auto& [name, step] : steps) {
        (this->*step)();
        if (QTest::currentTestFailed()) {
            qWarning("%s run: the workflow stopped in step \"%s\"", qPrintable(run_), name);
            break;
        }
    }
    console = lines();
}

void Workflow::window_opens()
{
    QVERIFY(QTest::qWaitForWindowExposed(tool_));
    // The X server runs no window manager: the test gives the new window the focus, as one would.
    tool_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(tool_));
    QCOMPARE(tool_->windowTitle(), QStringLiteral("AO Device Compensation Tool"));
    QCOMPARE(tool_->size(), QSize(1000, 750));
    QCOMPARE(tool_->tabs->currentIndex(), 0);
    QVERIFY(!tool_->btn_help->isChecked());

    // No-device mode says so before the window opens; a connection shows no box.
    QCOMPARE(boxes_before_window_, std::size_t(device() ? 0 : 1));
    if (!device()) {
        QCOMPARE(prompts_.boxes[0].title, QStringLiteral("Mode"));
        QCOMPARE(prompts_.boxes[0].text, QStringLiteral("Trial mode selected."));
    }

    QStringList expected;
    if (device())
        expected << QStringLiteral("[Connect] Connected to: SIM0 | xRTU-4 (simulated)");
    expected << QStringLiteral("[AO models] Loaded %1 model(s).").arg(vexa::AODeviceList::GetList().size());
    if (device())
        expected << QStringLiteral("[Startup] Applying startup settings: DDS=50.00%  CH1=50.00%  CH2=50.00%")
                 << QStringLiteral("[Startup] Startup RF settings applied.");
    for (const QString& line : kStartLines)
        expected << line;
    QCOMPARE(lines(), expected);
    shoot(tool_, QStringLiteral("tab1-setup"));
}

void Workflow::generate_with_model()
{
    // The first model of the list, picked with the keyboard; the initial 532 nm.
    press(tool_->ao_model, Qt::Key_Down);
    QCOMPARE(tool_->ao_model->currentText(), kModel);
    const vexa::CompensationFunction function =
        vexa::AODevice(kModel.toStdString()).GetCompensationFunction(vexa::Micrometre(0.532));
    double lowest = function[0].Freq().value;
    double highest = lowest;
    for (const auto& spec : function) {
        lowest = std::min(lowest, spec.Freq().value);
        highest = std::max(highest, spec.Freq().value);
    }
    const qsizetype before = lines().size();

    QTest::mouseClick(tool_->btn_generate_download, Qt::LeftButton);

    QCOMPARE(prompts_.boxes.size(), boxes_before_window_ + 1);
    QCOMPARE(prompts_.boxes.back().title, QStringLiteral("LUT"));
    QCOMPARE(prompts_.boxes.back().text, QStringLiteral("Proceed to tuning tab."));
    QCOMPARE(tool_->lut_points_global.size(), std::size_t(16));
    QCOMPARE(tool_->tabs->currentIndex(), 0);
    const QString missing = missing_in_order(
        lines_since(before),
        {QStringLiteral("[AO] Using wavelength: 0.5320 \u00b5m"),
         QStringLiteral("[AO] CompensationFunction points: %1").arg(function.size()),
         QStringLiteral("[AO] Seed phase OK: cfunc_pts=%1 f=[%2..%3] MHz")
             .arg(function.size())
             .arg(fixed(lowest, 3), fixed(highest, 3)),
         QStringLiteral("[LUT] Phase seeded from AO model '%1'.").arg(kModel),
         QStringLiteral("[LUT] Generated 16 points. start_ampl=60.00% interior, edges=0%."),
         QStringLiteral("[LUT] Build table: size=1024 f=[100.000000..140.000000] MHz  ApplyFunction "
                        "amp=True(Linear), phase=True(Linear)"),
         QStringLiteral("[Tuning] Loaded 16 point(s). Row 0 selected.")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

// The tone plays the selected point once the tone timer has run (with a device only).
void Workflow::expect_tone_of(int row)
{
    if (!device())
        return;
    const LUTPoint p = point(row);
    const QString line = QStringLiteral("[Tone] idx=%1 f=%2MHz amp=%3% ph=%4\u00b0")
                             .arg(row)
                             .arg(fixed(p.f_mhz, 6), fixed(p.ampl_pct, 2), fixed(p.phase_deg, 2));
    QTRY_COMPARE(last_line_with(QStringLiteral("[Tone] ")), line);
    const vexa::sim::DeviceState state = vexa::sim::State(0);
    QVERIFY(state.tone.has_value());
    QCOMPARE(state.tone->freq.value, p.f_mhz);
    QCOMPARE(state.tone->ampl.value, p.ampl_pct);
    QCOMPARE(state.tone->phase.value, p.phase_deg);
}

// Double-click on the cell, type over its text, press Return.
void Workflow::edit_cell(int row, int column, const QString& text)
{
    QTableWidgetItem* item = tool_->tbl->item(row, column);
    tool_->tbl->scrollToItem(item);
    QTest::mouseDClick(tool_->tbl->viewport(), Qt::LeftButton, {}, tool_->tbl->visualItemRect(item).center());
    // The editor is deleted later, once closed.
    const QPointer<QWidget> editor = QApplication::focusWidget();
    QVERIFY(editor && editor->parentWidget() == tool_->tbl->viewport());
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!editor || !editor->isVisible());
}

void Workflow::select_and_edit_points()
{
    click_tab(tool_->tabs, 1);
    expect_tone_of(0);

    // Row 3 by a click on its frequency cell.
    QTableWidgetItem* cell = tool_->tbl->item(3, 0);
    QTest::mouseClick(tool_->tbl->viewport(), Qt::LeftButton, {}, tool_->tbl->visualItemRect(cell).center());
    QCOMPARE(tool_->_selected_index(), std::optional<int>(3));
    QCOMPARE(tool_->sld_ampl->value(), 6000);
    QCOMPARE(tool_->lbl_ampl->text(), QStringLiteral("60.00 %"));
    expect_tone_of(3);

    edit_cell(3, 1, QStringLiteral("42.5"));
    QCOMPARE(point(3).ampl_pct, 42.5);
    QCOMPARE(tool_->sld_ampl->value(), 4250);
    QCOMPARE(tool_->lbl_ampl->text(), QStringLiteral("42.50 %"));
    expect_tone_of(3);

    // A phase beyond a half turn: wrapped and rewritten. The double-click that
    // opened the editor selected row 5; a click goes back to row 3.
    edit_cell(5, 2, QStringLiteral("540"));
    QCOMPARE(tool_->_selected_index(), std::optional<int>(5));
    QCOMPARE(point(5).phase_deg, 180.0);
    QCOMPARE(tool_->tbl->item(5, 2)->text(), QStringLiteral("180.00"));
    QCOMPARE(tool_->sld_phase->value(), 18000);
    expect_tone_of(5);
    QTest::mouseClick(tool_->tbl->viewport(), Qt::LeftButton, {}, tool_->tbl->visualItemRect(cell).center());
    QCOMPARE(tool_->_selected_index(), std::optional<int>(3));

    // Text that is no number: the cell shows the point's value again.
    edit_cell(3, 0, QStringLiteral("abc"));
    QCOMPARE(tool_->tbl->item(3, 0)->text(), QStringLiteral("108.000000"));
    QCOMPARE(point(3).f_mhz, 100.0 + 40.0 * (3.0 / 15.0));
}

void Workflow::slider_and_wheel()
{
    // One page on the phase slider, away from the nearer end of its range.
    QSlider* phase = tool_->sld_phase;
    const int from = phase->value();
    press(phase, from > 0 ? Qt::Key_PageDown : Qt::Key_PageUp);
    const int to = from > 0 ? from - 100 : from + 100;
    QCOMPARE(phase->value(), to);
    QCOMPARE(point(3).phase_deg, to / 100.0);
    QCOMPARE(tool_->tbl->item(3, 2)->text(), fixed(to / 100.0, 2));
    QCOMPARE(tool_->lbl_phase->text(), fixed(to / 100.0, 2) + QStringLiteral(" \u00b0"));

    // Wheel notches on the amplitude slider: Control one hundredth, Shift five pages, plain one step.
    turn_wheel(tool_->sld_ampl, 120, Qt::ControlModifier);
    QCOMPARE(point(3).ampl_pct, 42.51);
    turn_wheel(tool_->sld_ampl, -120, Qt::ShiftModifier);
    QCOMPARE(point(3).ampl_pct, 37.51);
    turn_wheel(tool_->sld_ampl, 120, Qt::NoModifier);
    QCOMPARE(point(3).ampl_pct, 37.61);
    QCOMPARE(tool_->tbl->item(3, 1)->text(), QStringLiteral("37.61"));
    QCOMPARE(tool_->lbl_ampl->text(), QStringLiteral("37.61 %"));
    expect_tone_of(3);
}

void Workflow::change_styles()
{
    const qsizetype before = lines().size();
    press(tool_->cmb_amp_interp, Qt::Key_End);
    press(tool_->cmb_phase_interp, Qt::Key_Home);
    QCOMPARE(tool_->amp_interp_style, int(vexa::InterpolationStyle_BSPLINE));
    QCOMPARE(tool_->phase_interp_style, int(vexa::InterpolationStyle_SPOT));
    const QString missing = missing_in_order(
        lines_since(before), {QStringLiteral("[Interp] Amplitude=B-Spline (4)  Phase=Linear (2)"),
                              QStringLiteral("[Interp] Amplitude=B-Spline (4)  Phase=Spot (0)"),
                              QStringLiteral("[LUT] Build table: size=1024 f=[100.000000..140.000000] MHz  "
                                             "ApplyFunction amp=True(B-Spline), phase=True(Spot)")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void Workflow::rf_drive_controls()
{
    press(tool_->sld_w2, Qt::Key_PageDown, Qt::NoModifier, 3);
    QCOMPARE(tool_->sld_w2->value(), 470);
    QCOMPARE(tool_->lbl_w2->text(), QStringLiteral("47.00 %"));

    const qsizetype before = lines().size();
    QTest::mouseClick(tool_->btn_sync_wipers, Qt::LeftButton);
    QVERIFY(tool_->sync_wipers);
    QCOMPARE(tool_->sld_w1->value(), 470);
    QCOMPARE(tool_->lbl_w1->text(), QStringLiteral("47.00 %"));
    // With sync on, a move of channel 1 takes channel 2 along when there is a device.
    press(tool_->sld_w1, Qt::Key_PageUp);
    QCOMPARE(tool_->sld_w1->value(), 480);
    QCOMPARE(tool_->sld_w2->value(), device() ? 480 : 470);

    QTest::mouseClick(tool_->tgl_amp_enable, Qt::LeftButton);
    QVERIFY(tool_->tgl_amp_enable->isChecked());
    if (device())
        QVERIFY(vexa::sim::State(0).amplifier_on);
    QTest::mouseClick(tool_->tgl_amp_enable, Qt::LeftButton);
    QVERIFY(!tool_->tgl_amp_enable->isChecked());
    QTest::mouseClick(tool_->btn_stop_tone, Qt::LeftButton);

    QStringList expected{QStringLiteral("[Wipers] Sync ENABLED")};
    if (device()) {
        expected << QStringLiteral("[Amp] Amplifier ENABLED.") << QStringLiteral("[Amp] Amplifier DISABLED.")
                 << QStringLiteral("[Tuning] Tone cleared.");
        const vexa::sim::DeviceState state = vexa::sim::State(0);
        QCOMPARE(state.wiper_pct[0], 48.0);
        QCOMPARE(state.wiper_pct[1], 48.0);
        QVERIFY(!state.amplifier_on);
        QVERIFY(!state.tone.has_value());
    } else {
        expected << QStringLiteral("[Amp] SystemFunc not available.")
                 << QStringLiteral("[Amp] SystemFunc not available.");
    }
    QCOMPARE(lines_since(before), expected);
}

void Workflow::plot_holds_both_colours()
{
    let_paint();
    const QImage canvas = screen_image(tool_->canvas);
    QVERIFY(canvas.save(artifact_path(run_ + QStringLiteral("-plot.png"))));
    // Lines, markers, axis titles and ticks in the two series' colours; a
    // few dozen pixels of each at the least.
    QVERIFY2(pixels_of(canvas, kAmplitudeColour) > 50, "no amplitude (#1f77b4) curve on screen");
    QVERIFY2(pixels_of(canvas, kPhaseColour) > 50, "no phase (#ff7f0e) curve on screen");
    shoot(tool_, QStringLiteral("tab2-tuning"));
}

void Workflow::save_lut()
{
    click_tab(tool_->tabs, 2);
    const QString fn = artifact_path(run_ + QStringLiteral("-workflow.lut"));
    QFile::remove(fn);
    prompts_.next_save_file_name = fn;
    const qsizetype before = lines().size();

    QTest::mouseClick(tool_->btn_save_lut, Qt::LeftButton);

    QCOMPARE(prompts_.save_dialog_captions.value(0), QStringLiteral("Save LUT"));
    QCOMPARE(prompts_.boxes.back().title, QStringLiteral("Saved"));
    QCOMPARE(prompts_.boxes.back().text, QStringLiteral("Saved LUT:\n") + fn);
    const QString missing =
        missing_in_order(lines_since(before), {QStringLiteral("[Save] Export requested: ") + fn,
                                               QStringLiteral("[Save] Built global table: size=1024"),
                                               QStringLiteral("[Save] Exporter returned: True"),
                                               QStringLiteral("[Save] File size: 16420 bytes")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    const QString difference = table_difference(
        vexa::CompensationTable::Load(fn.toStdString()),
        expected_table(tool_->lut_points_global, tool_->amp_interp_style, tool_->phase_interp_style));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void Workflow::store_default()
{
    // A time-out typed into its box, then the store, on a link of ordinary speed.
    press(tool_->spin_timeout, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(tool_->spin_timeout, QStringLiteral("20"));
    QCOMPARE(tool_->spin_timeout->value(), 20.0);
    const qsizetype before = lines().size();

    QVERIFY(store_and_wait(*tool_, [this] { QTest::mouseClick(tool_->btn_store_default, Qt::LeftButton); }));

    const QStringList written = lines_since(before);
    const PromptRecorder::Box& box = prompts_.boxes.back();
    if (!device()) {
        // No system to download to: the store fails, says why once, and the device is untouched.
        QCOMPARE(box.title, QStringLiteral("Store error"));
        QCOMPARE(written.filter(QStringLiteral("[Store] Error: ")),
                 QStringList{QStringLiteral("[Store] Error: ") + box.text});
        QVERIFY(vexa::sim::State(0).files.empty());
        shoot(tool_, QStringLiteral("tab3-store"));
        return;
    }
    QCOMPARE(box.title, QStringLiteral("Stored"));
    QCOMPARE(box.text, QStringLiteral("Stored as DEFAULT (see console for details)."));
    QCOMPARE(written.filter(QRegularExpression(QStringLiteral("^\\[Store\\] "))),
             (QStringList{
                 QStringLiteral("[Store] Store DEFAULT requested. name='LUTDFLT'"),
                 QStringLiteral("[Store] FileDefault token resolved: 1"),
                 QStringLiteral("[Store] Calling Store(file_default=1, name='LUTDFLT') ..."),
                 QStringLiteral("[Store] Store() returned idx=0"),
                 QStringLiteral("[Store] \u2705 Stored LUT as DEFAULT startup table: 'LUTDFLT' (index=0)")}));
    const QString missing =
        missing_in_order(written, {QStringLiteral("[CTDL:GLOBAL] Subscribing to 4 events: [40, 41, 42, 43]"),
                                   QStringLiteral("[CTDL:GLOBAL] StartDownload() -> True"),
                                   QStringLiteral("[CTDL:GLOBAL] Download terminal event=40, params=(1024,)"),
                                   QStringLiteral("[CTDL:GLOBAL] StartVerify() -> True"),
                                   QStringLiteral("[CTDL:GLOBAL] Verify terminal event=42, params=(1024,)")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QCOMPARE(written.filter(QStringLiteral("[CTDL:GLOBAL] Unsubscribed evt=")).size(), 4);

    const vexa::sim::DeviceState state = vexa::sim::State(0);
    QCOMPARE(state.default_file.value_or("none"), std::string("LUTDFLT"));
    const vexa::sim::StoredFile* held = stored_file(state, "LUTDFLT");
    QVERIFY(held);
    const QString difference = device_table_difference(
        *held, expected_table(tool_->lut_points_global, tool_->amp_interp_style, tool_->phase_interp_style));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    shoot(tool_, QStringLiteral("tab3-store"));
}

void Workflow::help_on_each_tab()
{
    HelpOverlay* overlay = tool_->_help_overlay;
    auto* title = overlay->findChild<QLabel*>(QStringLiteral("_title"));
    auto* panel = overlay->findChild<QWidget*>(QStringLiteral("helpPanel"));
    // The first Help starts the web engine in the window's own native window: Qt does not replace
    // it (which flickers and puts a moved window back where it was made).
    QVERIFY(!overlay->browser());
    const WId native_window = tool_->winId();
    for (int tab = 0; tab < 3; ++tab) {
        click_tab(tool_->tabs, tab);
        QTest::mouseClick(tool_->btn_help, Qt::LeftButton);
        QVERIFY(tool_->btn_help->isChecked());
        QVERIFY(overlay->isVisible());
        QVERIFY(wait_for_load(overlay->browser()->page()));
        QCOMPARE(tool_->winId(), native_window);
        QCOMPARE(title->text(), kHelpTitles[tab]);
        QCOMPARE(
            run_js(overlay->browser()->page(), QStringLiteral("document.querySelector('h1').textContent")),
            QVariant(kHelpHeadings[tab]));
        QTRY_VERIFY(pixels_of(screen_image(panel), kHelpPanelGrey) > 1000);
        shoot(tool_, QStringLiteral("help-tab%1").arg(tab + 1));

        if (tab == 1) {
            // A help link opens its page in the overlay, under the title "Help".
            QVERIFY(click_link(overlay->browser(),
                               QStringLiteral("a[href='help://open?file=tab2_Finding_Bragg.html']")));
            QTRY_COMPARE(title->text(), QStringLiteral("Help"));
            QTRY_COMPARE(run_js(overlay->browser()->page(),
                                QStringLiteral("document.querySelector('h1').textContent")),
                         QVariant(QStringLiteral("Finding the Bragg angle")));
            shoot(tool_, QStringLiteral("help-link"));
        }
        // Three ways to close: Esc, unchecking Help, a click outside the panel.
        if (tab == 0)
            QTest::keyClick(tool_->windowHandle(), Qt::Key_Escape);
        else if (tab == 1)
            QTest::mouseClick(tool_->btn_help, Qt::LeftButton);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_VERIFY(!overlay->isVisible());
        QVERIFY(!tool_->btn_help->isChecked());
    }
}

// Plays the operator's part in the main window once it is up, then closes it
// as the operator does; the end of the event loop ends the program.
class WindowOperator : public QObject {
public:
    explicit WindowOperator(Workflow& workflow)
        : workflow_(workflow)
    {
        connect(&poll_, &QTimer::timeout, this, &WindowOperator::look_for_window);
        poll_.start(20);
    }

private:
    void look_for_window()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* tool = qobject_cast<CompensationTool*>(w);
            if (!tool || !tool->isVisible())
                continue;
            poll_.stop();
            workflow_.operate_window(tool);
            tool->close();
            return;
        }
    }

    Workflow& workflow_;
    QTimer poll_;
};

// Whatever goes wrong, the program ends: after this long every window closes
// and the event loop ends with 99.
class RunWatchdog {
public:
    RunWatchdog()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            qCritical("workflow: the run did not end in time");
            for (QWidget* w : QApplication::topLevelWidgets())
                w->close();
            QCoreApplication::exit(99);
        });
        timer_.start(240000);
    }

private:
    QTimer timer_;
};

// Runs the entry function with the operator at the X display; its exit status.
int run_program_with(Workflow& workflow)
{
    prompts().run_dialog = [&workflow](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [&workflow, dialog] {
            workflow.operate_dialog(static_cast<DeviceSelectDialog*>(dialog));
            // A failed check must not leave the program waiting in its dialog.
            if (dialog->isVisible())
                dialog->reject();
        });
        return dialog->exec();
    };
    WindowOperator window_operator(workflow);
    RunWatchdog watchdog;
    return run_tool();
}

} // namespace

class TestWorkflow : public QObject {
    Q_OBJECT

public:
    // As the program does before its application object exists.
    static void initMain()
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        register_help_url_scheme();
    }

private slots:
    void initTestCase();
    void init();
    void connected_session();
    void no_device_session();
};

void TestWorkflow::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(QFileInfo(qEnvironmentVariable("AOC_RESOURCE_DIR") + QStringLiteral("/help/tab1_setup.html"))
                 .isFile(),
             "AOC_RESOURCE_DIR must name the program's resource folder");
}

void TestWorkflow::init()
{
    reset_sim_bench();
    vexa::sim::SetLinkTiming(vexa::sim::LinkTiming{}); // the default link: about 0.3 s per phase
}

void TestWorkflow::connected_session()
{
    PromptRecorder prompts;
    Workflow workflow(Mode::Connected, prompts);

    const int status = run_program_with(workflow);

    QVERIFY(workflow.window_seen);
    QCOMPARE(status, 0);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!vexa::sim::State(0).connected, "the program did not disconnect on its way out");
    // The stored default is what the synthesiser loads at its next power-up.
    vexa::sim::ResetBench();
    vexa::VexaSystem again = vexa::ConnectionList().Scan().at(0);
    again.Connect();
    const vexa::sim::DeviceState state = vexa::sim::State(0);
    QVERIFY(state.live_table.has_value());
    QCOMPARE(state.live_table->name, std::string("LUTDFLT"));
    again.Disconnect();
}

void TestWorkflow::no_device_session()
{
    PromptRecorder prompts;
    Workflow workflow(Mode::NoDevice, prompts);

    const int status = run_program_with(workflow);

    QVERIFY(workflow.window_seen);
    QCOMPARE(status, 0);
    QVERIFY(!vexa::sim::State(0).connected);
    // No line of the run speaks of a connection or of start-up RF settings.
    QVERIFY(workflow.console.filter(QRegularExpression(QStringLiteral("^\\[(Connect|Startup|Tone)\\]")))
                .isEmpty());
}

QTEST_MAIN(TestWorkflow)
#include "test_workflow.moc"
