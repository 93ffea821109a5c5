// SCPI over a USBTMC character device. The kernel driver turns each write into
// a command message and each read into a reply request bounded by the
// driver's time-out, and poll() tells nothing of a waiting reply. A device
// that speaks IEEE 488.2 over USB reports one in its status byte (MAV): the
// wait polls that in slices, so a stop ends it, and the read follows once the
// reply is there. A plain USBTMC device is read at once with the driver's
// time-out. A character device that is not USBTMC (a serial bridge, a
// terminal) is polled like a socket.
#include "meter/power_meter.h"
#include "meter/scpi_link.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace meter {
namespace {

// IEEE 488.2 status byte: message available.
constexpr unsigned char kMessageAvailable = 0x10;
constexpr std::chrono::milliseconds kStatusPoll{20};
// Replies a stray-reply drain reads at most from a device's output queue.
constexpr int kMostStrayReplies = 8;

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
        // Asking for the time-out is harmless on any device and answered only
        // by the usbtmc driver.
        __u32 driver_ms = 0;
        usbtmc_ = ::ioctl(fd_, USBTMC_IOCTL_GET_TIMEOUT, &driver_ms) == 0;
        usb488_ = usbtmc_ && status_byte().has_value();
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

    std::optional<QByteArray> receive(std::chrono::milliseconds timeout, std::stop_token stop) override
    {
        const QDeadlineTimer deadline(timeout);
        for (;;) {
            if (std::optional<QByteArray> line = buffer_.take_line())
                return line;
            if (stop.stop_requested())
                throw MeterCancelled();
            const bool ready = !usbtmc_  ? wait_ready(fd_, POLLIN, deadline, stop, path_)
                               : usb488_ ? reply_waiting(deadline, stop)
                                         : !deadline.hasExpired();
            if (!ready || !read_reply(std::chrono::milliseconds(deadline.remainingTime())))
                return std::nullopt;
        }
    }

    void discard_input() override
    {
        buffer_.clear();
        if (!usbtmc_) {
            while (wait_ready(fd_, POLLIN, QDeadlineTimer(0), {}, path_) && read_reply({})) {
            }
        } else if (usb488_) {
            for (int i = 0; i < kMostStrayReplies && (status_byte().value_or(0) & kMessageAvailable); ++i)
                read_reply({});
        }
        buffer_.clear();
    }

private:
    std::optional<unsigned char> status_byte()
    {
        unsigned char stb = 0;
        if (::ioctl(fd_, USBTMC488_IOCTL_READ_STB, &stb) != 0)
            return std::nullopt;
        return stb;
    }

    // True once the device says a reply waits; false at the deadline.
    bool reply_waiting(const QDeadlineTimer& deadline, const std::stop_token& stop)
    {
        for (;;) {
            const std::optional<unsigned char> stb = status_byte();
            if (!stb || (*stb & kMessageAvailable))
                return true; // without a status byte the read itself waits
            if (deadline.hasExpired())
                return false;
            if (stop.stop_requested())
                throw MeterCancelled();
            std::this_thread::sleep_for(
                std::min(kStatusPoll, std::chrono::milliseconds(deadline.remainingTime())));
        }
    }

    // One read into the buffer; false when the driver's time-out passed first.
    bool read_reply(std::chrono::milliseconds wait)
    {
        if (usbtmc_) {
            auto driver_ms = static_cast<__u32>(usbtmc_driver_timeout(wait).count());
            if (::ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &driver_ms) != 0)
                lost(errno);
        }
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == ETIMEDOUT)
                return false;
            if (n <= 0)
                lost(n < 0 ? errno : EIO);
            buffer_.append(QByteArray(chunk, n));
            return true;
        }
    }

    [[noreturn]] void lost(int error)
    {
        throw MeterError(QStringLiteral("link to the meter at %1 lost: %2")
                             .arg(path_, QString::fromLocal8Bit(std::strerror(error)))
                             .toStdString());
    }

    QString path_;
    int fd_ = -1;
    bool usbtmc_ = false;
    bool usb488_ = false;
    LineBuffer buffer_;
};

} // namespace

std::unique_ptr<ScpiLink> open_usbtmc_link(const QString& path)
{
    return std::make_unique<UsbtmcLink>(path);
}

} // namespace meter
