// SCPI over a USBTMC character device. The kernel driver turns each write into
// a command message and each read into a reply request, bounded by the
// driver's time-out, which is set per read. A character device that is not
// USBTMC (a serial bridge, a terminal) has no such time-out: poll bounds the
// wait there.
#include "meter/power_meter.h"
#include "meter/scpi_link.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace meter {
namespace {

class UsbtmcLink : public ScpiLink {
public:
    explicit UsbtmcLink(const QString& path)
        : path_(path)
    {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0)
            throw MeterError(QStringLiteral("cannot open the meter at %1: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                                 .toStdString());
    }
    ~UsbtmcLink() override { ::close(fd_); }
    UsbtmcLink(const UsbtmcLink&) = delete;
    UsbtmcLink& operator=(const UsbtmcLink&) = delete;

    void send(const QByteArray& command) override
    {
        const QByteArray line = command + '\n';
        qsizetype sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::write(fd_, line.constData() + sent, static_cast<size_t>(line.size() - sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                lost(n < 0 ? errno : EIO);
            sent += n;
        }
    }

    std::optional<QByteArray> receive(std::chrono::milliseconds timeout) override
    {
        const QDeadlineTimer deadline(timeout);
        while (true) {
            if (std::optional<QByteArray> line = buffer_.take_line())
                return line;
            const qint64 left = deadline.remainingTime();
            if (left == 0 || !readable_within(static_cast<int>(left)))
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == ETIMEDOUT)
                return std::nullopt;
            if (n <= 0)
                lost(n < 0 ? errno : EIO);
            buffer_.append(QByteArray(chunk, n));
        }
    }

private:
    // True when a read may go ahead: always on a USBTMC device, whose read
    // itself ends at the driver's time-out, else when poll sees data.
    bool readable_within(int ms)
    {
        auto driver_ms = static_cast<__u32>(ms);
        if (::ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &driver_ms) == 0)
            return true;
        pollfd p{fd_, POLLIN, 0};
        int r;
        do
            r = ::poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        if (r < 0)
            lost(errno);
        return r > 0;
    }

    [[noreturn]] void lost(int error)
    {
        throw MeterError(QStringLiteral("link to the meter at %1 lost: %2")
                             .arg(path_, QString::fromLocal8Bit(std::strerror(error)))
                             .toStdString());
    }

    QString path_;
    int fd_ = -1;
    LineBuffer buffer_;
};

} // namespace

std::unique_ptr<ScpiLink> open_usbtmc_link(const QString& path)
{
    return std::make_unique<UsbtmcLink>(path);
}

} // namespace meter
