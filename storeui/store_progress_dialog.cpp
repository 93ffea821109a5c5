// The store's progress dialog.
#include "storeui/store_progress_dialog.h"

#include "common/format.h"
#include "synth/event_waiter.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Shows a running store: its phase, the seconds left, a bar for the share of the time-out used,
// and a Cancel button that only sends a request. The owner reports each phase through show_status,
// and between reports a timer works out the time left from the stored deadline.
constexpr int kTickMs = 200;
// Fine enough to move smoothly: with a time-out of 60 s, one bar step is 0.06 s.
constexpr int kBarSteps = 1000;

} // namespace

StoreProgressDialog::StoreProgressDialog(QWidget* parent, double timeout_s)
    : QDialog(parent)
    , timeout_s_(timeout_s)
{
    setObjectName(QStringLiteral("store_progress"));
    setWindowTitle(QStringLiteral("Store as DEFAULT"));
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    lbl_phase = new QLabel(this);
    lbl_phase->setObjectName(QStringLiteral("lbl_phase"));
    lbl_time_left = new QLabel(this);
    lbl_time_left->setObjectName(QStringLiteral("lbl_time_left"));
    bar_timeout = new QProgressBar(this);
    bar_timeout->setObjectName(QStringLiteral("bar_timeout"));
    bar_timeout->setTextVisible(false);
    btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    layout->addWidget(lbl_phase);
    layout->addWidget(lbl_time_left);
    layout->addWidget(bar_timeout);
    layout->addWidget(btn_cancel, 0, Qt::AlignRight);
    // The button goes through reject(), as the Escape key does, so both follow the same rule.
    connect(btn_cancel, &QPushButton::clicked, this, &StoreProgressDialog::reject);

    tick_ = new QTimer(this);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, &StoreProgressDialog::_show_time_left);
    tick_->start();
    // Needs the label, bar and button made above; it gives the dialog a valid state before the
    // first report.
    show_status(DevicePhase::Download, std::nullopt, true);
}

QString StoreProgressDialog::phase_text(DevicePhase phase)
{
    switch (phase) {
    case DevicePhase::Download:
        return QStringLiteral("Downloading\u2026");
    case DevicePhase::Verify:
        return QStringLiteral("Verifying\u2026");
    case DevicePhase::Store:
        break;
    }
    return QStringLiteral("Storing\u2026");
}

QString StoreProgressDialog::time_left_text(double seconds)
{
    return QStringLiteral("Time left: ") + notation::time_left(seconds);
}

void StoreProgressDialog::show_status(DevicePhase phase, std::optional<double> deadline, bool cancellable)
{
    lbl_phase->setText(phase_text(phase));
    deadline_ = deadline;
    btn_cancel->setEnabled(cancellable);
    // Without a time-out (storing) the bar only says that work goes on.
    bar_timeout->setRange(0, deadline ? kBarSteps : 0);
    _show_time_left();
}

void StoreProgressDialog::_show_time_left()
{
    if (!deadline_) {
        lbl_time_left->clear();
        return;
    }
    const double left = *deadline_ - monotonic_seconds();
    lbl_time_left->setText(time_left_text(left));
    // With a time-out of 60 s and 45 s left, used is 0.25 and the bar stands at 250. A time-out of
    // zero or less shows a full bar and avoids the division.
    const double used = timeout_s_ > 0.0 ? 1.0 - left / timeout_s_ : 1.0;
    // The clamp keeps the bar in range when the deadline has passed or lies further off than the
    // time-out.
    bar_timeout->setValue(int(std::clamp(used, 0.0, 1.0) * kBarSteps));
}

void StoreProgressDialog::reject()
{
    // The base class's reject() is not called, so the dialog stays open until its owner closes it.
    // While the button is disabled, Escape does nothing either.
    if (btn_cancel->isEnabled())
        emit cancel_requested();
}
