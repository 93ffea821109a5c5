/*
 * Provides the line splitting and the bounded waiting that a link builds on. Received bytes enter
 * LineBuffer in pieces of any size and leave as whole lines, while wait_ready watches a
 * descriptor, a deadline and a stop token together.
 */
#include "meter/scpi_link.h"

#include "meter/power_meter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>

namespace meter {

namespace {

// The usbtmc driver's least time-out (USBTMC_MIN_TIMEOUT).
constexpr std::chrono::milliseconds kUsbtmcFloor{100};

} // namespace

void LineBuffer::append(const QByteArray& bytes)
{
    bytes_.append(bytes);
    const qsizetype end = bytes_.indexOf('\n');
    const qsizetype line_length = end < 0 ? bytes_.size() : end;
    // Without a line end yet, everything held counts as the line, so a meter that never ends its
    // line cannot fill memory.
    if (line_length > kMaxLine) {
        bytes_.clear();
        throw MeterError("meter reply is too long");
    }
}

std::optional<QByteArray> LineBuffer::take_line()
{
    const qsizetype end = bytes_.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = bytes_.left(end);
    // From "1.2\r\n3" this leaves "3" for the next call, and "1.2" is returned.
    bytes_.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

std::chrono::milliseconds usbtmc_driver_timeout(std::chrono::milliseconds wait)
{
    return std::max(wait, kUsbtmcFloor);
}

bool wait_ready(int fd, short events, const QDeadlineTimer& deadline, const std::stop_token& stop,
                const QString& where)
{
    for (;;) {
        if (stop.stop_requested())
            throw MeterCancelled();
        const qint64 left = deadline.remainingTime();
        // With 120 ms left the slices are 50, 50 and 20 ms.
        const int slice = static_cast<int>(std::min<qint64>(left, kCancelSlice.count()));
        pollfd p{fd, events, 0};
        // A hang-up or socket error also counts as ready; the caller's next call on the descriptor
        // reports it.
        const int r = ::poll(&p, 1, slice);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            throw MeterError(QStringLiteral("link to the meter at %1 lost: %2")
                                 .arg(where, QString::fromLocal8Bit(std::strerror(errno)))
                                 .toStdString());
        if (r == 0 && deadline.hasExpired())
            return false;
    }
}

} // namespace meter
