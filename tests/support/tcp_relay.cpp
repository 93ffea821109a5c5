/*
 * Forwards local TCP connections to a server whose port becomes known later. The constructor
 * listens on a port the system picks and starts one thread, which owns the connections and runs
 * the poll loop. Other threads reach that loop through two atomics, the target port and the stop
 * flag. A connection accepted before the target is set waits without a server side and is joined
 * up in a later round.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Neither a new target nor the stop flag wakes poll(), so this bounds how long the loop takes to
// notice them.
constexpr int kPollMs = 20;

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

bool write_all(int fd, const char* bytes, ssize_t size)
{
    while (size > 0) {
        // send() may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone into an error; without it SIGPIPE could end the test process.
        const ssize_t n = ::send(fd, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= n;
    }
    return true;
}

// One connection passed on: the test's program on one side, the server on the other.
struct Pair {
    int client = -1;
    int server = -1; // -1 while the server's port is not known
};

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void close_pair(Pair& p)
{
    for (int fd : {p.client, p.server})
        if (fd >= 0)
            ::close(fd);
    p = {};
}

// Moves what one side has sent to the other; false when either side has ended.
bool pass_on(int from, int to)
{
    char chunk[16384];
    const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR)
        return true;
    // Zero bytes mean the sender has closed; like an error, that makes serve() close both sides of
    // the pair.
    return n > 0 && write_all(to, chunk, n);
}

} // namespace

TcpRelay::TcpRelay()
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0
        || ::listen(listen_fd_, 8) != 0
        || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("tcp relay: cannot listen");
    // bind() was given port 0; getsockname() has since filled in the port actually held.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TcpRelay::~TcpRelay()
{
    // The thread polls the listening socket, so it must be joined before that socket is closed.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

QString TcpRelay::address() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port_);
}

void TcpRelay::pass_to(int port)
{
    target_ = port;
}

void TcpRelay::serve()
{
    std::vector<Pair> pairs;
    while (!stop_) {
        // Waiting connections go on once the server is known; one it refuses is closed.
        if (const int target = target_; target != 0)
            for (Pair& p : pairs)
                if (p.server < 0 && (p.server = connect_to(target)) < 0)
                    close_pair(p);
        std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });

        // Slot 0 is the listener; then come two slots for each pair that has a server, in the
        // order of `pairs`. The walk below skips the same pairs, which keeps k in step: with one
        // waiting pair and one joined pair, the joined one has slots 1 and 2.
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
        for (const Pair& p : pairs)
            if (p.server >= 0) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        if (::poll(fds.data(), fds.size(), kPollMs) <= 0)
            continue;
        std::size_t k = 1;
        for (Pair& p : pairs) {
            if (p.server < 0)
                continue;
            const short from_client = fds[k++].revents;
            const short from_server = fds[k++].revents;
            if ((from_client && !pass_on(p.client, p.server))
                || (from_server && !pass_on(p.server, p.client)))
                close_pair(p);
        }
        // A new connection starts without a server side; the next round connects it if the target
        // is known.
        if (fds[0].revents & POLLIN)
            if (const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                pairs.push_back({client, -1});
    }
    for (Pair& p : pairs)
        close_pair(p);
}
