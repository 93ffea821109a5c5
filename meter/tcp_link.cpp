// SCPI over a raw TCP socket, used from the calling thread. The socket is
// non-blocking and every wait is a poll in slices, so that a stop request
// ends a connect or a wait for a reply at once.
#include "meter/power_meter.h"
#include "meter/scpi_link.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meter {
namespace {

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Owns one connected socket for its whole life. Bytes pass from read_available into the line
// buffer, and receive hands them out line by line.
class TcpLink : public ScpiLink {
public:
    TcpLink(const QString& host, quint16 port, std::chrono::milliseconds timeout, const std::stop_token& stop)
        : where_(QStringLiteral("%1:%2").arg(host).arg(port))
    {
        // One deadline spans all addresses of the host: if the first uses 2000 of 3000 ms, the
        // next has 1000 ms left.
        const QDeadlineTimer deadline(timeout);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int lookup =
            ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
        if (lookup != 0)
            unreachable(QString::fromLocal8Bit(::gai_strerror(lookup)));
        // Frees the address list on every way out, including a cancelled connect.
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
        QString why;
        // Stops at the first address that connects; if none does, the reason reported is that of
        // the last one tried.
        for (const addrinfo* a = found; a && fd_ < 0; a = a->ai_next)
            why = try_connect(*a, deadline, stop);
        if (fd_ < 0)
            unreachable(why);
        // Sends short commands at once instead of letting TCP hold them back to merge with later
        // data.
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~TcpLink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    void send(const QByteArray& command) override
    {
        const QByteArray line = command + '\n';
        const QDeadlineTimer deadline(kWriteTimeout);
        qsizetype sent = 0;
        // The socket may take only part of the line, so the loop goes on from the first unsent
        // byte.
        while (sent < line.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE
            // could end the process.
            const ssize_t n =
                ::send(fd_, line.constData() + sent, static_cast<size_t>(line.size() - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The empty stop token means a send is not cancelled; the write deadline bounds
                // its waiting instead.
                if (!wait_ready(fd_, POLLOUT, deadline, {}, where_))
                    lost(QStringLiteral("the meter takes no more commands"));
                continue;
            }
            lost(error_text(n < 0 ? errno : EPIPE));
        }
    }

    std::optional<QByteArray> receive(std::chrono::milliseconds timeout, std::stop_token stop) override
    {
        const QDeadlineTimer deadline(timeout);
        for (;;) {
            // Looks in the buffer before polling, because one read may have brought several lines
            // and poll knows nothing of bytes already taken from the socket.
            if (std::optional<QByteArray> line = buffer_.take_line())
                return line;
            if (!wait_ready(fd_, POLLIN, deadline, stop, where_))
                return std::nullopt;
            // The result does not matter: with no bytes or half a line, the loop waits again until
            // the same deadline.
            read_available();
        }
    }

    void discard_input() override
    {
        // Empties the socket first and the buffer last, so that half a line left over cannot join
        // the next reply. A closed connection throws here.
        while (read_available()) {
        }
        buffer_.clear();
    }

private:
    static constexpr std::chrono::milliseconds kWriteTimeout{2000};

    // Connects to one address of the host; the reason it failed, if it did.
    QString try_connect(const addrinfo& a, const QDeadlineTimer& deadline, const std::stop_token& stop)
    {
        const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
        if (fd < 0)
            return error_text(errno);
        int error = 0;
        if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
            error = errno;
            // A non-blocking connect normally reports EINPROGRESS and finishes in the background.
            if (error == EINPROGRESS) {
                // The descriptor is not yet in fd_, and a constructor that throws runs no
                // destructor, so a stop must close it here.
                try {
                    // Writable only means that the attempt has ended; SO_ERROR tells whether it
                    // succeeded.
                    error = wait_ready(fd, POLLOUT, deadline, stop, where_) ? socket_error(fd) : ETIMEDOUT;
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
        }
        if (error != 0) {
            ::close(fd);
            return error == ETIMEDOUT ? QStringLiteral("no answer within the connect time-out")
                                      : error_text(error);
        }
        // Stored only once connected, which also ends the constructor's loop over the addresses.
        fd_ = fd;
        return {};
    }

    static int socket_error(int fd)
    {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return errno;
        return error;
    }

    // Reads what has arrived into the buffer; false when nothing had.
    bool read_available()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                // Takes at most one chunk per call; callers loop for more. The append throws when
                // a line grows too long.
                buffer_.append(QByteArray(chunk, n));
                return true;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            // Zero bytes means the peer closed its side, which is a lost link and not an empty
            // read.
            lost(n == 0 ? QStringLiteral("the meter closed the connection") : error_text(errno));
        }
    }

    [[noreturn]] void unreachable(const QString& why)
    {
        throw MeterError(QStringLiteral("cannot reach the meter at %1: %2").arg(where_, why).toStdString());
    }

    [[noreturn]] void lost(const QString& why)
    {
        throw MeterError(QStringLiteral("link to the meter at %1 lost: %2").arg(where_, why).toStdString());
    }

    // Names the meter as host:port in error texts; set before connecting, since a failed connect
    // already needs it.
    QString where_;
    int fd_ = -1;
    LineBuffer buffer_;
};

} // namespace

std::unique_ptr<ScpiLink> open_tcp_link(const QString& host, quint16 port, std::chrono::milliseconds timeout,
                                        std::stop_token stop)
{
    return std::make_unique<TcpLink>(host, port, timeout, stop);
}

} // namespace meter
