// Main window frame: construction order, tab widget, Help row, console, device objects.
#include "app/compensation_tool.h"

#include "app/calibration_hook.h"
#include "app/session_controller.h"

#include "common/accessible_names.h"
#include "common/resource_path.h"
#include "helpui/help_overlay.h"
#include "lut/interp_styles.h"
#include "synth/device_owner.h"
#include "tuning/wheel_fine_adjust.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kConsoleMaxLines = 5000;
// A held control keeps here the tooltip it had before.
const char* const kFreeToolTip = "_tooltip_when_free";

// Greys a device control while `holder` has the synthesiser, saying why; gives it back as it was.
void show_hold(QWidget* control, const QString& holder)
{
    const QVariant kept = control->property(kFreeToolTip);
    if (holder.isEmpty()) {
        if (kept.isValid()) {
            control->setToolTip(kept.toString());
            control->setProperty(kFreeToolTip, QVariant());
        }
        control->setEnabled(true);
        return;
    }
    if (!kept.isValid())
        control->setProperty(kFreeToolTip, control->toolTip());
    control->setToolTip(QStringLiteral("Not available while %1.").arg(device_busy_text(holder)));
    control->setEnabled(false);
}

// What the session controller reaches of the window.
SessionHost session_host(CompensationTool& t)
{
    SessionHost host;
    host.window = &t;
    host.log = [&t](const QString& line) { t.log->log(line); };
    host.settings = {t.spin_fmin, t.spin_fmax, t.spin_points, t.spin_start_ampl, t.ao_model,    t.spin_wl_nm,
                     t.sld_dds,   t.sld_w1,    t.sld_w2,      t.btn_sync_wipers, t.spin_timeout};
    host.apply_rf_levels = [&t](const session::RfDrive& rf) { t._apply_rf_levels(rf); };
    return host;
}

} // namespace

CompensationTool::CompensationTool(vexa::VexaSystem handle, QWidget* parent)
    : QMainWindow(parent)
    , vexa(std::move(handle))
    , device_owner(std::make_shared<DeviceOwner>(vexa))
    , session(new SessionController(this))
    , lut_points_global(session->doc().data_in_place().points)
    , amp_interp_style(session->doc().data_in_place().styles.amplitude)
    , phase_interp_style(session->doc().data_in_place().styles.phase)
{
    setWindowTitle(QStringLiteral("AO Device Compensation Tool"));
    if (const QIcon icon = tool_icon(); !icon.isNull())
        setWindowIcon(icon);

    _wheel_filter = new WheelFineAdjust(this);
    _wheel_filter->setObjectName(QStringLiteral("_wheel_filter"));
    _interp_items = lut::standard_interp_items();

    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    setCentralWidget(central);

    tabs = new QTabWidget(central);
    tabs->setObjectName(QStringLiteral("tabs"));
    root->addWidget(tabs, 1);
    session->build_status(tabs);

    auto* help_row = new QHBoxLayout();
    help_row->setContentsMargins(0, 0, 0, 0);
    help_row->setSpacing(8);
    help_row->addStretch();
    btn_help = new QPushButton(QStringLiteral("Help"), central);
    btn_help->setObjectName(QStringLiteral("btn_help"));
    btn_help->setCheckable(true);
    btn_help->setChecked(false);
    btn_help->setToolTip(QStringLiteral("Show help for the current tab"));
    // The desktop's help key (F1) presses the button, so it shows and closes help alike.
    btn_help->setShortcut(QKeySequence::HelpContents);
    btn_help->setMinimumWidth(90);
    help_row->addWidget(btn_help);
    root->addLayout(help_row);

    _build_tab_setup_generate();
    _build_tab_tuning();
    _build_tab_export_store();

    auto* console_label = new QLabel(QStringLiteral("Console"), central);
    root->addWidget(console_label);
    console = new QPlainTextEdit(central);
    console_label->setBuddy(console);
    console->setObjectName(QStringLiteral("console"));
    console->setReadOnly(true);
    console->setMaximumBlockCount(kConsoleMaxLines);
    root->addWidget(console, 0);
    log = std::make_unique<ConsoleLogger>(console);

    _help_overlay = new HelpOverlay(tabs, [this](int index) { return _help_file_for_tab(index); });
    _help_overlay->setObjectName(QStringLiteral("_help_overlay"));
    _help_overlay->hide();
    connect(btn_help, &QPushButton::toggled, this, &CompensationTool::_on_help_toggled);
    connect(_help_overlay, &HelpOverlay::closed, this, &CompensationTool::_on_help_closed);
    connect(tabs, &QTabWidget::currentChanged, this, &CompensationTool::_on_tab_changed_for_help);
    connect(tabs, &QTabWidget::tabBarClicked, this, &CompensationTool::_on_tabbar_clicked_hide_help);

    // Device control objects: the first failure ends the sequence silently,
    // keeping whatever was obtained before it.
    try {
        synth = vexa.Synth();
        if (synth->IsValid()) {
            cap = synth->GetCap();
            sp = std::make_unique<vexa::SignalPath>(vexa);
            sf = std::make_unique<vexa::SystemFunc>(vexa);
            vco = std::make_unique<vexa::VCO>(vexa);
            const QString port = QString::fromStdString(vexa.ConnPort());
            const QString model = QString::fromStdString(synth->Model());
            log->log(QStringLiteral("[Connect] Connected to: %1 | %2").arg(port, model));
        }
    } catch (const std::exception&) {
    }

    refresh_ao_models();
    _set_enabled_state(true);
    apply_startup_settings();

    log->log(QStringLiteral("[Init] Ready."));
    log->log(QStringLiteral("[UI] Help button created (below tabs) and connected."));
    log->log(QStringLiteral(
        "[Safety] Overdrive indication: deflected optical power decreases as RF amplitude increases."));
    log->log(QStringLiteral("[Safety] Never maintain an overdriven condition for a prolonged period (risk of "
                            "permanent AO damage)."));

    name_controls_after_labels(this);

    _tone_debounce = new QTimer(this);
    _tone_debounce->setObjectName(QStringLiteral("_tone_debounce"));
    _tone_debounce->setSingleShot(true);
    _tone_debounce->setInterval(kToneDebounceMs);
    connect(_tone_debounce, &QTimer::timeout, this, &CompensationTool::_apply_selected_point_to_tone);
    device_owner->watch([this] { QMetaObject::invokeMethod(this, [this] { _show_device_holder(); }); });

    session->attach(session_host(*this));
}

CompensationTool::~CompensationTool()
{
    // The members go before the widgets (those go with the QObject base), and a widget on its way
    // out may still signal: a shown window hides, an open cell editor loses focus and commits, and
    // the edit handler would log and redraw through members already gone. From here on no signal
    // of a child reaches this window; the session, whose handlers reach into the window too, goes
    // now, while the window is whole, and its connections with it.
    //
    // Before all that, the device leaves the window: nothing more of its holders reaches it, and
    // the measure-and-flatten panel goes first, while the window is whole; its run is cancelled
    // and waited for, and ends with the device as the run found it.
    device_owner->watch({});
    tear_down_measure_flatten(*this);
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    delete session;
}

void CompensationTool::_set_enabled_state(bool connected)
{
    const QList<QWidget*> controls = {
        btn_generate_download,
        spin_fmin,
        spin_fmax,
        spin_points,
        spin_start_ampl,
        ao_model,
        spin_wl_nm,
        btn_stop_tone,
        tgl_amp_enable,
        btn_sync_wipers,
        sld_dds,
        sld_w1,
        sld_w2,
        tbl,
        sld_ampl,
        sld_phase,
        cmb_amp_interp,
        cmb_phase_interp,
        btn_save_lut,
        btn_store_default,
        spin_timeout,
    };
    for (QWidget* w : controls)
        w->setEnabled(connected);
}

void CompensationTool::_show_device_holder()
{
    const QString holder = device_owner->holder();
    for (QWidget* w : std::initializer_list<QWidget*>{btn_stop_tone, tgl_amp_enable, btn_sync_wipers, sld_dds,
                                                      sld_w1, sld_w2, btn_store_default})
        show_hold(w, holder);
    if (!holder.isEmpty())
        return;
    // A tone asked for during the hold is not played late: the holder has just cleared its own.
    _tone_debounce->stop();
    if (std::exchange(_rf_pending, false))
        _apply_rf_state();
}
