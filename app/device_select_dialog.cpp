// Device selection dialog: scan, system labels, connect with its fallback, hidden no-device sequence.
#include "app/device_select_dialog.h"

#include "app/splash.h"
#include "common/error_text.h"
#include "common/prompts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kScanning = QStringLiteral("Scanning for devices...");
// Each letter here needs its own case in sequence_letter(): a key without one clears the buffer,
// so the sequence could not be completed. The length also sets how many letters keyPressEvent()
// keeps.
const QString kHiddenSequence = QStringLiteral("QZJ");

// A part of a system label, or the placeholder when reading it fails.
template <typename Read> QString label_part(Read read, const QString& placeholder)
{
    // The caller passes the read as a callable so that every call in it, such as both Synth() and
    // Model(), runs inside this try.
    try {
        return QString::fromStdString(read());
    } catch (const std::exception&) {
        return placeholder;
    }
}

// Connect(); when it fails, Open() and one more Connect(). Throws with the
// operator's text when no connection results.
void connect_with_fallback(vexa::VexaSystem& system)
{
    try {
        system.Connect();
        return;
    } catch (const std::exception& e) {
        const QString e_connect = error_text(e);
        // Tested only after the inner try: a throw for a false result from inside it would be
        // caught there and reported as an Open() that threw.
        bool opened = false;
        try {
            opened = system.Open();
        } catch (const std::exception& e_open) {
            throw std::runtime_error(QStringLiteral("Connect() failed (%1); Open() also failed (%2)")
                                         .arg(e_connect, error_text(e_open))
                                         .toStdString());
        }
        if (!opened)
            throw std::runtime_error(
                QStringLiteral("Connect() failed (%1); Open() returned False").arg(e_connect).toStdString());
    }
    // Reached only when Open() returned true. An exception from this second attempt goes to the
    // caller as it is, without the text of the first failure.
    system.Connect();
}

// The letter of the hidden sequence that a key code stands for, or a null character.
QChar sequence_letter(int key)
{
    switch (key) {
    case Qt::Key_Q:
        return QLatin1Char('Q');
    case Qt::Key_Z:
        return QLatin1Char('Z');
    case Qt::Key_J:
        return QLatin1Char('J');
    default:
        return {};
    }
}

} // namespace

// Blocks until the scan is done and lets its exceptions through; rescan() turns them into the
// label's text.
std::vector<vexa::VexaSystem> scan_systems()
{
    vexa::ConnectionList connections;
    return connections.Scan();
}

DeviceSelectDialog::DeviceSelectDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Select xRTU / xRPU Device"));
    setModal(true);
    // Lets a click on the dialog's bare area, or Tab, bring the focus back to the dialog from a
    // child.
    setFocusPolicy(Qt::StrongFocus);

    lbl = new QLabel(kScanning, this);
    lbl->setObjectName(QStringLiteral("lbl"));
    cmb = new QComboBox(this);
    cmb->setObjectName(QStringLiteral("cmb"));
    btn_refresh = new QPushButton(QStringLiteral("Rescan"), this);
    btn_refresh->setObjectName(QStringLiteral("btn_refresh"));
    btn_connect = new QPushButton(QStringLiteral("Connect"), this);
    btn_connect->setObjectName(QStringLiteral("btn_connect"));
    // Enter connects the system picked in the list; a disabled Connect (nothing listed) makes Enter
    // do nothing.
    btn_connect->setDefault(true);
    btn_close = new QPushButton(QStringLiteral("Close"), this);
    btn_close->setObjectName(QStringLiteral("btn_close"));

    auto* root = new QVBoxLayout(this);
    root->addWidget(lbl);
    auto* device_row = new QHBoxLayout();
    device_row->addWidget(new QLabel(QStringLiteral("Device:"), this));
    device_row->addWidget(cmb, 1);
    root->addLayout(device_row);
    auto* button_row = new QHBoxLayout();
    button_row->addWidget(btn_refresh);
    button_row->addStretch();
    button_row->addWidget(btn_connect);
    button_row->addWidget(btn_close);
    root->addLayout(button_row);

    connect(btn_refresh, &QPushButton::clicked, this, &DeviceSelectDialog::rescan);
    connect(btn_connect, &QPushButton::clicked, this, &DeviceSelectDialog::_on_connect);
    connect(btn_close, &QPushButton::clicked, this, &DeviceSelectDialog::reject);

    // Comes last because it uses the label, the list and the Connect button. The first scan thus
    // ends before the dialog is shown, and the splash stays up until showEvent().
    rescan();
}

std::optional<vexa::VexaSystem> DeviceSelectDialog::get_connected_system(QWidget* parent)
{
    DeviceSelectDialog dialog(parent);
    if (prompts().run_dialog(&dialog) != QDialog::Accepted)
        return std::nullopt;
    // Tested before the selection: the hidden sequence also ends in Accepted, possibly with a
    // listed system that was never connected, or with no system at all.
    if (dialog.trial_mode_requested)
        return vexa::VexaSystem::NoDevice();
    return dialog.selected_system();
}

void DeviceSelectDialog::rescan()
{
    // Emptied before events are processed below, so a Connect click handled there finds no current
    // row and does nothing.
    cmb->clear();
    try {
        lbl->setText(kScanning);
        // The label shows while the scan blocks the window.
        QCoreApplication::processEvents();
        _systems = scan_systems();
    } catch (const std::exception& e) {
        // A scan that throws never reaches the assignment, so the systems of the scan before are
        // still here; they must go for Connect to be disabled.
        _systems.clear();
        _show_scan_result(QStringLiteral("Scan failed: %1").arg(error_text(e)));
        return;
    }
    if (_systems.empty()) {
        _show_scan_result(QStringLiteral("No xRTU/xRPU devices found."));
        return;
    }
    // One row per system in the same order: selected_system() uses the row number as the index
    // into _systems.
    for (const vexa::VexaSystem& system : _systems)
        cmb->addItem(_system_label(system));
    cmb->setCurrentIndex(0);
    _show_scan_result(
        QStringLiteral("Found %1 device(s). Select one and click Connect.").arg(_systems.size()));
}

void DeviceSelectDialog::_show_scan_result(const QString& status)
{
    lbl->setText(status);
    // Follows _systems, so the list must be settled before this call.
    btn_connect->setEnabled(!_systems.empty());
}

std::optional<vexa::VexaSystem> DeviceSelectDialog::selected_system() const
{
    const int index = cmb->currentIndex();
    // An empty combo box has index -1.
    if (index < 0 || index >= int(_systems.size()))
        return std::nullopt;
    return _systems[std::size_t(index)];
}

QString DeviceSelectDialog::_system_label(const vexa::VexaSystem& system)
{
    const QString port = label_part([&] { return system.ConnPort(); }, QStringLiteral("UnknownPort"));
    const QString model = label_part([&] { return system.Synth().Model(); }, QStringLiteral("UnknownModel"));
    return QStringLiteral("%1  |  %2").arg(port, model);
}

void DeviceSelectDialog::_on_connect()
{
    // Any failure below leaves the dialog open, so the operator can try again, pick another system
    // or rescan.
    std::optional<vexa::VexaSystem> system = selected_system();
    if (!system)
        return;
    try {
        connect_with_fallback(*system);
        // Thrown inside the try so that a connected system without a usable synthesiser ends in
        // the same message box as a failed connection.
        if (!system->Synth().IsValid())
            throw std::runtime_error("Synthesiser is not valid on this system (check interface/connection).");
    } catch (const std::exception& e) {
        prompts().critical(this, QStringLiteral("Connect Failed"), error_text(e));
        return;
    }
    accept();
}

void DeviceSelectDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    activateWindow();
    raise();
    // The dialog itself, not a child, takes the keys, so the hidden sequence reaches keyPressEvent.
    setFocus(Qt::ActiveWindowFocusReason);
    // A dialog can be shown more than once; the flag lets only the first showing close the splash.
    if (!_splash_closed) {
        close_splash();
        _splash_closed = true;
    }
}

void DeviceSelectDialog::keyPressEvent(QKeyEvent* event)
{
    const QChar letter = sequence_letter(event->key());
    // Shift's own press is a key like any other: it clears, so Shift must stay
    // held from the first letter to the last.
    if (!(event->modifiers() & Qt::ShiftModifier) || letter.isNull()) {
        // The key still goes to QDialog, which handles Enter and Escape.
        _key_buffer.clear();
        QDialog::keyPressEvent(event);
        return;
    }
    // Keeps only the last three letters, so a false start does no harm: Q, Q, Z, J gives "Q",
    // "QQ", "QQZ", then "QZJ", which matches.
    _key_buffer = (_key_buffer + letter).right(kHiddenSequence.size());
    if (_key_buffer == kHiddenSequence) {
        // Set before accept(), since get_connected_system() reads it once the dialog has ended. No
        // connection is attempted on this path.
        trial_mode_requested = true;
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
