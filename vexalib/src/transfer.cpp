// Table download, verification and storage, and the LUT exporter.
//
// Each started phase runs its device's transfer plan on a thread of its own,
// paced by the monotonic clock, and hands the resulting events to the
// subscribers. A subscriber that is being called is counted, so that
// Unsubscribe can wait until its handler is no longer in use.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace vexa {

namespace detail {

class TransferSession {
public:
    TransferSession(std::shared_ptr<Device> device, const CompensationTable& table, void* sender)
        : device_(std::move(device))
        , image_(EncodeTable(table))
        , sender_(sender)
    {
        device_->OpenTransfer();
    }

    ~TransferSession()
    {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_)
            if (t.joinable())
                t.join();
    }

    void Subscribe(int code, IEventHandler* handler)
    {
        if (!handler)
            throw VexaError("Subscribe: the handler is null");
        if (!IsCompensationEvent(code))
            throw VexaError("Subscribe: unknown event code " + std::to_string(code));
        device_->Subscribe(code);
        std::lock_guard lock(mutex_);
        if (!IsSubscribed(code, handler))
            subscriptions_.emplace_back(code, handler);
    }

    void Unsubscribe(int code, IEventHandler* handler)
    {
        device_->Unsubscribe(code);
        std::unique_lock lock(mutex_);
        std::erase(subscriptions_, std::make_pair(code, handler));
        const auto self = std::this_thread::get_id();
        // A handler that unsubscribes from inside its own EventAction must not wait for itself.
        idle_.wait(lock, [&] {
            return std::none_of(in_flight_.begin(), in_flight_.end(), [&](const auto& call) {
                return call.first == handler && call.second != self;
            });
        });
    }

    bool StartDownload() { return Start(device_->StartDownload(image_)); }
    bool StartVerify() { return Start(device_->StartVerify(image_)); }

    int GetVerifyError() { return device_->VerifyError(); }

    int Store(FileDefault file_default, const std::string& name)
    {
        if (file_default != FileDefault_DEFAULT && file_default != FileDefault_NON_DEFAULT)
            throw VexaError("Store: invalid FileDefault value "
                            + std::to_string(static_cast<int>(file_default)));
        return device_->Store(image_, name, file_default == FileDefault_DEFAULT);
    }

private:
    // Runs the plan of a phase the device has started; no plan: not started.
    bool Start(std::optional<TransferPlan> plan)
    {
        if (!plan)
            return false;
        std::promise<void> started;
        std::future<void> before_return = started.get_future();
        {
            std::lock_guard lock(mutex_);
            workers_.emplace_back(&TransferSession::Run, this, std::move(*plan), std::move(started));
        }
        before_return.wait();
        return true;
    }

    bool IsSubscribed(int code, IEventHandler* handler) const
    {
        return std::find(subscriptions_.begin(), subscriptions_.end(), std::make_pair(code, handler))
               != subscriptions_.end();
    }

    void Run(TransferPlan plan, std::promise<void> started)
    {
        const auto t0 = std::chrono::steady_clock::now();
        std::stable_partition(plan.steps.begin(), plan.steps.end(),
                              [](const TransferStep& s) { return s.before_return; });
        auto rest = std::find_if(plan.steps.begin(), plan.steps.end(),
                                 [](const TransferStep& s) { return !s.before_return; });
        for (auto it = plan.steps.begin(); it != rest; ++it)
            DeliverAll(it->action());
        started.set_value();
        std::stable_sort(rest, plan.steps.end(),
                         [](const TransferStep& a, const TransferStep& b) { return a.at < b.at; });
        for (auto it = rest; it != plan.steps.end(); ++it) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_until(lock, t0 + it->at, [&] { return cancelled_; }))
                    return;
            }
            DeliverAll(it->action());
        }
    }

    void DeliverAll(const std::vector<Event>& events)
    {
        for (const Event& e : events)
            Deliver(e);
    }

    static bool IsCompensationEvent(int code)
    {
        return code >= CompensationEvents_DOWNLOAD_FINISHED && code <= CompensationEvents_VERIFY_FAIL;
    }

    // Compensation events go to their subscribers; any other code (status a
    // device may send unasked) goes to every subscribed handler.
    bool Receives(IEventHandler* handler, int code) const
    {
        if (IsCompensationEvent(code))
            return IsSubscribed(code, handler);
        return std::any_of(subscriptions_.begin(), subscriptions_.end(),
                           [&](const auto& s) { return s.second == handler; });
    }

    void Deliver(const Event& event)
    {
        std::vector<IEventHandler*> handlers;
        {
            std::lock_guard lock(mutex_);
            for (const auto& s : subscriptions_)
                if (Receives(s.second, event.code)
                    && std::find(handlers.begin(), handlers.end(), s.second) == handlers.end())
                    handlers.push_back(s.second);
        }
        for (IEventHandler* handler : handlers) {
            {
                // Re-checked under the lock: an Unsubscribe that came first wins.
                std::lock_guard lock(mutex_);
                if (!Receives(handler, event.code))
                    continue;
                in_flight_.emplace_back(handler, std::this_thread::get_id());
            }
            try {
                Invoke(handler, event);
            } catch (...) {
                // A throwing handler must not end the library thread; the event is lost to it only.
            }
            {
                std::lock_guard lock(mutex_);
                in_flight_.erase(std::find(in_flight_.begin(), in_flight_.end(),
                                           std::make_pair(handler, std::this_thread::get_id())));
            }
            idle_.notify_all();
        }
    }

    void Invoke(IEventHandler* handler, const Event& e) const
    {
        const EventParams& p = e.params;
        const auto is_int = [&](std::size_t i) { return std::holds_alternative<int>(p[i]); };
        if (p.empty())
            handler->EventAction(sender_, e.code);
        else if (p.size() == 1 && is_int(0))
            handler->EventAction(sender_, e.code, std::get<int>(p[0]));
        else if (p.size() == 1 && std::holds_alternative<double>(p[0]))
            handler->EventAction(sender_, e.code, std::get<double>(p[0]));
        else if (p.size() == 2 && is_int(0) && is_int(1))
            handler->EventAction(sender_, e.code, std::get<int>(p[0]), std::get<int>(p[1]));
        else if (p.size() == 2 && is_int(0) && std::holds_alternative<std::vector<std::uint8_t>>(p[1]))
            handler->EventAction(sender_, e.code, std::get<int>(p[0]),
                                 std::get<std::vector<std::uint8_t>>(p[1]));
    }

    std::shared_ptr<Device> device_;
    TableImage image_;
    void* sender_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool cancelled_ = false;
    std::vector<std::pair<int, IEventHandler*>> subscriptions_;
    std::vector<std::pair<IEventHandler*, std::thread::id>> in_flight_;
    std::vector<std::thread> workers_;
};

} // namespace detail

CompensationTableDownload::CompensationTableDownload(const VexaSystem& system, const CompensationTable& table)
{
    system.device(); // throws for no system
    session_ = std::make_unique<detail::TransferSession>(system.dev_, table, this);
}

CompensationTableDownload::CompensationTableDownload(const VexaSystem& system, const CompensationTable& table,
                                                     RFChannel channel)
    : CompensationTableDownload(system, table)
{
    // The synthesiser keeps one table for both channels: a channel transfer is a global one.
    (void)channel;
}

CompensationTableDownload::~CompensationTableDownload() = default;

void CompensationTableDownload::CompensationTableDownloadEventSubscribe(int message, IEventHandler* handler)
{
    session_->Subscribe(message, handler);
}

void CompensationTableDownload::CompensationTableDownloadEventUnsubscribe(int message, IEventHandler* handler)
{
    session_->Unsubscribe(message, handler);
}

bool CompensationTableDownload::StartDownload()
{
    return session_->StartDownload();
}

bool CompensationTableDownload::StartVerify()
{
    return session_->StartVerify();
}

int CompensationTableDownload::GetVerifyError()
{
    return session_->GetVerifyError();
}

int CompensationTableDownload::Store(FileDefault file_default, const std::string& name)
{
    return session_->Store(file_default, name);
}

CompensationTableExporter::CompensationTableExporter(const VexaSystem& system)
{
    system.device(); // throws for no system
    dev_ = system.dev_;
}

void CompensationTableExporter::ProvideGlobalTable(const CompensationTable& table)
{
    table_ = table;
}

bool CompensationTableExporter::ExportGlobalLUT(const std::string& path)
{
    // A false leaves its cause in errno, as Save does; a device that refused
    // without a cause of its own reports EIO, no table ENODATA.
    errno = 0;
    if (dev_->ExportGlobalLUT(table_, path))
        return true;
    if (errno == 0)
        errno = table_ ? EIO : ENODATA;
    return false;
}

} // namespace vexa
