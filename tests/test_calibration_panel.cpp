// The "Measure && flatten…" panel in the main window: a non-modal window that
// runs the calibration off the GUI thread against a TCP meter, applies the new
// amplitudes to the points, logs "[Cal]" lines, holds the synthesiser for the
// whole run, and leaves the points unchanged when the run fails or is
// cancelled. Also the sweep's export and import.
#include "app/compensation_tool.h"
#include "calibration/sweep_csv.h"
#include "calpanel/calibration_panel.h"
#include "calpanel/efficiency_series.h"
#include "common/format.h"
#include "support/beam_meter.h"
#include "support/state_folder.h"
#include "support/test_support.h"
#include "synth/device_owner.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <qcustomplot.h>

namespace {

// Keeps the order of the points, so index i here is point i in the tool and in a calibration
// result. Frequency and phase are dropped: a comparison through this helper says nothing about
// them.
std::vector<double> amplitudes(const LUTPoints& points)
{
    std::vector<double> a;
    for (const LUTPoint& p : points)
        a.push_back(p.ampl_pct);
    return a;
}

// The pattern is anchored at the start of the message, so entries such as "[Edit] Undo" fall out
// and first() and last() on the list mean the first and last calibration message.
QStringList cal_lines(const CompensationTool& tool)
{
    return console_messages(tool.console).filter(QRegularExpression(QStringLiteral("^\\[Cal\\] ")));
}

} // namespace

// Each test works on a fresh tool, meter and peer, made in init() and dropped in cleanup(). The
// run goes on in the background, so tests start it with a click and then wait on running() with a
// QTRY macro, which keeps the event loop turning.
class TestCalibrationPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<CompensationTool> tool;
    // Scripted optics that answer the meter commands. The handler of the peer holds a plain
    // pointer to this object, so it has to outlive the peer.
    std::unique_ptr<BeamMeter> beam;
    std::unique_ptr<ScpiPeer> peer;
    // Shared by all tests of the class and not reset between them. A test sets the next file name
    // before it clicks Export or Import.
    PromptRecorder recorder;

    // Opens the panel as an operator would, through the button, and then finds it by object name
    // among the tool's children. The address field is overwritten so that Start reaches this
    // test's own peer, and a settle time of 2 ms keeps the many readings of a run short.
    CalibrationPanel* open_panel()
    {
        tool->findChild<QPushButton*>(QStringLiteral("btn_measure_flatten"))->click();
        auto* panel = tool->findChild<CalibrationPanel*>(QStringLiteral("_cal_panel"));
        panel->txt_meter_address->setText(peer->address());
        panel->spin_settle_ms->setValue(2);
        return panel;
    }

private slots:
    // Qt Test calls this once, before the first init(), so the state folder is set before any tool
    // is built.
    void initTestCase() { use_own_state_folder(); }

    // Sixteen points are the base for the numbers checked below: 16 table rows, "16 point(s)" in
    // the messages, and indices such as 3, 6 and 7. The spin box has to be set before the table is
    // generated. The beam comes before the peer because the handler captures its address.
    void init()
    {
        tool = make_tool(connect_sim_system());
        tool->spin_points->setValue(16);
        tool->on_generate_LUT();
        beam = std::make_unique<BeamMeter>();
        peer = ScpiPeer::tcp([b = beam.get()](const QByteArray& c) { return b->answer(c); });
    }

    // Qt Test also calls this after a failed test, where a QVERIFY has returned early. The order
    // matters: the tool with its panel goes first, while the meter is still there to answer, then
    // the peer, and last the beam that the peer's handler points to.
    void cleanup()
    {
        tool.reset();
        peer.reset();
        beam.reset();
    }

    // Follows one run through the whole window: start, an edit while it goes, the result merged
    // with that edit, undo, then export and import of the same sweep. The later steps build on the
    // state the earlier ones leave, so their order cannot be changed.
    void run_applies_flat_amplitudes()
    {
        tool->show();
        CalibrationPanel* panel = open_panel();
        QVERIFY(panel->isVisible());
        QVERIFY(!panel->isModal());
        QCOMPARE(panel->windowTitle(), QStringLiteral("Measure and flatten"));
        QCOMPARE(panel->spin_wavelength_nm->value(), tool->spin_wl_nm->value());
        QCOMPARE(panel->spin_target_pct->value(), 90.0);
        const LUTPoints before = tool->_active_points();

        panel->btn_start->click();
        QVERIFY(panel->running());
        QVERIFY(!panel->btn_start->isEnabled());
        QCOMPARE(tool->device_owner->holder(), QStringLiteral("calibration"));
        // The window goes on: a slider step is handled while the run goes.
        tool->sld_ampl->setValue(tool->sld_ampl->value() + 10);
        // Copied after the slider step and before the wait below lets the run finish. It therefore
        // holds the operator's edit but none of the new amplitudes, and serves both to find the
        // edited point and as the state that undo must restore.
        const LUTPoints edited = tool->_active_points();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 60000);

        QVERIFY(tool->device_owner->holder().isEmpty());
        QVERIFY(panel->result());
        // A copy, not a reference: the import at the end replaces the panel's result, and its
        // amplitudes are then compared with these.
        const cal::CalibrationResult r = *panel->result();
        QVERIFY(r.within_tolerance);
        QVERIFY(r.complete);
        // The point edited during the run keeps the edit; the others take the result.
        std::vector<std::size_t> touched;
        // The slider acts on whichever point is current, so the test finds the index by comparison
        // instead of assuming one. Exactly one point may differ.
        for (std::size_t i = 0; i < before.size(); ++i)
            if (edited[i].ampl_pct != before[i].ampl_pct)
                touched.push_back(i);
        QCOMPARE(touched.size(), std::size_t(1));
        std::vector<double> expected = r.amplitudes();
        // The expected list is the run's result with one entry replaced by the operator's value.
        expected[touched[0]] = edited[touched[0]].ampl_pct;
        QCOMPARE(amplitudes(tool->_active_points()), expected);
        // Makes the comparison above meaningful: had the run arrived at the same amplitude as the
        // edit, it could not tell a kept edit from an overwritten one.
        QVERIFY(r.points[touched[0]].ampl_after_pct != edited[touched[0]].ampl_pct);
        // Row 3 stands for a point that took the result, so the table must show the new value with
        // two decimals. The edited row would show the edit instead.
        QCOMPARE(tool->tbl->item(3, 1)->text(), QString::number(r.points[3].ampl_after_pct, 'f', 2));
        QCOMPARE(panel->bar_progress->value(), panel->bar_progress->maximum());
        // The same sentence has to close the result label and appear as a console line, so it is
        // built once. The slider changed an amplitude only, so the frequency can be read from the
        // list copied before the run.
        const QString kept = QStringLiteral("1 point(s) edited during the run kept the edit: %1 MHz.")
                                 .arg(before[touched[0]].f_mhz, 0, 'f', 6);
        QVERIFY(panel->lbl_result->text().contains(u"within the tolerance"));
        QVERIFY2(panel->lbl_result->text().endsWith(kept), qPrintable(panel->lbl_result->text()));
        QCOMPARE(panel->tbl_result->rowCount(), 16);
        QCOMPARE(panel->plot_efficiency->graph(1)->dataCount(), 16);
        QVERIFY(!panel->btn_refine->isEnabled());
        QVERIFY(!vexa::sim::State().tone);
        QStringList lines = cal_lines(*tool);
        QVERIFY(lines.first().startsWith(u"[Cal] Start of 16 point(s): meter Acme,PM-1,0042,1.2 at tcp://"));
        QVERIFY(lines.contains(QStringLiteral("[Cal] ") + kept));
        // 15 is the 16 points of the run less the one that kept its edit.
        QVERIFY(lines.contains(
            QStringLiteral("[Cal] New amplitudes applied to 15 point(s) as one undoable step.")));
        QVERIFY(remembered_meter_address() == peer->address());

        // One undo takes every point back to the operator's last edit, the table with it.
        tool->findChild<QPushButton*>(QStringLiteral("btn_undo"))->click();
        // The state to return to is the one with the slider edit, not the one before the run: undo
        // removes the applied result and leaves the earlier edit in place.
        QCOMPARE(amplitudes(tool->_active_points()), amplitudes(edited));
        QCOMPARE(tool->tbl->item(3, 1)->text(), QString::number(edited[3].ampl_pct, 'f', 2));
        QVERIFY(console_messages(tool->console).contains(QStringLiteral("[Edit] Undo: Measure and flatten")));

        // The sweep goes out as CSV and comes back in as an imported sweep,
        // applied to every point: none is edited while it is fitted.
        QTemporaryDir dir;
        recorder.next_save_file_name = dir.filePath(QStringLiteral("sweep.csv"));
        panel->btn_export->click();
        // The file is read back by the loader itself, so this covers writer and reader together:
        // every reading has to survive the round trip.
        QCOMPARE(cal::load_sweep_csv(recorder.next_save_file_name), r.sweep);
        recorder.next_open_file_name = recorder.next_save_file_name;
        panel->btn_import->click();
        // An imported sweep has no verification readings, so its result is not marked verified,
        // while the same readings must still lead to the same amplitudes.
        QVERIFY(!panel->result()->verified);
        QCOMPARE(panel->result()->amplitudes(), r.amplitudes());
        // After the undo, the point edited earlier held the slider's value again. It now takes the
        // result too, because the import compares against the list as it stood when the import
        // began; hence 16 points in the message, not 15.
        QCOMPARE(amplitudes(tool->_active_points()), r.amplitudes());
        QCOMPARE(cal_lines(*tool).last(),
                 QStringLiteral("[Cal] New amplitudes applied to 16 point(s) as one undoable step."));
    }

    // Points whose amplitude or phase the operator changed during the run
    // keep the change; a list that changed takes nothing.
    void apply_plan_data()
    {
        // The second column holds the indices that must keep their current amplitude. In the last
        // two rows it is not used, since the test expects no plan at all there.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<std::vector<std::size_t>>("kept");
        QTest::newRow("untouched") << "none" << std::vector<std::size_t>{};
        QTest::newRow("an amplitude") << "amplitude" << std::vector<std::size_t>{1};
        QTest::newRow("a phase") << "phase" << std::vector<std::size_t>{2};
        QTest::newRow("a point added") << "added" << std::vector<std::size_t>{};
        QTest::newRow("a frequency moved") << "moved" << std::vector<std::size_t>{};
    }
    void apply_plan()
    {
        QFETCH(QString, edit);
        QFETCH(std::vector<std::size_t>, kept);
        // The list as it was when the run started, each point given as frequency, amplitude and
        // phase.
        const LUTPoints run_points{{100.0, 50.0, 0.0}, {110.0, 50.0, 10.0}, {120.0, 50.0, 20.0}};
        cal::CalibrationResult result;
        for (const LUTPoint& p : run_points) {
            cal::PointResult r;
            r.f_mhz = p.f_mhz;
            r.ampl_before_pct = p.ampl_pct;
            // Half of the old amplitude, 25 instead of 50, so that a point that took the result
            // can be told from one that was left alone.
            r.ampl_after_pct = p.ampl_pct / 2.0;
            result.points.push_back(r);
        }
        LUTPoints now = run_points;
        // 61 differs from both the old 50 and the new 25. The plan must then read 25, 61, 25 with
        // index 1 kept.
        if (edit == QLatin1String("amplitude"))
            now[1].ampl_pct = 61.0;
        // Only the phase changes, yet the point counts as edited: its amplitude stays at 50 and is
        // not set to 25, while the other two points get 25.
        if (edit == QLatin1String("phase"))
            now[2].phase_deg = 90.0;
        if (edit == QLatin1String("added"))
            now.push_back({130.0, 50.0, 0.0});
        if (edit == QLatin1String("moved"))
            now[0].f_mhz = 101.0;
        const std::optional<calpanel::ApplyPlan> plan = calpanel::plan_apply(result, run_points, now);
        // With a point added or a frequency moved, the results no longer match the list index by
        // index, so the plan is empty as a whole and not just for the point concerned.
        if (edit == QLatin1String("added") || edit == QLatin1String("moved")) {
            QVERIFY(!plan);
            return;
        }
        QVERIFY(plan);
        QCOMPARE(plan->kept, kept);
        // The plan carries an amplitude for every point, kept ones included; for those it repeats
        // the current value.
        for (std::size_t i = 0; i < now.size(); ++i) {
            const bool is_kept = std::find(kept.begin(), kept.end(), i) != kept.end();
            QCOMPARE(plan->amplitudes[i], is_kept ? now[i].ampl_pct : result.points[i].ampl_after_pct);
        }
    }

    void failures_leave_points_unchanged_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("meter silent") << "silent";
        QTest::newRow("no meter") << "nometer";
    }
    // The three rows stop the run at different stages: with no meter to talk to, with a meter that
    // falls silent part of the way through, and on the operator's request. All must end in the
    // same state, apart from the wording of the last console line.
    void failures_leave_points_unchanged()
    {
        QFETCH(QString, how);
        CalibrationPanel* panel = open_panel();
        if (how == QLatin1String("silent"))
            beam->fault = [](int n) {
                // An empty optional lets the beam give its normal answer; an empty Answer sends no
                // reply. Up to n = 30 the meter works, and from 31 on it is silent, so the run
                // fails after it has begun.
                return n > 30 ? std::optional<ScpiPeer::Answer>(ScpiPeer::Answer{}) : std::nullopt;
            };
        // Replaces the address set by open_panel() with a loopback port on which no meter is
        // expected to listen.
        if (how == QLatin1String("nometer"))
            panel->txt_meter_address->setText(QStringLiteral("tcp://127.0.0.1:1"));
        const LUTPoints before = tool->_active_points();
        panel->btn_start->click();
        if (how == QLatin1String("cancel")) {
            // Waits for the first progress, so that the cancel meets a run that is under way.
            QTRY_VERIFY(panel->bar_progress->value() > 0);
            panel->btn_cancel->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 20000);
        QCOMPARE(amplitudes(tool->_active_points()), amplitudes(before));
        QVERIFY(!vexa::sim::State().tone);
        QVERIFY(!panel->result());
        QVERIFY(panel->lbl_result->text().contains(u"the points are unchanged"));
        QVERIFY(cal_lines(*tool).last().startsWith(how == QLatin1String("cancel") ? u"[Cal] Cancelled"
                                                                                  : u"[Cal] Failed: "));
        // The hold must be released on these paths as well, or the synthesiser would stay taken
        // after a run that is over.
        QVERIFY(tool->device_owner->holder().isEmpty());
    }

    // The panel tells the run how the window shows the amplifier and passes
    // on each switch the run makes, so the window can show the device.
    void amplifier_state_reaches_the_host_data()
    {
        QTest::addColumn<bool>("found_on");
        QTest::addColumn<bool>("check"); // Check flatness instead of Start
        QTest::newRow("found off") << false << false;
        QTest::newRow("found on") << true << false;
        QTest::newRow("check, found off") << false << true;
        QTest::newRow("check, found on") << true << true;
    }
    // Builds the panel without the main window, on a host made of local callbacks, so each report
    // of the amplifier can be recorded. Start and Check flatness share the same expectations.
    void amplifier_state_reaches_the_host()
    {
        QFETCH(bool, found_on);
        QFETCH(bool, check);
        // The callbacks capture this list and the one below by reference. Both are declared before
        // the panel, so they are destroyed after it and remain valid for as long as it can call
        // them.
        LUTPoints points = tool->_active_points();
        std::vector<bool> reported;
        CalibrationHost host;
        host.device = std::make_shared<DeviceOwner>(tool->vexa);
        host.points = [&] { return points; };
        host.wavelength_nm = [] { return 1064.0; };
        host.apply_amplitudes = [&](const std::vector<double>& a, const QString&) {
            for (std::size_t i = 0; i < a.size(); ++i)
                points[i].ampl_pct = a[i];
        };
        host.amplifier_on = [&] { return found_on; };
        host.device_state_changed = [&](bool on) { reported.push_back(on); };
        // Puts the simulated amplifier into the state the host reports; otherwise the final check
        // of the device would not show that it was left as found.
        vexa::SystemFunc(tool->vexa).EnableAmplifier(found_on);
        CalibrationPanel panel(std::move(host), nullptr);
        panel.txt_meter_address->setText(peer->address());
        panel.spin_settle_ms->setValue(2);
        // The setting is an optional, in which "off" and "not known" are different values. The
        // panel has to pass on a known state, false included.
        QCOMPARE(panel.settings().amplifier_found_on, std::optional<bool>(found_on));
        (check ? panel.btn_check : panel.btn_start)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.running(), 60000);
        QVERIFY(check ? bool(panel.check()) : bool(panel.result()));
        // Switching on is reported even if the amplifier was on already. Found on gives one
        // report, true; found off gives true and then false, when it is switched back.
        QCOMPARE(reported, (found_on ? std::vector<bool>{true} : std::vector<bool>{true, false}));
        QCOMPARE(vexa::sim::State().amplifier_on, found_on);
    }

    // Check flatness reads every point once as it stands: the readings and their deviations from
    // the mean in the table, the verdict by the panel's tolerance in the summary, the readings over
    // the mean in the plot, and no point changed. Start waits while it goes, and Check while a run
    // goes.
    void check_flatness_reads_and_changes_nothing()
    {
        tool->show();
        CalibrationPanel* panel = open_panel();
        // The panel takes percent and the check stores a fraction: 40.0 here is 0.4 in the check
        // below and "40.00 %" in the summary.
        panel->spin_tolerance_pct->setValue(40.0);
        const LUTPoints before = tool->_active_points();
        panel->btn_check->click();
        QVERIFY(panel->running());
        QVERIFY(!panel->btn_start->isEnabled() && !panel->btn_check->isEnabled());
        QVERIFY(panel->btn_cancel->isEnabled());
        QCOMPARE(tool->device_owner->holder(), QStringLiteral("flatness check"));
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 30000);

        QVERIFY(panel->check());
        // A check fills check() and leaves result() empty, since there is no fit and there are no
        // new amplitudes.
        QVERIFY(!panel->result());
        const cal::FlatnessCheck c = *panel->check();
        QCOMPARE(amplitudes(tool->_active_points()), amplitudes(before));
        QCOMPARE(c.tolerance, 0.4);
        QCOMPARE(c.points.size(), before.size());
        QCOMPARE(panel->tbl_result->rowCount(), int(before.size()));
        QCOMPARE(panel->tbl_result->horizontalHeaderItem(3)->text(), QStringLiteral("From the mean"));
        int judged = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const int row = int(i);
            QCOMPARE(panel->tbl_result->item(row, 0)->text(), QString::number(before[i].f_mhz, 'f', 6));
            // Such a point has a row but no reading to judge. The loop has to leave it here,
            // before the optional power and deviation are dereferenced.
            if (before[i].ampl_pct == 0.0) {
                QCOMPARE(panel->tbl_result->item(row, 4)->text(), QStringLiteral("amplitude 0, left out"));
                continue;
            }
            ++judged;
            // Played at its own amplitude: the scripted optics give that power, within the noise.
            const double expected = BeamMeter::power(before[i].f_mhz, before[i].ampl_pct);
            QVERIFY2(std::fabs(*c.points[i].power_w - expected) < 0.02 * expected,
                     qPrintable(QString::number(i)));
            QCOMPARE(panel->tbl_result->item(row, 2)->text(), cal::power_text(*c.points[i].power_w));
            // Only the end of the cell is compared, with the size of the deviation, so that
            // whatever stands before the number, such as a sign, does not matter.
            QVERIFY(panel->tbl_result->item(row, 3)->text().endsWith(
                notation::fraction_percent(std::fabs(*c.points[i].deviation))));
        }
        // Without this the loop could pass by skipping nearly every point.
        QVERIFY(judged > 2);
        // Graph 2 holds the check's readings, one for each judged point, and graph 1 the points of
        // a run. Each is empty while the other kind of result is shown.
        QCOMPARE(panel->plot_efficiency->graph(2)->dataCount(), judged);
        QCOMPARE(panel->plot_efficiency->graph(1)->dataCount(), 0);
        QVERIFY2(
            panel->lbl_result->text().startsWith(QStringLiteral("Check flatness: ") + cal::check_summary(c)),
            qPrintable(panel->lbl_result->text()));
        QVERIFY(panel->lbl_result->text().contains(u"the tolerance of 40.00 %"));
        QVERIFY(!vexa::sim::State().tone);
        QVERIFY(tool->device_owner->holder().isEmpty());
        const QStringList lines = cal_lines(*tool);
        QVERIFY(lines.contains(QStringLiteral("[Cal] Check: ") + cal::check_summary(c)));
        QVERIFY(lines.filter(QStringLiteral("New amplitudes applied")).isEmpty());
        QVERIFY(panel->btn_start->isEnabled() && panel->btn_check->isEnabled());

        // A run takes the table back to its own columns; Check waits for it.
        panel->btn_start->click();
        QVERIFY(panel->running());
        QVERIFY(!panel->btn_check->isEnabled());
        panel->btn_check->click(); // disabled: nothing starts
        // The holder's name tells which operation has the device: it would read "flatness check"
        // if the click had started one.
        QCOMPARE(tool->device_owner->holder(), QStringLiteral("calibration"));
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 60000);
        QVERIFY(panel->result());
        QCOMPARE(panel->tbl_result->horizontalHeaderItem(8)->text(), QStringLiteral("Ramp stopped"));
        QCOMPARE(panel->plot_efficiency->graph(2)->dataCount(), 0);
    }

    // The ceiling and the rules that end a ramp are in view and follow the
    // fields; settings a run cannot use are refused before anything plays.
    void ramp_rules_shown_and_bad_settings_refused()
    {
        CalibrationPanel* panel = open_panel();
        // The shared text begins in lower case and the label shows it as a sentence, so the first
        // letter is raised before comparing.
        QString rules = cal::ramp_rules_text(panel->settings());
        rules[0] = rules[0].toUpper();
        QCOMPARE(panel->lbl_ramp_rules->text(), rules);
        QVERIFY(rules.startsWith(u"Steps of 2.00 % up to the ceiling of 100.00 %;"));
        panel->spin_ceiling->setValue(80.0);
        QVERIFY(panel->lbl_ramp_rules->text().startsWith(u"Steps of 2.00 % up to the ceiling of 80.00 %;"));

        // 1.5 % is below the step of 2 %, so a ramp could not take even its first step.
        panel->spin_ceiling->setValue(1.5);
        // Drops the calls made while the tool was set up, so the empty list below speaks for the
        // click on Start alone.
        vexa::sim::ClearCalls();
        panel->btn_start->click();
        QVERIFY(!panel->running());
        const QString problem = QStringLiteral("the amplitude ceiling (1.50 %) is below one step (2.00 %)");
        QCOMPARE(panel->lbl_result->text(), QStringLiteral("Cannot start: %1.").arg(problem));
        QCOMPARE(cal_lines(*tool).last(), QStringLiteral("[Cal] Cannot start: %1.").arg(problem));
        QVERIFY(vexa::sim::Calls().empty());
        // The refusal comes before the meter is contacted: the peer has not received a single
        // command since init().
        QCOMPARE(peer->commands(), 0);
    }

    // A point whose readings never rise is named in the result line and the
    // table keeps how each ramp ended.
    void incomplete_result_names_its_points()
    {
        CalibrationPanel* panel = open_panel();
        const LUTPoints points = tool->_active_points();
        // A point in the middle of the band has neighbours on both sides, so the run has a
        // prediction for it to miss.
        const double dark_f = points[7].f_mhz;
        // The answer depends on the tone playing at the moment: at the chosen frequency the meter
        // gives the same 1e-5 W whatever the amplitude, and elsewhere the beam answers as usual.
        // The exact comparison of frequencies works because the tone is set from the same value.
        beam->fault = [&](int) -> std::optional<ScpiPeer::Answer> {
            const vexa::sim::DeviceState s = vexa::sim::State();
            if (s.tone && s.tone->freq.value == dark_f)
                return ScpiPeer::Answer{"1.000000E-05\n"};
            return std::nullopt;
        };
        panel->btn_start->click();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 60000);
        QVERIFY(panel->result());
        QVERIFY(!panel->result()->complete);
        QVERIFY2(
            panel->lbl_result->text().contains(
                QStringLiteral(" Incomplete: 1 of 16 point(s) not flattened, their amplitudes kept: f=%1MHz "
                               "(flat readings (no rise to a peak)).")
                    .arg(dark_f, 0, 'f', 6)),
            qPrintable(panel->lbl_result->text()));
        // A point without a fit keeps its amplitude, although the rest of the list takes the
        // result.
        QCOMPARE(tool->_active_points()[7].ampl_pct, points[7].ampl_pct);
        QCOMPARE(panel->tbl_result->horizontalHeaderItem(8)->text(), QStringLiteral("Ramp stopped"));
        // The dark point misses the curve its neighbours predict and ramps
        // until its readings level off; its neighbour stops once the
        // amplitude for the target is known.
        QVERIFY2(panel->tbl_result->item(7, 8)->text().startsWith(u"the readings levelled off at "),
                 qPrintable(panel->tbl_result->item(7, 8)->text()));
        QVERIFY2(panel->tbl_result->item(6, 8)->text().startsWith(u"the amplitude for the target known at "),
                 qPrintable(panel->tbl_result->item(6, 8)->text()));
        QCOMPARE(panel->tbl_result->horizontalHeaderItem(9)->text(), QStringLiteral("Readings"));
        // The remark in brackets is added for the point that missed its prediction; its neighbour
        // in row 6 shows the bare count.
        QCOMPARE(
            panel->tbl_result->item(7, 9)->text(),
            QStringLiteral("%1 (ramped: its prediction missed)").arg(panel->result()->points[7].readings));
        QCOMPARE(panel->tbl_result->item(6, 9)->text(), QString::number(panel->result()->points[6].readings));
        QVERIFY(panel->lbl_result->text().contains(cal::readings_text(*panel->result())));
    }

    void malformed_import_is_refused_with_its_line()
    {
        CalibrationPanel* panel = open_panel();
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("bad.csv")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("frequency_mhz,amplitude_pct,power_w,time_s\n100,2,1e-6,0\n100,x,1e-6,0\n");
        // Closing flushes the buffered text to disk, so the import reads the complete file.
        f.close();
        const LUTPoints before = tool->_active_points();
        recorder.next_open_file_name = f.fileName();
        panel->btn_import->click();
        QCOMPARE(cal_lines(*tool).last(),
                 QStringLiteral("[Cal] Import failed: line 3: amplitude is not a number"));
        QCOMPARE(amplitudes(tool->_active_points()), amplitudes(before));
    }
};

// The widgets need a QApplication, which this macro creates. The generated moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestCalibrationPanel)
#include "test_calibration_panel.moc"
