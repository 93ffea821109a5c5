// Stores run from a window.
#include "storeui/window_store.h"

#include "common/error_text.h"
#include "common/prompts.h"
#include "storeui/store_progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScopedValueRollback>

#include <optional>
#include <utility>

namespace {

// The wait cursor for as long as the window is blocked, taken back on every way out.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

WindowStore::WindowStore(QWidget* window)
    : QObject(window)
    , window_(window)
{
    window_->installEventFilter(this);
}

void WindowStore::run(const std::shared_ptr<DeviceOwner>& device,
                      const std::function<vexa::CompensationTable()>& prepare, double timeout_s,
                      const LogSink& log, const std::function<void(const StoreOutcome&)>& report)
{
    const StoreOutcome outcome = _prepare_and_run(device, prepare, timeout_s, log);
    report(outcome);
    if (std::exchange(close_when_done_, false))
        window_->close();
}

StoreOutcome WindowStore::_prepare_and_run(const std::shared_ptr<DeviceOwner>& device,
                                           const std::function<vexa::CompensationTable()>& prepare,
                                           double timeout_s, const LogSink& log)
{
    const WaitCursor busy;
    std::optional<DeviceLease> lease;
    std::optional<vexa::CompensationTable> table;
    try {
        lease.emplace(device->lease(QStringLiteral("store")));
        table = prepare();
    } catch (const std::exception& e) {
        const StoreOutcome failed{StoreOutcome::Kind::Failed, -1, error_text(e)};
        log(closing_line(failed));
        return failed;
    }
    return _run_under_dialog(std::move(*lease), std::move(*table), timeout_s, log);
}

StoreOutcome WindowStore::_run_under_dialog(DeviceLease lease, vexa::CompensationTable table,
                                            double timeout_s, const LogSink& log)
{
    StoreProgressDialog dialog(window_, timeout_s);
    std::optional<StoreOutcome> outcome;
    // The dialog is the context of the hand-over: it outlives the runner, whose
    // destruction ends the last call of `wake`.
    StoreRunner* runner = nullptr;
    const auto take_news = [&] {
        StoreStatus status = runner->take();
        for (const QString& line : std::as_const(status.lines))
            log(line);
        dialog.show_status(status.phase, status.deadline, status.cancellable);
        if (status.outcome)
            outcome = std::move(status.outcome);
    };
    StoreRunner store(std::move(lease), std::move(table), timeout_s,
                      [&] { QMetaObject::invokeMethod(&dialog, take_news, Qt::QueuedConnection); });
    runner = &store;
    const QScopedValueRollback<StoreRunner*> current(runner_, &store);
    connect(&dialog, &StoreProgressDialog::cancel_requested, &dialog, [&store] { store.cancel(); });
    dialog.show();
    // Not a nested QEventLoop: an application quit must not end the wait
    // while the store's thread still runs.
    while (!outcome)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *outcome;
}

bool WindowStore::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::Close || !runner_)
        return QObject::eventFilter(watched, event);
    event->ignore();
    close_when_done_ = true;
    if (prompts().question(window_, QStringLiteral("Store in progress"),
                           QStringLiteral("A table is being stored on the synthesiser. The window closes "
                                          "when the store has ended.\n\nCancel the store?")))
        runner_->cancel();
    return true;
}
