// The first window: finds the synthesiser systems, lists them and connects to the one picked.
#pragma once

#include <vexalib/vexalib.h>

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;

// Every system the library finds on the machine's interfaces, in the library's
// order. Failures reach the caller unchanged.
std::vector<vexa::VexaSystem> scan_systems();

class DeviceSelectDialog : public QDialog {
    Q_OBJECT

public:
    // Runs the first scan before returning.
    explicit DeviceSelectDialog(QWidget* parent = nullptr);

    // Runs the dialog until it closes: a connected system, the no-device
    // marker when the hidden key sequence was typed, or nothing when the
    // operator closed it.
    static std::optional<vexa::VexaSystem> get_connected_system(QWidget* parent = nullptr);

    void rescan();
    std::optional<vexa::VexaSystem> selected_system() const;
    // "{port}  |  {model}", each part replaced by a placeholder when it cannot be read.
    static QString _system_label(const vexa::VexaSystem& system);

    std::vector<vexa::VexaSystem> _systems;
    QLabel* lbl = nullptr;
    QComboBox* cmb = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_connect = nullptr;
    QPushButton* btn_close = nullptr;
    bool trial_mode_requested = false;
    bool _splash_closed = false;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _on_connect();
    void _show_scan_result(const QString& status);

    QString _key_buffer; // the hidden sequence's letters typed last, at most three
};
