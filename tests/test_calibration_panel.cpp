// The "Measure && flatten…" panel in the main window: a non-modal window that
// runs the calibration off the GUI thread against a TCP meter, applies the new
// amplitudes to the points, logs "[Cal]" lines, holds the synthesiser for the
// whole run, and leaves the points unchanged when the run fails or is
// cancelled. Also the sweep's export and import.
#include "app/compensation_tool.h"
#include "calibration/sweep_csv.h"
#include "calpanel/calibration_panel.h"
#include "support/beam_meter.h"
#include "support/test_support.h"
#include "synth/device_owner.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <qcustomplot.h>

namespace {

std::vector<double> amplitudes(const LUTPoints& points)
{
    std::vector<double> a;
    for (const LUTPoint& p : points)
        a.push_back(p.ampl_pct);
    return a;
}

QStringList cal_lines(const CompensationTool& tool)
{
    return console_messages(tool.console).filter(QRegularExpression(QStringLiteral("^\\[Cal\\] ")));
}

} // namespace

class TestCalibrationPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<CompensationTool> tool;
    std::unique_ptr<BeamMeter> beam;
    std::unique_ptr<ScpiPeer> peer;
    PromptRecorder recorder;

    CalibrationPanel* open_panel()
    {
        tool->findChild<QPushButton*>(QStringLiteral("btn_measure_flatten"))->click();
        auto* panel = tool->findChild<CalibrationPanel*>(QStringLiteral("_cal_panel"));
        panel->txt_meter_address->setText(peer->address());
        panel->spin_settle_ms->setValue(2);
        return panel;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        tool = make_tool(connect_sim_system());
        tool->spin_points->setValue(16);
        tool->on_generate_LUT();
        beam = std::make_unique<BeamMeter>();
        peer = ScpiPeer::tcp([b = beam.get()](const QByteArray& c) { return b->answer(c); });
    }

    void cleanup()
    {
        tool.reset();
        peer.reset();
        beam.reset();
    }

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
        const LUTPoints edited = tool->_active_points();
        QTRY_VERIFY_WITH_TIMEOUT(!panel->running(), 60000);

        QVERIFY(tool->device_owner->holder().isEmpty());
        QVERIFY(panel->result());
        const cal::CalibrationResult& r = *panel->result();
        QVERIFY(r.within_tolerance);
        QCOMPARE(amplitudes(tool->_active_points()), r.amplitudes());
        QVERIFY(amplitudes(tool->_active_points()) != amplitudes(before));
        QCOMPARE(tool->tbl->item(3, 1)->text(), QString::number(r.points[3].ampl_after_pct, 'f', 2));
        QCOMPARE(panel->bar_progress->value(), panel->bar_progress->maximum());
        QVERIFY(panel->lbl_result->text().contains(u"within the tolerance"));
        QCOMPARE(panel->tbl_result->rowCount(), 16);
        QCOMPARE(panel->plot_efficiency->graph(1)->dataCount(), 16);
        QVERIFY(!panel->btn_refine->isEnabled());
        QVERIFY(!vexa::sim::State().tone);
        const QStringList lines = cal_lines(*tool);
        QVERIFY(lines.first().startsWith(u"[Cal] Start of 16 point(s): meter Acme,PM-1,0042,1.2 at tcp://"));
        QVERIFY(lines.contains(
            QStringLiteral("[Cal] New amplitudes applied to 16 point(s) as one undoable step.")));
        QVERIFY(remembered_meter_address() == peer->address());

        // The sweep goes out as CSV and comes back in as an imported sweep.
        QTemporaryDir dir;
        recorder.next_save_file_name = dir.filePath(QStringLiteral("sweep.csv"));
        panel->btn_export->click();
        QCOMPARE(cal::load_sweep_csv(recorder.next_save_file_name), r.sweep);
        recorder.next_open_file_name = recorder.next_save_file_name;
        panel->btn_import->click();
        QVERIFY(!panel->result()->verified);
        QCOMPARE(panel->result()->amplitudes(), r.amplitudes());

        // One undo takes every point back to the operator's last edit, the table with it.
        tool->findChild<QPushButton*>(QStringLiteral("btn_undo"))->click();
        QCOMPARE(amplitudes(tool->_active_points()), amplitudes(edited));
        QCOMPARE(tool->tbl->item(3, 1)->text(), QString::number(edited[3].ampl_pct, 'f', 2));
        QVERIFY(console_messages(tool->console).contains(QStringLiteral("[Edit] Undo: Measure and flatten")));
    }

    void failures_leave_points_unchanged_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("meter silent") << "silent";
        QTest::newRow("no meter") << "nometer";
    }
    void failures_leave_points_unchanged()
    {
        QFETCH(QString, how);
        CalibrationPanel* panel = open_panel();
        if (how == QLatin1String("silent"))
            beam->fault = [](int n) {
                return n > 30 ? std::optional<ScpiPeer::Answer>(ScpiPeer::Answer{}) : std::nullopt;
            };
        if (how == QLatin1String("nometer"))
            panel->txt_meter_address->setText(QStringLiteral("tcp://127.0.0.1:1"));
        const LUTPoints before = tool->_active_points();
        panel->btn_start->click();
        if (how == QLatin1String("cancel")) {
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
        QVERIFY(tool->device_owner->holder().isEmpty());
    }

    void malformed_import_is_refused_with_its_line()
    {
        CalibrationPanel* panel = open_panel();
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("bad.csv")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("frequency_mhz,amplitude_pct,power_w,time_s\n100,2,1e-6,0\n100,x,1e-6,0\n");
        f.close();
        const LUTPoints before = tool->_active_points();
        recorder.next_open_file_name = f.fileName();
        panel->btn_import->click();
        QCOMPARE(cal_lines(*tool).last(),
                 QStringLiteral("[Cal] Import failed: line 3: amplitude is not a number"));
        QCOMPARE(amplitudes(tool->_active_points()), amplitudes(before));
    }
};

QTEST_MAIN(TestCalibrationPanel)
#include "test_calibration_panel.moc"
