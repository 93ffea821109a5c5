// Event hand-over from library threads to the waiting thread.
#include "synth/event_waiter.h"

#include "common/format.h"

#include <QStringList>

// Turns event callbacks from library threads into a blocking wait on another thread. The
// EventAction forms pack their extra values into Params, and enqueue_if_watched() queues those
// whose code was registered through listen_for(). wait() takes them in order of arrival, and
// _wait_for_terminal_event() repeats it until a terminal code turns up. An interrupt is permanent,
// so an interrupted waiter cannot be used for another wait. Times come from a steady clock with an
// arbitrary zero, so only differences between them mean anything.
double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void EventWaiter::listen_for(const std::vector<int>& codes)
{
    std::lock_guard<std::mutex> lock(_lock);
    _watched.insert(codes.begin(), codes.end());
}

std::set<int> EventWaiter::watched() const
{
    std::lock_guard<std::mutex> lock(_lock);
    // Returns a copy, so a caller can loop over the codes without holding the lock that incoming
    // events need.
    return _watched;
}

void EventWaiter::enqueue_if_watched(int message, WaitedEvent::Params params)
{
    // Test and enqueue under one lock, so an event is either queued whole or dropped.
    std::lock_guard<std::mutex> lock(_lock);
    // The queue's own mutex is taken inside _lock. wait() does not take _lock, so a blocked waiter
    // does not hold up this test.
    if (_watched.count(message))
        _q.put(WaitedEvent{message, std::move(params)});
}

void EventWaiter::EventAction(void*, int message)
{
    enqueue_if_watched(message, {});
}

void EventWaiter::EventAction(void*, int message, int param)
{
    enqueue_if_watched(message, {param});
}

void EventWaiter::EventAction(void*, int message, int param1, int param2)
{
    enqueue_if_watched(message, {param1, param2});
}

void EventWaiter::EventAction(void*, int message, double param)
{
    enqueue_if_watched(message, {param});
}

void EventWaiter::EventAction(void*, int message, int param, const std::vector<std::uint8_t>& data)
{
    enqueue_if_watched(message, {param, data});
}

WaitedEvent EventWaiter::wait(std::optional<double> timeout_s)
{
    std::optional<WaitedEvent> event = _q.take(timeout_s);
    // An interruption wins over an event taken or a time-out that came at the same moment.
    if (_q.interrupted())
        throw WaitCancelled();
    // Interruption is ruled out above, so an empty result can only mean that the time ran out.
    if (!event)
        throw WaitTimeout("Timed out waiting for event.");
    return std::move(*event);
}

void EventWaiter::interrupt()
{
    _q.interrupt();
}

WaitedEvent synth::_wait_for_terminal_event(EventWaiter& waiter, const std::set<int>& terminal_events,
                                            double timeout_s)
{
    // Fixed once, so discarded events do not extend the wait: with 120 s allowed and an unrelated
    // event after 50 s, the next wait gets 70 s.
    const double deadline = monotonic_seconds() + timeout_s;
    for (;;) {
        const double remaining = deadline - monotonic_seconds();
        // Tested before the queue is read, so once the time is up even a terminal event already
        // queued is not taken.
        if (remaining <= 0.0)
            throw WaitTimeout("Timed out waiting for terminal event.");
        WaitedEvent event = waiter.wait(remaining);
        if (terminal_events.count(event.message))
            return event;
    }
}

namespace {

constexpr std::size_t kByteBlockPreview = 16;

QString format_byte_block(const std::vector<std::uint8_t>& data)
{
    QStringList bytes;
    // Each byte becomes two hex digits, padded with a zero: 10 gives "0a".
    for (std::size_t i = 0; i < data.size() && i < kByteBlockPreview; ++i)
        bytes << QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0'));
    // The full length is given even when the preview is cut: 20 bytes give "<20 bytes: ", the
    // first 16 and " ...>", while an empty block gives "<0 bytes>".
    QString text = QStringLiteral("<%1 bytes").arg(data.size());
    if (!bytes.isEmpty())
        text += QStringLiteral(": ") + bytes.join(QLatin1Char(' '));
    if (data.size() > kByteBlockPreview)
        text += QStringLiteral(" ...");
    return text + QLatin1Char('>');
}

// std::visit picks the overload by the type the parameter holds, so each alternative of Param
// needs one here.
struct ParamText {
    QString operator()(int v) const { return QString::number(v); }
    QString operator()(double v) const { return notation::real(v); }
    QString operator()(const std::vector<std::uint8_t>& v) const { return format_byte_block(v); }
};

} // namespace

QString format_event_params(const WaitedEvent::Params& params)
{
    QStringList items;
    for (const WaitedEvent::Param& p : params)
        items << std::visit(ParamText{}, p);
    return notation::tuple(items);
}
