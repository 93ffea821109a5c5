/*
 * Runs a small line-based server on its own thread, behind either a TCP socket or a
 * pseudo-terminal. Each factory opens its descriptors and address first and starts the thread
 * last; both serving loops then hand a descriptor to converse(), which cuts the input into lines
 * and sends back what the handler returns. The handler therefore runs on the peer's thread, and
 * state it shares with the test needs its own locking. The destructor stops the thread before it
 * closes the descriptors.
 */
#include "scpi_peer.h"

#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bounds how long an idle peer takes to notice stop_, and so how long the destructor waits for it.
constexpr int kPollMs = 20;

// Waits for fd to be readable while the peer runs; false when it stops.
bool wait_readable(int fd, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r > 0)
            return true;
        // A signal that interrupts poll() is no reason to end the conversation; other errors are.
        if (r < 0 && errno != EINTR)
            return false;
    }
    return false;
}

void write_all(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        // The rest of the reply is dropped without telling the caller.
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace

std::unique_ptr<ScpiPeer> ScpiPeer::tcp(Handler handler)
{
    std::unique_ptr<ScpiPeer> peer(new ScpiPeer);
    peer->handler_ = std::move(handler);
    peer->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is still zero, so bind() picks a free one and getsockname() reads it
    // back for address_. On a throw the unique_ptr closes the socket, and there is no thread to
    // join yet.
    if (::bind(peer->listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0
        || ::listen(peer->listen_fd_, 4) != 0
        || ::getsockname(peer->listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("scpi peer: cannot listen");
    peer->address_ = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(a.sin_port));
    // The raw pointer stays valid because the destructor joins the thread before the object goes
    // away.
    peer->thread_ = std::thread([p = peer.get()] { p->serve_tcp(); });
    return peer;
}

std::unique_ptr<ScpiPeer> ScpiPeer::pty(Handler handler)
{
    std::unique_ptr<ScpiPeer> peer(new ScpiPeer);
    peer->handler_ = std::move(handler);
    peer->master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer->master_fd_ < 0 || ::grantpt(peer->master_fd_) != 0 || ::unlockpt(peer->master_fd_) != 0)
        throw std::runtime_error("scpi peer: no pseudo-terminal");
    const QString slave = QString::fromLocal8Bit(::ptsname(peer->master_fd_));
    // Raw mode, no echo: bytes pass as a device file would pass them. The peer
    // keeps the terminal open so that the link closing it does not hang it up.
    peer->slave_fd_ = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(peer->slave_fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(peer->slave_fd_, TCSANOW, &t);
    peer->address_ = QStringLiteral("usbtmc://") + slave;
    peer->thread_ = std::thread([p = peer.get()] { p->serve_pty(); });
    return peer;
}

ScpiPeer::~ScpiPeer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listen_fd_, master_fd_, slave_fd_})
        if (fd >= 0)
            ::close(fd);
}

void ScpiPeer::serve_tcp()
{
    while (wait_readable(listen_fd_, stop_)) {
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        converse(client);
        ::close(client);
    }
}

void ScpiPeer::serve_pty()
{
    if (converse(master_fd_)) {
        ::close(master_fd_); // hangs the terminal up: the link's next read fails
        // Keeps the destructor from closing the same descriptor number a second time.
        master_fd_ = -1;
    }
}

bool ScpiPeer::converse(int fd)
{
    // Holds an unfinished line between reads, as one read may bring part of a command or several
    // at once.
    QByteArray pending;
    while (wait_readable(fd, stop_)) {
        char chunk[1024];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        pending.append(chunk, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            ++commands_;
            const Answer answer = handler_(command);
            write_all(fd, answer.bytes);
            // Lines still waiting in pending are dropped with the link.
            if (answer.close)
                return true;
        }
    }
    return false;
}

ScpiPeer::Answer
answer_message(const QByteArray& message,
               const std::function<std::optional<ScpiPeer::Answer>(const QByteArray& unit)>& unit)
{
    QList<QByteArray> replies;
    for (const QByteArray& u : message.split(';')) {
        const std::optional<ScpiPeer::Answer> a = unit(u.trimmed());
        if (!a)
            continue;
        // Replies collected from earlier units are discarded too: if the second unit of
        // "*IDN?;READ?" stays silent, the whole message gets no reply.
        if (a->bytes.isEmpty() || a->close)
            return *a;
        // One line end is taken off so that the joined reply has just the final one: "A\n" and "1"
        // become "A;1\n".
        replies << (a->bytes.endsWith('\n') ? a->bytes.chopped(1) : a->bytes);
    }
    if (replies.isEmpty())
        return {};
    return {replies.join(';') + '\n'};
}
