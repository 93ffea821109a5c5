// Download and verify of one compensation table.
#include "synth/download_verify.h"

#include "common/error_text.h"
#include "common/format.h"
#include "synth/event_waiter.h"

#include <QStringList>

#include <memory>

namespace {

const std::set<int> kDownloadSuccess = {vexa::CompensationEvents_DOWNLOAD_FINISHED};
const std::set<int> kDownloadFailure = {vexa::CompensationEvents_DOWNLOAD_ERROR};
const std::set<int> kVerifySuccess = {vexa::CompensationEvents_VERIFY_SUCCESS};
const std::set<int> kVerifyFailure = {vexa::CompensationEvents_VERIFY_FAIL};

std::set<int> set_union(const std::set<int>& a, const std::set<int>& b)
{
    std::set<int> out = a;
    out.insert(b.begin(), b.end());
    return out;
}

// Console lines of one call, all under one tag that names the global table,
// with or without a channel.
class TransferLog {
public:
    explicit TransferLog(const LogSink& sink)
        : sink_(sink)
    {
    }

    void operator()(const QString& message) const
    {
        if (sink_)
            sink_(QStringLiteral("[CTDL:GLOBAL] ") + message);
    }

private:
    const LogSink& sink_;
};

QString seconds_text(double s)
{
    return notation::fixed(s, 3) + QStringLiteral(" s");
}

std::vector<int> subscribe_all(vexa::CompensationTableDownload& dl, EventWaiter& waiter,
                               const TransferLog& log)
{
    const std::set<int> codes = waiter.watched();
    QStringList code_texts;
    for (int code : codes)
        code_texts << QString::number(code);
    log(QStringLiteral("Subscribing to %1 events: %2").arg(codes.size()).arg(notation::list(code_texts)));

    std::vector<int> subscribed;
    for (int code : codes) {
        try {
            dl.CompensationTableDownloadEventSubscribe(code, &waiter);
        } catch (const std::exception& e) {
            log(QStringLiteral("Subscribe FAILED evt=%1: %2").arg(code).arg(error_text(e)));
            continue;
        }
        subscribed.push_back(code);
        log(QStringLiteral("Subscribed evt=%1").arg(code));
    }
    return subscribed;
}

// Every subscription is undone before anything is logged, so a failing logger
// cannot leave the waiter subscribed past its life.
void unsubscribe_all(vexa::CompensationTableDownload& dl, EventWaiter& waiter, const std::vector<int>& codes,
                     const TransferLog& log)
{
    std::vector<int> undone;
    for (int code : codes) {
        try {
            dl.CompensationTableDownloadEventUnsubscribe(code, &waiter);
            undone.push_back(code);
        } catch (const std::exception&) {
        }
    }
    for (int code : undone)
        log(QStringLiteral("Unsubscribed evt=%1").arg(code));
}

std::optional<int> fetch_verify_error(vexa::CompensationTableDownload& dl, const TransferLog& log)
{
    try {
        const int code = dl.GetVerifyError();
        log(QStringLiteral("GetVerifyError() -> %1").arg(code));
        return code;
    } catch (const std::exception& e) {
        log(QStringLiteral("GetVerifyError() failed: %1").arg(error_text(e)));
        return std::nullopt;
    }
}

// The download phase and then the verify phase, once subscribed.
DownloadVerifyResult run_phases(vexa::CompensationTableDownload& dl, EventWaiter& waiter, double timeout_s,
                                const TransferLog& log)
{
    DownloadVerifyResult result;

    log(QStringLiteral("Downloading Compensation Table ..."));
    const double t0 = monotonic_seconds();
    const bool ok_start = dl.StartDownload();
    log(QStringLiteral("StartDownload() -> %1").arg(notation::boolean(ok_start)));
    if (!ok_start)
        return result;

    const WaitedEvent d =
        _wait_for_terminal_event(waiter, set_union(kDownloadSuccess, kDownloadFailure), timeout_s);
    result.download_seconds = monotonic_seconds() - t0;
    log(QStringLiteral("Download terminal event=%1, params=%2")
            .arg(d.message)
            .arg(format_event_params(d.params)));
    log(QStringLiteral("Download time: %1").arg(seconds_text(result.download_seconds)));
    if (!kDownloadSuccess.count(d.message))
        return result;

    log(QStringLiteral("Verifying Compensation Table ..."));
    const double t1 = monotonic_seconds();
    const bool ok_v = dl.StartVerify();
    log(QStringLiteral("StartVerify() -> %1").arg(notation::boolean(ok_v)));
    if (!ok_v)
        return result;

    const WaitedEvent v =
        _wait_for_terminal_event(waiter, set_union(kVerifySuccess, kVerifyFailure), timeout_s);
    result.verify_seconds = monotonic_seconds() - t1;
    log(QStringLiteral("Verify terminal event=%1, params=%2")
            .arg(v.message)
            .arg(format_event_params(v.params)));
    log(QStringLiteral("Verify time: %1").arg(seconds_text(result.verify_seconds)));
    if (kVerifySuccess.count(v.message)) {
        result.ok = true;
        return result;
    }
    result.verify_error_code = fetch_verify_error(dl, log);
    return result;
}

std::unique_ptr<vexa::CompensationTableDownload> make_download(const vexa::VexaSystem& system,
                                                               const vexa::CompensationTable& table,
                                                               const std::optional<vexa::RFChannel>& channel)
{
    if (channel)
        return std::make_unique<vexa::CompensationTableDownload>(system, table, *channel);
    return std::make_unique<vexa::CompensationTableDownload>(system, table);
}

} // namespace

DownloadVerifyResult download_and_verify_compensation(const vexa::VexaSystem& system,
                                                      const vexa::CompensationTable& table, double timeout_s,
                                                      const LogSink& log,
                                                      std::optional<vexa::RFChannel> channel)
{
    const TransferLog tlog(log);
    // The waiter is declared before the download object so that it is released
    // after it: the library may hold it until the download object is gone.
    EventWaiter waiter;
    const std::unique_ptr<vexa::CompensationTableDownload> dl = make_download(system, table, channel);

    const std::set<int> watched =
        set_union(set_union(kDownloadSuccess, kDownloadFailure), set_union(kVerifySuccess, kVerifyFailure));
    waiter.listen_for(std::vector<int>(watched.begin(), watched.end()));
    const std::vector<int> subscribed = subscribe_all(*dl, waiter, tlog);

    DownloadVerifyResult result;
    try {
        result = run_phases(*dl, waiter, timeout_s, tlog);
    } catch (...) {
        unsubscribe_all(*dl, waiter, subscribed, tlog);
        throw;
    }
    unsubscribe_all(*dl, waiter, subscribed, tlog);
    return result;
}
