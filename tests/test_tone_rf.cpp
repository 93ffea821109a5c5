// Calibration tone, control row and RF drive controls, checked against what
// the simulated synthesiser received and holds.
#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "support/test_support.h"
#include "support/tool_texts.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <functional>

using vexa::sim::Call;
using vexa::sim::Fault;
using vexa::sim::RecordedCall;
using Calls = std::vector<RecordedCall>;

namespace {

// Held as doubles because recorded calls keep their arguments as numbers in one list, where the
// wiper constants stand beside percentages.
constexpr double kWiper1 = vexa::SignalPath::AmplitudeControl_WIPER_1;
constexpr double kWiper2 = vexa::SignalPath::AmplitudeControl_WIPER_2;
constexpr double kIndependent = vexa::SignalPath::AmplitudeControl_INDEPENDENT;
constexpr double kBypass = vexa::Compensation_BYPASS;

// The line shows the three values of 50 that also appear in kStartupCalls; a change to one
// start-up level has to be made in both places.
const QString kApplying =
    QStringLiteral("[Startup] Applying startup settings: DDS=50.00%  CH1=50.00%  CH2=50.00%");
const QString kApplied = QStringLiteral("[Startup] Startup RF settings applied.");

// The amplifier goes off before anything else, so that no step refused later leaves it on.
const Calls kStartupCalls{
    {"EnableAmplifier", {0}},
    {"UpdateDDSPowerLevel", {50.0}},
    {"UpdateRFAmplitude", {kWiper1, 50.0, 1}},
    {"UpdateRFAmplitude", {kWiper2, 50.0, 2}},
    {"EnableImagePathCompensation", {kBypass, kBypass}},
    {"SwitchRFAmplitudeControlSource", {kIndependent, 0}},
    {"ClearTone", {}},
};

// NoDevice connects no simulated system at all. InvalidSynth connects one that reports itself
// invalid, so the tool holds a handle it must not send start-up settings to.
enum class Bench { Device, NoDevice, InvalidSynth };

// A main window on a fresh bench; `before_window` scripts the bench first.
struct Window {
    // The order matters: the bench is connected first, then scripted, and the tool is built last.
    // The start-up settings go out while the tool is constructed, so a fault meant for them must
    // be in place by then.
    explicit Window(Bench bench = Bench::Device, const std::function<void()>& before_window = {})
    {
        vexa::VexaSystem handle = vexa::VexaSystem::NoDevice();
        if (bench != Bench::NoDevice) {
            vexa::sim::SystemSpec spec;
            spec.valid = bench != Bench::InvalidSynth;
            handle = connect_sim_system({spec});
        }
        if (before_window)
            before_window();
        tool = make_tool(handle);
    }
    QStringList lines() const { return console_messages(tool->console); }
    // Sets one starting point for both records: it clears the recorded calls and returns the
    // present number of console lines. The steps before it, start-up included, then drop out of
    // the later comparisons.
    qsizetype mark() const
    {
        vexa::sim::ClearCalls();
        return lines().size();
    }
    QStringList lines_since(qsizetype before) const { return lines().mid(before); }
    QStringList labels() const { return {tool->lbl_dds->text(), tool->lbl_w1->text(), tool->lbl_w2->text()}; }
    // The starting LUT of the setup tab's initial values; selects row 0.
    void generate() { tool->on_generate_LUT(); }
    // Waits for the tone timer to fire once.
    void let_tone_play()
    {
        // Call this while the timer is still running: the spy sees timeouts from here on, so a
        // tone that has already been played makes the wait fail after 2 seconds.
        QSignalSpy fired(tool->_tone_debounce, &QTimer::timeout);
        QVERIFY(fired.wait(2000));
    }

    // Stands before `tool` so that it is built first and destroyed last, and covers prompts from
    // the window's constructor to its destructor.
    PromptRecorder prompts;
    std::unique_ptr<CompensationTool> tool;
};

// `tags` is part of a regular expression and not plain text: "DDS|Wiper1" keeps the lines of both
// tags in their original order. The brackets are added here, so the tag must match in full.
QStringList tagged(const QStringList& lines, const QString& tags)
{
    return lines.filter(QRegularExpression(QStringLiteral("^\\[(%1)\\]").arg(tags)));
}

// Copies the matching calls in the order they were made. Used where a test cares how often one
// function was called and not about the calls around it.
Calls calls_named(const QString& name)
{
    Calls out;
    for (const RecordedCall& c : vexa::sim::Calls())
        if (QString::fromStdString(c.name) == name)
            out.push_back(c);
    return out;
}

} // namespace

// Makes the types usable as columns in the data tables; the macros have to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Bench)
Q_DECLARE_METATYPE(Calls)

class TestToneRf : public QObject {
    Q_OBJECT

private slots:
    void controls_as_built()
    {
        // Built without a device so that the start-up sequence does not touch the widgets. The
        // labels then still have their one-decimal text; once a value has been applied they show
        // two decimals, as in "50.00 %".
        Window w(Bench::NoDevice);
        CompensationTool& t = *w.tool;
        QCOMPARE(t.btn_stop_tone->text(), QStringLiteral("Stop tone"));
        QVERIFY(!t.btn_stop_tone->isCheckable());
        QCOMPARE(t.tgl_amp_enable->text(), QStringLiteral("Amplifier"));
        QVERIFY(t.tgl_amp_enable->isCheckable() && !t.tgl_amp_enable->isChecked());
        QCOMPARE(t.tgl_amp_enable->toolTip(),
                 QStringLiteral("Enable/disable amplifier output. Default OFF on startup."));
        QCOMPARE(t.btn_sync_wipers->text(), QStringLiteral("Sync channel wipers"));
        QVERIFY(t.btn_sync_wipers->isCheckable() && !t.btn_sync_wipers->isChecked());
        QCOMPARE(t.btn_sync_wipers->toolTip(),
                 QStringLiteral("When enabled, CH1 and CH2 wipers track each other."));
        for (const char* name : {"sld_dds", "sld_w1", "sld_w2"}) {
            QSlider* s = t.findChild<QSlider*>(QLatin1String(name));
            QVERIFY2(s, name);
            // The sliders count in tenths of a percent: 0 to 1000 covers 0 to 100 %, and 500 is
            // the starting 50 %.
            QCOMPARE(s->minimum(), 0);
            QCOMPARE(s->maximum(), 1000);
            QCOMPARE(s->value(), 500);
        }
        QCOMPARE(w.labels(), (QStringList{"50.0 %", "50.0 %", "50.0 %"}));
        QCOMPARE(t._tone_debounce->interval(), CompensationTool::kToneDebounceMs);
        QVERIFY(t._tone_debounce->isSingleShot());
    }

    void startup_with_device()
    {
        Window w;
        const QStringList lines = w.lines();
        const qsizetype at = lines.indexOf(kApplying);
        // Checked first because a missing line gives -1, which mid() would not treat as an error.
        QVERIFY(at >= 0);
        // The three lines must follow one another directly: the settings are announced, applied,
        // and only then does the window write its own first line.
        QCOMPARE(lines.mid(at, 3), (QStringList{kApplying, kApplied, kStartLines.front()}));
        QCOMPARE(w.labels(), (QStringList{"50.00 %", "50.00 %", "50.00 %"}));
        // Compares the complete list, so an additional call, a changed argument or another order
        // at start-up fails here. The state checked below shows that the device also took the
        // values.
        QCOMPARE(vexa::sim::Calls(), kStartupCalls);
        const vexa::sim::DeviceState s = vexa::sim::State();
        QCOMPARE(s.dds_power_pct, 50.0);
        QCOMPARE(s.wiper_pct[0], 50.0);
        QCOMPARE(s.wiper_pct[1], 50.0);
        QVERIFY(!s.amplifier_on);
        QCOMPARE(s.image_comp_amplitude, int(vexa::Compensation_BYPASS));
        QCOMPARE(s.image_comp_phase, int(vexa::Compensation_BYPASS));
        QCOMPARE(s.amplitude_control_source, int(vexa::SignalPath::AmplitudeControl_INDEPENDENT));
        QVERIFY(!s.tone.has_value());
    }

    // The calls column is the length of the expected prefix of kStartupCalls. A refused call is
    // recorded too and counts: the amplifier row has 1 and the image path row 5. DDS and wiper
    // failures are logged on their own and the sequence goes on to all 7.
    void startup_partial_data()
    {
        QTest::addColumn<Bench>("bench");
        QTest::addColumn<int>("fault"); // a call made to fail, or -1
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("calls"); // how many of the start-up calls were made
        QTest::addColumn<QString>("label");
        QTest::newRow("no device") << Bench::NoDevice << -1 << QStringList() << 0 << "50.0 %";
        QTest::newRow("invalid synthesiser") << Bench::InvalidSynth << -1 << QStringList() << 0 << "50.0 %";
        // No call gets out, yet the labels already read "50.00 %": they are set from the sliders
        // whether or not the device can be reached.
        QTest::newRow("no SystemFunc")
            << Bench::Device << int(Call::SystemFunc)
            << QStringList{kApplying, "[Startup] Failed to apply startup settings: SystemFunc not available."}
            << 0 << "50.00 %";
        QTest::newRow("amplifier refused: nothing follows")
            << Bench::Device << int(Call::EnableAmplifier)
            << QStringList{kApplying, "[Startup] Failed to apply startup settings: injected"} << 1
            << "50.00 %";
        QTest::newRow("DDS failure is its own line")
            << Bench::Device << int(Call::UpdateDDSPowerLevel)
            << QStringList{kApplying, "[DDS] Update error: injected", kApplied} << 7 << "50.00 %";
        // The fault stays in force for both wiper calls, so each channel reports its own line and
        // the steps after them still run.
        QTest::newRow("wiper failure is its own line")
            << Bench::Device << int(Call::UpdateRFAmplitude)
            << QStringList{kApplying, "[Wiper1] Update error: injected", "[Wiper2] Update error: injected",
                           kApplied}
            << 7 << "50.00 %";
        QTest::newRow("image path failure stops the sequence")
            << Bench::Device << int(Call::EnableImagePathCompensation)
            << QStringList{kApplying, "[Startup] Failed to apply startup settings: injected"} << 5
            << "50.00 %";
    }
    void startup_partial()
    {
        QFETCH(Bench, bench);
        QFETCH(int, fault);
        QFETCH(QStringList, lines);
        QFETCH(int, calls);
        QFETCH(QString, label);
        // The fault is injected between connecting and building the window; later it would miss
        // the start-up calls. A value of -1 leaves the bench without a fault.
        Window w(bench, [fault] {
            if (fault >= 0)
                vexa::sim::InjectFault(Call(fault), throwing("injected"));
        });
        QCOMPARE(tagged(w.lines(), QStringLiteral("Startup|DDS|Wiper1|Wiper2")), lines);
        QCOMPARE(w.labels(), (QStringList{label, label, label}));
        // Without a device no system was connected for this row, so there is no call record
        // belonging to it. The invalid synthesiser was connected, and its record must be empty.
        if (bench != Bench::NoDevice)
            QCOMPARE(vexa::sim::Calls(), Calls(kStartupCalls.begin(), kStartupCalls.begin() + calls));
    }

    // Point 0 of the starting LUT of the initial values, model "None".
    void tone_after_selection()
    {
        Window w;
        const qsizetype before = w.mark();
        // Generating selects row 0, and the selection starts the tone timer; nothing else in this
        // test asks for a tone.
        w.generate();
        w.let_tone_play();
        QCOMPARE(tagged(w.lines_since(before), QStringLiteral("Tone")),
                 QStringList{QStringLiteral("[Tone] idx=0 f=100.000000MHz amp=0.00% ph=0.00\u00B0")});
        // The tone is set first and the phases are resynchronised after it. The values are those
        // of the point: 100 MHz, amplitude 0 and phase 0.
        QCOMPARE(vexa::sim::Calls(), (Calls{{"SetCalibrationTone", {100.0, 0.0, 0.0}}, {"PhaseResync", {}}}));
        QVERIFY(vexa::sim::State().tone.has_value());
    }

    // A drag of the amplitude slider restarts the timer with every step: one
    // tone follows, with the last value.
    void burst_of_edits_plays_one_tone()
    {
        Window w;
        w.generate();
        w.let_tone_play();
        // The selection starts the timer too, but the slider steps follow before it can fire, so
        // the tone of the selection merges into theirs.
        w.tool->tbl->selectRow(2);
        const qsizetype before = w.mark();
        // The last step is lower than the one before it, so a tone with the highest value would be
        // noticed, as would one with the first. The slider counts hundredths of a percent: 3750 is
        // 37.50 %.
        for (int v : {1000, 2500, 4000, 3750})
            w.tool->sld_ampl->setValue(v);
        w.let_tone_play();
        // After the first tone, three more timer intervals pass, so that a second one, if some
        // step had left the timer running, would turn up in the calls checked below.
        QTest::qWait(3 * CompensationTool::kToneDebounceMs);

        const LUTPoint& p = w.tool->lut_points_global[2];
        QCOMPARE(p.ampl_pct, 37.5);
        QCOMPARE(vexa::sim::Calls(),
                 (Calls{{"SetCalibrationTone", {p.f_mhz, 37.5, p.phase_deg}}, {"PhaseResync", {}}}));
        QCOMPARE(tagged(w.lines_since(before), QStringLiteral("Tone")),
                 QStringList{QStringLiteral("[Tone] idx=2 f=%1MHz amp=37.50% ph=%2\u00B0")
                                 .arg(p.f_mhz, 0, 'f', 6)
                                 .arg(p.phase_deg, 0, 'f', 2)});
    }

    void failed_tone_sends_no_resync()
    {
        // The fault can be placed before the window because start-up clears the tone and does not
        // set one.
        Window w(Bench::Device,
                 [] { vexa::sim::InjectFault(Call::SetCalibrationTone, throwing("tone refused")); });
        const qsizetype before = w.mark();
        w.generate();
        w.let_tone_play();
        QCOMPARE(tagged(w.lines_since(before), QStringLiteral("Tone")),
                 QStringList{QStringLiteral("[Tone] Failed: tone refused")});
        // The refused call is recorded, but no PhaseResync follows: a resynchronisation makes
        // sense only after a tone has been accepted.
        QCOMPARE(vexa::sim::Calls(), (Calls{{"SetCalibrationTone", {100.0, 0.0, 0.0}}}));
    }

    // The failure row expects the ClearTone call as well, since it was made and then refused.
    // Without a device the click is silent: no call and no line.
    void stop_tone_data()
    {
        QTest::addColumn<Bench>("bench");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<Calls>("calls");
        QTest::newRow("device") << Bench::Device << false << QStringList{"[Tuning] Tone cleared."}
                                << Calls{{"ClearTone", {}}};
        QTest::newRow("failure") << Bench::Device << true << QStringList{"[Tuning] Stop tone error: injected"}
                                 << Calls{{"ClearTone", {}}};
        QTest::newRow("no device") << Bench::NoDevice << false << QStringList() << Calls();
    }
    void stop_tone()
    {
        QFETCH(Bench, bench);
        QFETCH(bool, fails);
        QFETCH(QStringList, lines);
        QFETCH(Calls, calls);
        Window w(bench);
        w.generate();
        w.let_tone_play();
        const qsizetype before = w.mark();
        // Injected after the tone has been played; start-up calls ClearTone too and would
        // otherwise meet the fault.
        if (fails)
            vexa::sim::InjectFault(Call::ClearTone, throwing("injected"));
        QTest::mouseClick(w.tool->btn_stop_tone, Qt::LeftButton);
        QCOMPARE(w.lines_since(before), lines);
        QCOMPARE(vexa::sim::Calls(), calls);
        // When clearing fails the tone is still on in the device, and when it succeeds the tone is
        // gone, so the presence of a tone equals `fails`.
        if (bench == Bench::Device)
            QCOMPARE(vexa::sim::State().tone.has_value(), fails);
    }

    // Stop wins over a tone still waiting on the timer: an edit, selection or undo just before Stop
    // plays nothing after the clear; the next selection plays again.
    void stop_cancels_the_pending_tone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cell") << "cell";
        QTest::newRow("slider") << "slider";
        QTest::newRow("wheel") << "wheel";
        QTest::newRow("selection") << "selection";
        QTest::newRow("undo") << "undo";
    }
    void stop_cancels_the_pending_tone()
    {
        QFETCH(QString, how);
        Window w;
        w.generate();
        w.let_tone_play();
        CompensationTool& t = *w.tool;
        // Plays the selection of row 2 to its end first, so that the only tone pending afterwards
        // is the one caused by the action under test.
        t.tbl->selectRow(2);
        w.let_tone_play();

        if (how == QLatin1String("cell")) {
            t.tbl->item(2, 1)->setText(QStringLiteral("12.5"));
        } else if (how == QLatin1String("slider")) {
            t.sld_ampl->setValue(2500);
        } else if (how == QLatin1String("wheel")) {
            const QPointF at(t.sld_ampl->rect().center());
            // An angle delta of 120 is one notch of an ordinary mouse wheel. The event is sent
            // directly to the slider, so the test does not depend on the pointer's position or the
            // focus.
            QWheelEvent notch(at, t.sld_ampl->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(t.sld_ampl, &notch);
        } else if (how == QLatin1String("undo")) {
            // The edit is played before it is undone. The undo therefore has to start the timer by
            // itself, with no tone left over from the edit.
            t.sld_ampl->setValue(2500);
            w.let_tone_play();
            t.session->undo(); // the point comes back and is played again
        } else {
            t.tbl->selectRow(3);
        }
        // Makes sure a tone really is waiting; if none were, the quiet after Stop would prove
        // nothing.
        QVERIFY(t._tone_debounce->isActive());
        const qsizetype before = w.mark();
        QTest::mouseClick(t.btn_stop_tone, Qt::LeftButton);
        // Waits three times the timer's interval, so a tone that survived Stop would have been
        // played and recorded by now.
        QTest::qWait(3 * CompensationTool::kToneDebounceMs);

        QCOMPARE(w.lines_since(before), QStringList{"[Tuning] Tone cleared."});
        QCOMPARE(vexa::sim::Calls(), (Calls{{"ClearTone", {}}}));
        QVERIFY(!vexa::sim::State().tone.has_value());

        // Stop drops the waiting tone but does not switch tones off: a new selection starts the
        // timer again and gives exactly one tone.
        t.tbl->selectRow(4);
        w.let_tone_play();
        QCOMPARE(calls_named(QStringLiteral("SetCalibrationTone")).size(), std::size_t(1));
        QVERIFY(vexa::sim::State().tone.has_value());
    }

    void amplifier_data()
    {
        QTest::addColumn<int>("fault"); // -1 none, else the call made to fail
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("library_calls");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("amplifier_on");
        QTest::newRow("on") << -1 << 1 << QStringList{"[Amp] Amplifier ENABLED."} << 1 << true << true;
        QTest::newRow("on and off") << -1 << 2
                                    << QStringList{"[Amp] Amplifier ENABLED.", "[Amp] Amplifier DISABLED."}
                                    << 2 << false << false;
        // Setting the button back after the failure is itself a toggle. One library call in total
        // shows that it does not send a second request to the amplifier.
        QTest::newRow("failure switching on: button back, one call")
            << int(Call::EnableAmplifier) << 1 << QStringList{"[Amp] Amplifier toggle failed: injected"} << 1
            << false << false;
        QTest::newRow("no SystemFunc: button as toggled")
            << int(Call::SystemFunc) << 1 << QStringList{"[Amp] SystemFunc not available."} << 0 << true
            << false;
    }
    void amplifier()
    {
        QFETCH(int, fault);
        QFETCH(int, clicks);
        QFETCH(QStringList, lines);
        QFETCH(int, library_calls);
        QFETCH(bool, checked);
        QFETCH(bool, amplifier_on);
        // The tool looks for SystemFunc while it is being built, so this fault has to come before
        // the window. A fault on EnableAmplifier has to come after it, because the start-up
        // sequence calls the same function to switch the amplifier off.
        const bool at_construction = fault == int(Call::SystemFunc);
        Window w(Bench::Device, [&] {
            if (at_construction)
                vexa::sim::InjectFault(Call::SystemFunc, throwing("injected"));
        });
        // Also drops the EnableAmplifier call made at start-up, so the count below contains the
        // clicks alone.
        const qsizetype before = w.mark();
        if (fault >= 0 && !at_construction)
            vexa::sim::InjectFault(Call(fault), throwing("injected"));
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(w.tool->tgl_amp_enable, Qt::LeftButton);
        QCOMPARE(w.lines_since(before), lines);
        QCOMPARE(int(calls_named(QStringLiteral("EnableAmplifier")).size()), library_calls);
        QCOMPARE(w.tool->tgl_amp_enable->isChecked(), checked);
        QCOMPARE(vexa::sim::State().amplifier_on, amplifier_on);
    }

    // Switching the sync on lowers the higher channel to the other one, so neither output rises.
    // With 200 and 700 channel 2 goes to 20 %, and the single call is for the channel that moved.
    // Equal values need no call.
    void sync_on_meets_the_lower_wiper_data()
    {
        QTest::addColumn<int>("w1");
        QTest::addColumn<int>("w2");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<Calls>("calls");
        QTest::newRow("channel 2 follows down") << 200 << 700 << QStringList{"20.00 %", "20.00 %"}
                                                << Calls{{"UpdateRFAmplitude", {kWiper2, 20.0, 2}}};
        QTest::newRow("channel 1 follows down") << 700 << 200 << QStringList{"20.00 %", "20.00 %"}
                                                << Calls{{"UpdateRFAmplitude", {kWiper1, 20.0, 1}}};
        QTest::newRow("equal: nothing sent") << 400 << 400 << QStringList{"40.00 %", "40.00 %"} << Calls();
    }
    void sync_on_meets_the_lower_wiper()
    {
        QFETCH(int, w1);
        QFETCH(int, w2);
        QFETCH(QStringList, labels);
        QFETCH(Calls, calls);
        Window w;
        // Set while the sync is still off, so the channels move independently; the calls this
        // makes are cleared by mark() below.
        w.tool->sld_w1->setValue(w1);
        w.tool->sld_w2->setValue(w2);
        const qsizetype before = w.mark();
        QTest::mouseClick(w.tool->btn_sync_wipers, Qt::LeftButton);
        QCOMPARE(w.lines_since(before), QStringList{"[Wipers] Sync ENABLED"});
        QVERIFY(w.tool->sync_wipers);
        QCOMPARE(w.tool->sld_w1->value(), std::min(w1, w2));
        QCOMPARE(w.tool->sld_w2->value(), std::min(w1, w2));
        // The first label belongs to the DDS power and is left out.
        QCOMPARE(w.labels().mid(1), labels);
        QCOMPARE(vexa::sim::Calls(), calls);
        // The guard is raised while one slider sets the other. Left on after the move, it would
        // stop later moves from being mirrored.
        QVERIFY(!w.tool->_sync_guard);
    }

    // The follower's value goes out first, then the moved channel's.
    void mirrored_move_data()
    {
        QTest::addColumn<int>("moved");
        QTest::addColumn<Calls>("calls");
        QTest::newRow("channel 1 moved")
            << 1
            << Calls{{"UpdateRFAmplitude", {kWiper2, 30.0, 2}}, {"UpdateRFAmplitude", {kWiper1, 30.0, 1}}};
        QTest::newRow("channel 2 moved")
            << 2
            << Calls{{"UpdateRFAmplitude", {kWiper1, 30.0, 1}}, {"UpdateRFAmplitude", {kWiper2, 30.0, 2}}};
    }
    void mirrored_move()
    {
        QFETCH(int, moved);
        QFETCH(Calls, calls);
        Window w;
        // Both sliders start at 50 %, so switching the sync on here moves neither of them.
        w.tool->btn_sync_wipers->setChecked(true);
        w.mark();
        (moved == 1 ? w.tool->sld_w1 : w.tool->sld_w2)->setValue(300);
        QCOMPARE(w.labels().mid(1), (QStringList{"30.00 %", "30.00 %"}));
        // Exactly two calls: moving the follower's slider from code must not start a mirrored move
        // back to the first channel.
        QCOMPARE(vexa::sim::Calls(), calls);
        QCOMPARE(vexa::sim::State().wiper_pct[0], 30.0);
        QCOMPARE(vexa::sim::State().wiper_pct[1], 30.0);
    }

    void sync_off_stops_mirroring()
    {
        Window w;
        w.tool->btn_sync_wipers->setChecked(true);
        const qsizetype before = w.mark();
        w.tool->btn_sync_wipers->setChecked(false);
        // The slider at 650 gives 65 %, sent for channel 1 alone. Channel 2 keeps its 500, and
        // switching the sync off sends nothing itself.
        w.tool->sld_w1->setValue(650);
        QCOMPARE(w.lines_since(before), QStringList{"[Wipers] Sync DISABLED"});
        QCOMPARE(w.tool->sld_w2->value(), 500);
        QCOMPARE(vexa::sim::Calls(), (Calls{{"UpdateRFAmplitude", {kWiper1, 65.0, 1}}}));
    }

    void dds_power()
    {
        Window w;
        w.mark();
        // A value that is not a whole percent: 123 tenths become 12.3 in the call and "12.30 %" on
        // the label.
        w.tool->sld_dds->setValue(123);
        QCOMPARE(w.tool->lbl_dds->text(), QStringLiteral("12.30 %"));
        QCOMPARE(vexa::sim::Calls(), (Calls{{"UpdateDDSPowerLevel", {12.3}}}));
        QCOMPARE(vexa::sim::State().dds_power_pct, 12.3);
    }

    // Without a device every control moves only its own widgets.
    void no_device_controls()
    {
        Window w(Bench::NoDevice);
        CompensationTool& t = *w.tool;
        w.generate();
        // The tone timer runs and fires without a device as well; it is let through here so that
        // it cannot fire among the steps below.
        w.let_tone_play();
        const qsizetype before = w.mark();

        t.sld_w1->setValue(300);
        // Only the label of the moved slider changes to two decimals; the others keep the text
        // they were built with, since no start-up settings were applied.
        QCOMPARE(w.labels(), (QStringList{"50.0 %", "30.00 %", "50.0 %"}));
        t.sld_dds->setValue(100);
        QCOMPARE(t.lbl_dds->text(), QStringLiteral("10.00 %"));

        QTest::mouseClick(t.btn_sync_wipers, Qt::LeftButton); // meets at the lower value
        QCOMPARE(t.sld_w2->value(), 300);
        // The meeting of the sliders at 300 is done by the button and works without a device, but
        // the mirroring of later moves does not, so channel 2 stays at 30 % although the sync is
        // on.
        t.sld_w1->setValue(800); // no device: nothing mirrored
        QCOMPARE(t.sld_w2->value(), 300);
        QCOMPARE(w.labels().mid(1), (QStringList{"80.00 %", "30.00 %"}));

        QTest::mouseClick(t.btn_stop_tone, Qt::LeftButton);
        QTest::mouseClick(t.tgl_amp_enable, Qt::LeftButton);
        // The button keeps its new position because there was no refused call to take back, as in
        // the "no SystemFunc" row of the amplifier test.
        QVERIFY(t.tgl_amp_enable->isChecked());
        // Called directly, with a row selected, to show that playing the point itself is silent
        // without a device and not merely held back by the timer.
        t._apply_selected_point_to_tone();

        // Two lines for the whole series: moving sliders, stopping the tone and playing a point
        // add nothing to the console.
        QCOMPARE(w.lines_since(before),
                 (QStringList{"[Wipers] Sync ENABLED", "[Amp] SystemFunc not available."}));
        QVERIFY(tagged(w.lines(), QStringLiteral("Startup")).isEmpty());
    }
};

// Provides main() with the QApplication the widgets need and runs the private slots. The generated
// moc file follows because the test class is declared in this source file.
QTEST_MAIN(TestToneRf)
#include "test_tone_rf.moc"
