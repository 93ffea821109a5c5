// Stores run from a window.
#include "storeui/window_store.h"

#include "common/error_text.h"
#include "common/prompts.h"
#include "storeui/store_progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>

#include <optional>
#include <utility>

// The wait cursor for as long as the window is blocked, taken back on every way out.
class WindowStore::WaitCursor {
public:
    // Qt keeps override cursors on a stack, so this push needs exactly one matching pop. Tying the
    // pair to an object's life makes busy_.reset() the one step that ends the busy state.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would pop the cursor a second time for a single push.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

WindowStore::WindowStore(QWidget* window)
    : QObject(window)
    , window_(window)
{
    // The filter sees the window's events before the window does, which lets eventFilter() hold
    // back a close.
    window_->installEventFilter(this);
}

WindowStore::~WindowStore()
{
    // The job goes first because its progress handler writes to the dialog. The dialog is a child
    // of the window, and if it is already gone the QPointer is null and the delete does nothing.
    job_.reset();
    delete dialog_.data();
}

void WindowStore::run(const std::shared_ptr<DeviceOwner>& device,
                      const std::function<vexa::CompensationTable()>& prepare, double timeout_s,
                      const LogSink& log, const std::function<void(const StoreOutcome&)>& report)
{
    if (running())
        return;
    log_ = log;
    report_ = report;
    // Set before any work, so running() is already true while prepare() runs, when there is no job
    // yet.
    busy_ = std::make_unique<WaitCursor>();
    std::optional<DeviceLease> lease;
    std::optional<vexa::CompensationTable> table;
    try {
        lease.emplace(device->lease(QStringLiteral("store")));
        table = prepare();
    } catch (const std::exception& e) {
        const StoreOutcome failed{StoreOutcome::Kind::Failed, -1, error_text(e)};
        log_(closing_line(failed));
        // The device is given back before the outcome is reported, so code called from _report()
        // finds it free.
        lease.reset();
        _report(failed);
        return;
    }
    _start(std::move(*lease), std::move(*table), timeout_s);
}

void WindowStore::_start(DeviceLease lease, vexa::CompensationTable table, double timeout_s)
{
    dialog_ = new StoreProgressDialog(window_, timeout_s);
    job_ = std::make_unique<Job>(store_work(std::move(lease), std::move(table), timeout_s));
    // With this object as the context, the handlers run in its thread and are disconnected when it
    // is destroyed.
    connect(job_.get(), &jobs::JobSignals::line, this, [this](const QString& line) { log_(line); });
    connect(job_.get(), &jobs::JobSignals::progressed, this, [this] {
        const StorePhase& p = *job_->progress();
        dialog_->show_status(p.phase, p.deadline, p.cancellable());
    });
    // Queued: the job is not ended from within its own signal.
    connect(job_.get(), &jobs::JobSignals::ended, this, &WindowStore::_end, Qt::QueuedConnection);
    connect(dialog_.data(), &StoreProgressDialog::cancel_requested, this, [this] { job_->cancel(); });
    dialog_->show();
}

void WindowStore::_end()
{
    // Copied out because the job is destroyed before _report() uses the outcome.
    const StoreOutcome outcome = *job_->outcome();
    job_.reset(); // the device given back once the store's thread has ended
    delete dialog_.data();
    _report(outcome);
}

void WindowStore::_report(const StoreOutcome& outcome)
{
    // job_ is null on both paths to here, so from this line running() is false and the callback
    // sees the normal cursor.
    busy_.reset();
    report_(outcome);
    // The flag is cleared as it is read, so one held-back close leads to one close. With job_
    // null, eventFilter() lets this one through.
    if (std::exchange(close_when_done_, false))
        window_->close();
    emit finished();
}

bool WindowStore::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::Close || !job_)
        return QObject::eventFilter(watched, event);
    // Ignoring the event keeps the window open, and returning true below keeps the event from the
    // window's own handler.
    event->ignore();
    // Set before the question, because the store can end while it is open and _report() must then
    // find the flag.
    close_when_done_ = true;
    if (prompts().question(window_, QStringLiteral("Store in progress"),
                           QStringLiteral("A table is being stored on the synthesiser. The window closes "
                                          "when the store has ended.\n\nCancel the store?"))
        && job_) // the store may have ended while the question was open
        job_->cancel();
    return true;
}
