// The window-modal dialog shown while a table is stored on the synthesiser.
#pragma once

#include "synth/transfer_control.h"

#include <QDialog>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// Shows the phase ("Downloading…", "Verifying…", "Storing…"), the time left of
// the phase's time-out (counted down while it shows) and Cancel. Cancel,
// Escape and the title bar's close only ask for the store to be cancelled:
// the dialog stays until its owner hides it.
class StoreProgressDialog : public QDialog {
    Q_OBJECT

public:
    // `timeout_s`: each wait's time-out, the span of the bar.
    StoreProgressDialog(QWidget* parent, double timeout_s);

    // The store's state now. `deadline` is monotonic_seconds() at which the
    // phase's wait times out (none while storing).
    void show_status(DevicePhase phase, std::optional<double> deadline, bool cancellable);

    static QString phase_text(DevicePhase phase);
    // "Time left: 0:58", in the calibration panel's notation (notation::time_left).
    static QString time_left_text(double seconds);

    QLabel* lbl_phase = nullptr;
    QLabel* lbl_time_left = nullptr;
    QProgressBar* bar_timeout = nullptr;
    QPushButton* btn_cancel = nullptr;

signals:
    void cancel_requested();

public slots:
    void reject() override;

private:
    void _show_time_left();

    double timeout_s_;
    std::optional<double> deadline_;
    QTimer* tick_ = nullptr;
};
