// Calibration tone, the Tuning tab's control row, RF drive controls and start-up RF settings.
#include "app/calibration_hook.h"
#include "app/compensation_tool.h"

#include "app/session_controller.h"

#include "common/error_text.h"
#include "common/format.h"
#include "session/session_data.h"
#include "synth/device_owner.h"
#include "synth/device_state.h"
#include "tuning/point_edit.h"
#include "tuning/value_rules.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

// Every selection and edit restarts the tone timer, so a drag sends one tone
// when it pauses. 120 ms is below what an operator notices between letting go
// and hearing the change, yet a drag at the slider's usual event rate (one
// value every 10-20 ms) sends nothing until it rests, so the link never
// carries a tone per pixel.
const int CompensationTool::kToneDebounceMs = 120;

// The RF state (apply_rf_state) switches image-path compensation to the library's mode 0 for
// amplitude and phase: bypass, so the synthesiser plays the raw tone we tune.
static_assert(vexa::Compensation_BYPASS == 0, "start-up image-path mode is the value 0");

namespace {

constexpr int kRfSliderMax = 1000; // tenths of a percent
constexpr int kRfSliderInitial = 500;

// The console tag of a level's own line, as its slider writes it.
QLatin1String level_tag(RfLevel level)
{
    switch (level) {
    case RfLevel::Dds:
        return QLatin1String("[DDS]");
    case RfLevel::Channel1:
        return QLatin1String("[Wiper1]");
    case RfLevel::Channel2:
        break;
    }
    return QLatin1String("[Wiper2]");
}

// One channel wiper: its widgets, the other channel's slider and what is sent.
struct WiperSide {
    QLabel* label;
    QSlider* follower;
    vexa::SignalPath::AmplitudeControl wiper;
    int channel;
    const char* tag;
};

void on_wiper_changed(CompensationTool& t, const WiperSide& side, int v)
{
    side.label->setText(notation::percent(tuning::rf_from_slider(v)));
    if (!t.sp || t._rf_quiet)
        return;
    if (t.sync_wipers && !t._sync_guard) {
        const QScopedValueRollback<bool> guard(t._sync_guard, true);
        side.follower->setValue(v);
    }
    try {
        if (!t.device_owner->call([&] {
                t.sp->UpdateRFAmplitude(side.wiper, vexa::Percent(tuning::rf_from_slider(v)),
                                        vexa::RFChannel(side.channel));
            }))
            t._rf_pending = true;
    } catch (const std::exception& e) {
        t.log->log(QStringLiteral("%1 Update error: %2").arg(QLatin1String(side.tag), error_text(e)));
    }
}

QPushButton* make_button(QWidget* parent, const char* object_name, const QString& text, bool checkable,
                         const QString& tooltip)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(object_name));
    b->setCheckable(checkable);
    if (!tooltip.isEmpty())
        b->setToolTip(tooltip);
    return b;
}

// A slider with its value label at the right, as one form field.
QWidget* slider_field(QWidget* parent, QSlider*& slider, const char* slider_name, QLabel*& label,
                      const char* label_name)
{
    auto* field = new QWidget(parent);
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 0, 0);
    slider = new QSlider(Qt::Horizontal, field);
    slider->setObjectName(QLatin1String(slider_name));
    slider->setRange(0, kRfSliderMax);
    slider->setValue(kRfSliderInitial);
    // One decimal until the first change ("50.0 %"), two once a handler has
    // written the label: the operator's known readings, kept on purpose.
    label = new QLabel(notation::percent(tuning::rf_from_slider(kRfSliderInitial), 1), field);
    label->setObjectName(QLatin1String(label_name));
    row->addWidget(slider, 1);
    row->addWidget(label);
    return field;
}

// A form row of a slider field; the row's label belongs to the slider, not to the field around it.
void add_slider_row(QFormLayout* form, const QString& label, QWidget* field, QSlider* slider)
{
    form->addRow(label, field);
    if (auto* row_label = qobject_cast<QLabel*>(form->labelForField(field)))
        row_label->setBuddy(slider);
}

} // namespace

void CompensationTool::_build_control_row(QVBoxLayout* tuning_group_layout)
{
    QWidget* parent = tuning_group_layout->parentWidget();
    auto* row = new QHBoxLayout();
    btn_stop_tone = make_button(parent, "btn_stop_tone", QStringLiteral("Stop tone"), false, {});
    tgl_amp_enable = make_button(parent, "tgl_amp_enable", QStringLiteral("Amplifier"), true,
                                 QStringLiteral("Enable/disable amplifier output. Default OFF on startup."));
    btn_sync_wipers = make_button(parent, "btn_sync_wipers", QStringLiteral("Sync channel wipers"), true,
                                  QStringLiteral("When enabled, CH1 and CH2 wipers track each other."));
    row->addWidget(btn_stop_tone);
    row->addWidget(tgl_amp_enable);
    row->addWidget(btn_sync_wipers);
    session->build_undo_buttons(row, parent);
    row->addStretch(1);
    row->addWidget(make_measure_flatten_button(*this, parent));
    tuning_group_layout->addLayout(row);
}

void CompensationTool::_build_rf_drive_group(QVBoxLayout* tuning_group_layout)
{
    auto* group = new QGroupBox(QStringLiteral("RF Drive Controls"), tuning_group_layout->parentWidget());
    auto* form = new QFormLayout(group);
    QWidget* dds = slider_field(group, sld_dds, "sld_dds", lbl_dds, "lbl_dds");
    QWidget* ch1 = slider_field(group, sld_w1, "sld_w1", lbl_w1, "lbl_w1");
    QWidget* ch2 = slider_field(group, sld_w2, "sld_w2", lbl_w2, "lbl_w2");
    add_slider_row(form, QStringLiteral("DDS power:"), dds, sld_dds);
    add_slider_row(form, QStringLiteral("Channel 1:"), ch1, sld_w1);
    add_slider_row(form, QStringLiteral("Channel 2:"), ch2, sld_w2);
    tuning_group_layout->addWidget(group);
}

void CompensationTool::_connect_rf_signals()
{
    connect(btn_stop_tone, &QPushButton::clicked, this, &CompensationTool::on_stop_tone);
    connect(tgl_amp_enable, &QPushButton::toggled, this, &CompensationTool::on_amp_enable_toggled);
    connect(btn_sync_wipers, &QPushButton::toggled, this, &CompensationTool::on_sync_wipers_toggled);
    connect(sld_dds, &QSlider::valueChanged, this, &CompensationTool::on_dds_changed);
    connect(sld_w1, &QSlider::valueChanged, this, &CompensationTool::on_w1_changed);
    connect(sld_w2, &QSlider::valueChanged, this, &CompensationTool::on_w2_changed);
}

// The amplifier goes off first, so that no step refused later leaves it on; the tone is cleared
// last, once the state it would play in is set.
void CompensationTool::apply_startup_settings()
{
    if (!sp)
        return;
    const RfLevels rf = _rf_levels();
    log->log(QStringLiteral("[Startup] Applying startup settings: DDS=%1%  CH1=%2%  CH2=%3%")
                 .arg(notation::fixed(rf.dds_pct, 2), notation::fixed(rf.ch1_pct, 2),
                      notation::fixed(rf.ch2_pct, 2)));
    lbl_dds->setText(notation::percent(rf.dds_pct));
    lbl_w1->setText(notation::percent(rf.ch1_pct));
    lbl_w2->setText(notation::percent(rf.ch2_pct));
    try {
        if (!sf)
            throw std::runtime_error("SystemFunc not available.");
        device_owner->call([this] { sf->EnableAmplifier(false); });
        _send_rf_state();
        device_owner->call([this] { sp->ClearTone(); });
        log->log(QStringLiteral("[Startup] Startup RF settings applied."));
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[Startup] Failed to apply startup settings: %1").arg(error_text(e)));
    }
}

RfLevels CompensationTool::_rf_levels() const
{
    return {tuning::rf_from_slider(sld_dds->value()), tuning::rf_from_slider(sld_w1->value()),
            tuning::rf_from_slider(sld_w2->value())};
}

bool CompensationTool::_send_rf_state()
{
    const RfLevels rf = _rf_levels();
    const bool sent = device_owner->call([&] {
        apply_rf_state(*sp, rf, [this](RfLevel level, const std::exception& e) {
            log->log(QStringLiteral("%1 Update error: %2").arg(level_tag(level), error_text(e)));
        });
    });
    if (!sent) {
        _rf_pending = true;
        log->log(QStringLiteral("[RF] Not sent while %1; the RF levels go on when it ends.")
                     .arg(device_busy_text(device_owner->holder())));
    }
    return sent;
}

void CompensationTool::_apply_rf_state()
{
    if (!sp)
        return;
    try {
        _send_rf_state();
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[RF] Failed to apply RF settings: %1").arg(error_text(e)));
    }
}

// The sliders show the session's levels, then its whole RF state goes on the synthesiser at once
// (image path in bypass included), a refused level with its slider's usual line. Sync is switched
// off while the wipers move apart and on again last, so each wiper gets its own level before sync
// brings them together.
void CompensationTool::_apply_rf_levels(const session::RfDrive& rf)
{
    btn_sync_wipers->setChecked(false);
    {
        const QScopedValueRollback<bool> quiet(_rf_quiet, true);
        sld_dds->setValue(tuning::rf_to_slider(rf.dds_pct));
        sld_w1->setValue(tuning::rf_to_slider(rf.ch1_pct));
        sld_w2->setValue(tuning::rf_to_slider(rf.ch2_pct));
    }
    _apply_rf_state();
    btn_sync_wipers->setChecked(rf.sync_wipers);
}

void CompensationTool::_apply_selected_point_to_tone()
{
    if (!sp)
        return;
    const LUTPoints& points = _active_points();
    const std::optional<int> index = _selected_index();
    if (!index || *index < 0 || *index >= int(points.size()))
        return;
    const LUTPoint& p = points[std::size_t(*index)];
    try {
        // While another holder has the device the point is edited all the same; its tone is not played.
        if (!device_owner->call([&] {
                sp->SetCalibrationTone(
                    vexa::FAP(vexa::MHz(p.f_mhz), vexa::Percent(p.ampl_pct), vexa::Degrees(p.phase_deg)));
                sp->PhaseResync();
            }))
            return;
        log->log(QStringLiteral("[Tone] idx=%1 f=%2MHz amp=%3% ph=%4\u00B0")
                     .arg(*index)
                     .arg(notation::fixed(p.f_mhz, 6), notation::fixed(p.ampl_pct, 2),
                          notation::fixed(p.phase_deg, 2)));
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[Tone] Failed: %1").arg(error_text(e)));
    }
}

void CompensationTool::on_stop_tone()
{
    // A tone still waiting on the timer would play again right after the clear: Stop wins over an
    // edit made before it, so the tone stays off until the next selection or edit.
    _tone_debounce->stop();
    if (!sp)
        return;
    try {
        if (!device_owner->call([this] { sp->ClearTone(); }))
            return;
        log->log(QStringLiteral("[Tuning] Tone cleared."));
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[Tuning] Stop tone error: %1").arg(error_text(e)));
    }
}

void CompensationTool::on_amp_enable_toggled(bool enabled)
{
    // With a SystemFunc the button shows the amplifier's state; without one there is no
    // amplifier to show, and the button keeps the state the operator gave it.
    if (!sf) {
        log->log(QStringLiteral("[Amp] SystemFunc not available."));
        return;
    }
    try {
        if (!device_owner->call([&] { sf->EnableAmplifier(enabled); })) {
            // Another holder has the device: the button goes back to the amplifier's state.
            const QSignalBlocker quiet(tgl_amp_enable);
            tgl_amp_enable->setChecked(!enabled);
            return;
        }
        log->log(enabled ? QStringLiteral("[Amp] Amplifier ENABLED.")
                         : QStringLiteral("[Amp] Amplifier DISABLED."));
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[Amp] Amplifier toggle failed: %1").arg(error_text(e)));
        // The amplifier's state did not change: the button goes back to it.
        const QSignalBlocker quiet(tgl_amp_enable);
        tgl_amp_enable->setChecked(!enabled);
    }
}

void CompensationTool::on_sync_wipers_toggled(bool enabled)
{
    sync_wipers = enabled;
    log->log(enabled ? QStringLiteral("[Wipers] Sync ENABLED") : QStringLiteral("[Wipers] Sync DISABLED"));
    if (!enabled)
        return;
    // Both wipers meet at the lower value: turning sync on never raises the drive.
    const QScopedValueRollback<bool> guard(_sync_guard, true);
    if (sld_w1->value() < sld_w2->value())
        sld_w2->setValue(sld_w1->value());
    else
        sld_w1->setValue(sld_w2->value());
}

void CompensationTool::on_dds_changed(int v)
{
    lbl_dds->setText(notation::percent(tuning::rf_from_slider(v)));
    if (!sp || _rf_quiet)
        return;
    try {
        if (!device_owner->call([&] { sp->UpdateDDSPowerLevel(vexa::Percent(tuning::rf_from_slider(v))); }))
            _rf_pending = true;
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[DDS] Update error: %1").arg(error_text(e)));
    }
}

void CompensationTool::on_w1_changed(int v)
{
    on_wiper_changed(*this, {lbl_w1, sld_w2, vexa::SignalPath::AmplitudeControl_WIPER_1, 1, "[Wiper1]"}, v);
}

void CompensationTool::on_w2_changed(int v)
{
    on_wiper_changed(*this, {lbl_w2, sld_w1, vexa::SignalPath::AmplitudeControl_WIPER_2, 2, "[Wiper2]"}, v);
}
