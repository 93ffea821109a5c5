// The main window while a calibration or a store has the synthesiser: its device controls greyed
// and saying why, nothing of the window reaching the device until the holder is done, a second
// holder refused; closing or destroying the window during a run ends the run first, with the
// tone cleared and the amplifier as the operator left it.
#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "calpanel/calibration_job.h"
#include "calpanel/calibration_panel.h"
#include "session/session_file.h"
#include "support/beam_meter.h"
#include "support/state_folder.h"
#include "support/test_support.h"
#include "synth/device_owner.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using Calls = std::vector<vexa::sim::RecordedCall>;

namespace {

// Long enough that nothing of the run reaches the device while a test acts; a cancel ends it at once.
constexpr int kQuietSettleMs = 10000;
const QString kHeldToolTip =
    QStringLiteral("Not available while the synthesiser is in use by the calibration.");

QList<QWidget*> device_controls(const CompensationTool& t)
{
    return {t.btn_stop_tone, t.tgl_amp_enable, t.btn_sync_wipers,  t.sld_dds,
            t.sld_w1,        t.sld_w2,         t.btn_store_default};
}

QStringList tooltips(const QList<QWidget*>& widgets)
{
    QStringList out;
    for (const QWidget* w : widgets)
        out << w->toolTip();
    return out;
}

bool engine_played_a_tone()
{
    for (const vexa::sim::RecordedCall& c : vexa::sim::Calls())
        if (c.name == "PhaseResync")
            return true;
    return false;
}

// The last `n` calls the device received.
Calls last_calls(std::size_t n)
{
    const Calls all = vexa::sim::Calls();
    return Calls(all.end() - std::ptrdiff_t(std::min(n, all.size())), all.end());
}

} // namespace

class TestWindowDeviceLease : public QObject {
    Q_OBJECT

    std::unique_ptr<CompensationTool> tool;
    std::unique_ptr<BeamMeter> beam;
    std::unique_ptr<ScpiPeer> peer;
    std::unique_ptr<PromptRecorder> recorder;
    CalibrationPanel* panel = nullptr;

    QStringList console() const { return console_messages(tool->console); }

    void open_panel()
    {
        tool->findChild<QPushButton*>(QStringLiteral("btn_measure_flatten"))->click();
        panel = tool->findChild<CalibrationPanel*>(QStringLiteral("_cal_panel"));
        panel->txt_meter_address->setText(peer->address());
        panel->spin_settle_ms->setValue(kQuietSettleMs);
    }

    // A run that has played its first tone and now waits out its settle time.
    void start_quiet_run()
    {
        open_panel();
        panel->btn_start->click();
        QVERIFY(panel->running());
        QVERIFY(QTest::qWaitFor(engine_played_a_tone, 20000));
    }

    void cancel_run()
    {
        panel->btn_cancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
    }

private slots:
    void initTestCase() { use_own_state_folder(); }

    void init()
    {
        recorder = std::make_unique<PromptRecorder>();
        tool = make_tool(connect_sim_system());
        tool->spin_points->setValue(4);
        tool->on_generate_LUT();
        beam = std::make_unique<BeamMeter>();
        peer = ScpiPeer::tcp([b = beam.get()](const QByteArray& c) { return b->answer(c); });
    }

    void cleanup()
    {
        tool.reset();
        peer.reset();
        beam.reset();
        recorder.reset();
        panel = nullptr;
    }

    // The device controls are greyed for the run's length and say why; the points stay editable.
    void device_controls_greyed_during_a_run()
    {
        const QList<QWidget*> controls = device_controls(*tool);
        const QStringList free_tips = tooltips(controls);
        start_quiet_run();
        for (QWidget* w : controls) {
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
            QCOMPARE(w->toolTip(), kHeldToolTip);
        }
        for (QWidget* w : std::initializer_list<QWidget*>{tool->tbl, tool->sld_ampl, tool->sld_phase})
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        cancel_run();
        for (QWidget* w : controls)
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(tooltips(controls), free_tips);
    }

    // Whatever the window does during a run, nothing of it reaches the device: a selection's
    // tone, an edit's, Stop tone, the Amplifier toggle, an RF slider and an opened session's RF
    // levels. The edits themselves are made; the RF levels go on once the run has ended.
    void window_reaches_nothing_during_a_run()
    {
        QTemporaryDir dir;
        session::SessionData saved = tool->session->doc().data();
        saved.settings.rf.dds_pct = 30.0;
        recorder->next_open_file_name = dir.filePath(QStringLiteral("bench.aocsession"));
        session::write_session(recorder->next_open_file_name, saved);
        start_quiet_run();
        vexa::sim::ClearCalls();
        const qsizetype lines_before = console().size();

        tool->session->open_session();
        tool->tbl->selectRow(2);
        const double ampl = tool->_active_points()[2].ampl_pct;
        tool->sld_ampl->setValue(tool->sld_ampl->value() + 500);
        tool->_apply_selected_point_to_tone();
        tool->on_stop_tone();
        // The toggle shows the amplifier as the run has switched it; the operator's flip is refused.
        tool->tgl_amp_enable->setChecked(!tool->tgl_amp_enable->isChecked());
        tool->sld_w1->setValue(200);
        QTest::qWait(3 * CompensationTool::kToneDebounceMs); // the tone timer has fired meanwhile

        QCOMPARE(vexa::sim::Calls(), Calls());
        QVERIFY(tool->_active_points()[2].ampl_pct > ampl);
        QCOMPARE(tool->tgl_amp_enable->isChecked(), vexa::sim::State().amplifier_on);
        const QStringList lines = console().mid(lines_before);
        QVERIFY(lines.contains(QStringLiteral("[RF] Not sent while the synthesiser is in use by the "
                                              "calibration; the RF levels go on when it ends.")));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^\\[(Tone|Tuning|Amp)\\] "))),
                 QStringList());

        cancel_run();
        const vexa::sim::DeviceState s = vexa::sim::State();
        QCOMPARE(s.dds_power_pct, 30.0);
        QCOMPARE(s.wiper_pct[0], 20.0);
        QVERIFY(!s.tone); // the tone asked for during the run does not play late
        QVERIFY(!s.amplifier_on);
    }

    // A store asked for during a run is refused, saying why, and stores nothing; the run goes on.
    void store_refused_during_a_run()
    {
        start_quiet_run();
        QVERIFY(store_and_wait(*tool)); // greyed, and refused all the same when reached
        QVERIFY(!recorder->boxes.empty());
        QCOMPARE(recorder->boxes.back().kind, QStringLiteral("critical"));
        QCOMPARE(recorder->boxes.back().title, QStringLiteral("Store error"));
        QCOMPARE(recorder->boxes.back().text,
                 QStringLiteral("The synthesiser is in use by the calibration."));
        QVERIFY(console().contains(
            QStringLiteral("[Store] Error: The synthesiser is in use by the calibration.")));
        QVERIFY(!vexa::sim::State().default_file);
        QVERIFY(panel->running());
        cancel_run();
    }

    // A run asked for during a store is refused, saying why in the panel and the console; the store ends
    // stored.
    void run_refused_during_a_store()
    {
        open_panel();
        vexa::sim::SetLinkTiming({std::chrono::milliseconds(200), 4096.0});
        bool started = true;
        QString said;
        QTimer::singleShot(0, panel, [&] {
            panel->btn_start->click();
            started = panel->running();
            said = panel->lbl_result->text();
        });
        QVERIFY(store_and_wait(*tool));
        QVERIFY(!started);
        QCOMPARE(said, QStringLiteral("Not started: the synthesiser is in use by the store."));
        QVERIFY(
            console().contains(QStringLiteral("[Cal] Not started: the synthesiser is in use by the store.")));
        QCOMPARE(recorder->boxes.back().title, QStringLiteral("Stored"));
        QVERIFY(tool->device_owner->holder().isEmpty());
        QVERIFY(tool->btn_store_default->isEnabled());
    }

    // Closing the window during a run cancels it; the window closes once the run has ended, which
    // left the tone cleared and the amplifier as the operator had it, shown on its toggle.
    void closing_the_window_mid_run_data()
    {
        QTest::addColumn<bool>("amplifier_on");
        QTest::newRow("amplifier left off") << false;
        QTest::newRow("amplifier left on") << true;
    }
    void closing_the_window_mid_run()
    {
        QFETCH(bool, amplifier_on);
        tool->show();
        tool->tgl_amp_enable->setChecked(amplifier_on);
        start_quiet_run();
        QVERIFY(!tool->close());
        QVERIFY(tool->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!tool->isVisible(), 20000);
        QVERIFY(!panel->running());
        QCOMPARE(last_calls(2), (Calls{{"ClearTone", {}}, {"EnableAmplifier", {double(amplifier_on)}}}));
        const vexa::sim::DeviceState s = vexa::sim::State();
        QVERIFY(!s.tone);
        QCOMPARE(s.amplifier_on, amplifier_on);
        QCOMPARE(tool->tgl_amp_enable->isChecked(), amplifier_on);
        const QStringList lines = console();
        QVERIFY(
            lines.contains(QStringLiteral("[Cal] Cancelling the run: the window closes once it has ended.")));
        QVERIFY(lines.contains(QStringLiteral("[Cal] Cancelled; tone cleared, points unchanged.")));
        tool.reset();
        QCOMPARE(last_calls(1), (Calls{{"EnableAmplifier", {double(amplifier_on)}}}));
    }

    // A tone that will not clear at the end of a run (a failing link) does not keep the amplifier on.
    void amplifier_put_back_when_the_tone_will_not_clear()
    {
        start_quiet_run();
        vexa::sim::InjectFault(vexa::sim::Call::ClearTone, throwing("link lost"));
        cancel_run();
        QCOMPARE(last_calls(2), (Calls{{"ClearTone", {}}, {"EnableAmplifier", {0.0}}}));
        QVERIFY(!vexa::sim::State().amplifier_on);
        QVERIFY(console().contains(
            QStringLiteral("[Cal] The device could not be left as the run found it: link lost")));
    }

    // While a run goes, the Amplifier toggle shows the amplifier as the run has switched it (on),
    // and once the run has ended, as the run left it (off, as the operator had it).
    void amplifier_shown_as_the_run_sets_it()
    {
        QVERIFY(!tool->tgl_amp_enable->isChecked());
        start_quiet_run();
        QTRY_VERIFY_WITH_TIMEOUT(tool->tgl_amp_enable->isChecked(), 20000);
        QVERIFY(vexa::sim::State().amplifier_on);
        cancel_run();
        QVERIFY(!tool->tgl_amp_enable->isChecked());
        QVERIFY(!vexa::sim::State().amplifier_on);
    }

    // What a run reports of the device shows on the Amplifier toggle and is not sent again.
    void device_state_shown_not_sent()
    {
        open_panel();
        auto* job = panel->findChild<CalibrationJob*>();
        QVERIFY(job);
        vexa::sim::ClearCalls();
        for (const bool on : {true, false}) {
            emit job->device_state_changed(on);
            QCOMPARE(tool->tgl_amp_enable->isChecked(), on);
        }
        QCOMPARE(vexa::sim::Calls(), Calls());
    }

    // The window destroyed while a run goes (the event loop ended by other means): the run ends
    // first, while the window and the link are whole, and leaves the device as it found it.
    void window_destroyed_mid_run()
    {
        start_quiet_run();
        QVERIFY(vexa::sim::State().amplifier_on); // the run switched it on
        tool.reset();
        QCOMPARE(last_calls(2), (Calls{{"ClearTone", {}}, {"EnableAmplifier", {0.0}}}));
        const vexa::sim::DeviceState s = vexa::sim::State();
        QVERIFY(!s.tone);
        QVERIFY(!s.amplifier_on);
        QVERIFY(s.connected);
    }
};

QTEST_MAIN(TestWindowDeviceLease)
#include "test_window_device_lease.moc"
