// "Measure and flatten": a non-modal window beside the main window (its parent). Closing the main
// window during a run cancels the run, and the main window closes once the run has ended.
#pragma once

#include "calibration/calibration.h"
#include "calibration/flatness_check.h"
#include "calpanel/calibration_host.h"
#include "synth/device_owner.h"

#include <QWidget>

#include <optional>

class CalibrationJob;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class CalibrationPanel : public QWidget {
    Q_OBJECT

public:
    CalibrationPanel(CalibrationHost host, QWidget* parent);
    ~CalibrationPanel() override;

    // The settings as the fields give them.
    cal::CalibrationSettings settings() const;
    const std::optional<cal::CalibrationResult>& result() const { return result_; }
    // The last flatness check's findings.
    const std::optional<cal::FlatnessCheck>& check() const { return check_; }
    bool running() const;

    void on_start();
    void on_cancel();
    void on_refine();
    // Check flatness: one reading per point as it stands, shown in the table; no point changes.
    void on_check();
    void on_export();
    void on_import();

    // ------------------------------------------------------------ widgets
    QLineEdit* txt_meter_address = nullptr;
    QDoubleSpinBox* spin_wavelength_nm = nullptr;
    QDoubleSpinBox* spin_step = nullptr;
    QDoubleSpinBox* spin_ceiling = nullptr;
    QSpinBox* spin_settle_ms = nullptr;
    QSpinBox* spin_meter_timeout_ms = nullptr;
    QDoubleSpinBox* spin_target_pct = nullptr;
    QDoubleSpinBox* spin_tolerance_pct = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_refine = nullptr;
    QPushButton* btn_check = nullptr;
    QPushButton* btn_export = nullptr;
    QPushButton* btn_import = nullptr;
    QProgressBar* bar_progress = nullptr;
    QLabel* lbl_ramp_rules = nullptr;
    QLabel* lbl_time_left = nullptr;
    QLabel* lbl_result = nullptr;
    QTableWidget* tbl_result = nullptr;
    QCustomPlot* plot_efficiency = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void set_running(bool running);
    // A run or check begins: the bar empty, the time left not known, `text` in the result line.
    void show_started(const QString& text);
    // It has ended with a result: the bar full.
    void show_ended();
    void on_progress(double fraction, double seconds_left);
    void on_finished(const cal::CalibrationResult& result);
    void on_failed(const QString& error, bool cancelled);
    void on_checked(const cal::FlatnessCheck& check);
    void show_result(const cal::CalibrationResult& result);
    // Applies the result's amplitudes as one undoable step to the points
    // left as the run found them, if the list is still the one it was
    // measured on; names the points edited meanwhile, which keep the edit.
    void apply(const cal::CalibrationResult& result, const QString& text);
    // Settings a run cannot use: said in the panel and the console; true when so.
    bool refuse(const cal::CalibrationSettings& s);
    void show_ramp_rules();
    void log(const QString& line) const;
    // The synthesiser for `holder` (a run, a check), or nothing when another holder has it (said
    // here and in the console).
    std::optional<DeviceLease> lease_device(const QString& holder);
    // The device for a run (or a check) with these settings: nothing when the settings are refused
    // or another holder has the device (either said to the operator).
    std::optional<DeviceLease> ready_to_run(const cal::CalibrationSettings& s,
                                            const QString& holder = QStringLiteral("calibration"));
    // The points under edit, or nothing (said in the console: "No points to <what>: ...").
    std::optional<LUTPoints> points_to(const QString& what) const;
    bool amplifier_on() const;
    // After a run's outcome: the main window closes if it was asked to during the run.
    void close_window_if_asked();

    CalibrationHost host_;
    CalibrationJob* job_ = nullptr;
    std::optional<cal::CalibrationResult> result_;
    std::optional<cal::FlatnessCheck> check_;
    LUTPoints run_points_; // the points the result was made from
    bool refining_ = false;
    bool close_window_when_done_ = false;
};

// The meter address the panel remembers between runs of the program.
QString remembered_meter_address();
void remember_meter_address(const QString& address);
