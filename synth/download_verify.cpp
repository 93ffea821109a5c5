// Download and verify of one compensation table.
#include "synth/download_verify.h"

#include "common/error_text.h"
#include "common/format.h"
#include "synth/event_waiter.h"

#include <QStringList>

#include <memory>

namespace {

// One phase of the protocol: how it starts and the two events that end it.
struct PhaseSpec {
    DevicePhase phase;
    QLatin1String name;     // "Download": names the phase in its console lines
    QLatin1String starting; // the line written before it starts
    bool (vexa::CompensationTableDownload::*start)();
    int success;
    int failure;
};

const PhaseSpec kDownload{DevicePhase::Download,
                          QLatin1String("Download"),
                          QLatin1String("Downloading Compensation Table ..."),
                          &vexa::CompensationTableDownload::StartDownload,
                          vexa::CompensationEvents_DOWNLOAD_FINISHED,
                          vexa::CompensationEvents_DOWNLOAD_ERROR};
const PhaseSpec kVerify{DevicePhase::Verify,
                        QLatin1String("Verify"),
                        QLatin1String("Verifying Compensation Table ..."),
                        &vexa::CompensationTableDownload::StartVerify,
                        vexa::CompensationEvents_VERIFY_SUCCESS,
                        vexa::CompensationEvents_VERIFY_FAIL};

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

struct PhaseEnd {
    bool started = false;
    bool succeeded = false;
    double seconds = 0.0; // from just before the start to the end of the wait
};

PhaseEnd run_phase(vexa::CompensationTableDownload& dl, EventWaiter& waiter, const PhaseSpec& spec,
                   double timeout_s, const TransferLog& log, TransferControl* control)
{
    if (control)
        control->enter(spec.phase, monotonic_seconds() + timeout_s);
    log(spec.starting);
    const double t0 = monotonic_seconds();
    PhaseEnd end;
    end.started = (dl.*spec.start)();
    log(QStringLiteral("Start%1() -> %2").arg(spec.name, notation::boolean(end.started)));
    if (!end.started)
        return end;

    const WaitedEvent e = synth::_wait_for_terminal_event(waiter, {spec.success, spec.failure}, timeout_s);
    end.seconds = monotonic_seconds() - t0;
    end.succeeded = e.message == spec.success;
    log(QStringLiteral("%1 terminal event=%2, params=%3")
            .arg(spec.name)
            .arg(e.message)
            .arg(format_event_params(e.params)));
    log(QStringLiteral("%1 time: %2").arg(spec.name, seconds_text(end.seconds)));
    return end;
}

// The download phase and then the verify phase, once subscribed.
DownloadVerifyResult run_phases(vexa::CompensationTableDownload& dl, EventWaiter& waiter, double timeout_s,
                                const TransferLog& log, TransferControl* control)
{
    DownloadVerifyResult result;
    const PhaseEnd download = run_phase(dl, waiter, kDownload, timeout_s, log, control);
    result.download_seconds = download.seconds;
    if (!download.succeeded)
        return result;

    const PhaseEnd verify = run_phase(dl, waiter, kVerify, timeout_s, log, control);
    result.verify_seconds = verify.seconds;
    result.ok = verify.succeeded;
    if (verify.started && !verify.succeeded)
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
                                                      std::optional<vexa::RFChannel> channel,
                                                      TransferControl* control)
{
    const TransferLog tlog(log);
    // The waiter is declared before the download object so that it is released
    // after it: the library may hold it until the download object is gone.
    EventWaiter waiter;
    // A cancel ends the wait in progress, and at once every later one (even when it came before).
    const std::stop_callback interrupt_on_cancel(control ? control->stop_token() : std::stop_token(),
                                                 [&waiter] { waiter.interrupt(); });
    const std::unique_ptr<vexa::CompensationTableDownload> dl = make_download(system, table, channel);

    waiter.listen_for({kDownload.success, kDownload.failure, kVerify.success, kVerify.failure});
    const std::vector<int> subscribed = subscribe_all(*dl, waiter, tlog);

    DownloadVerifyResult result;
    try {
        result = run_phases(*dl, waiter, timeout_s, tlog, control);
    } catch (...) {
        unsubscribe_all(*dl, waiter, subscribed, tlog);
        throw;
    }
    unsubscribe_all(*dl, waiter, subscribed, tlog);
    return result;
}
