/*
 * Runs a line-based TCP meter on one background thread that polls all its sockets. Start binds the
 * port and hands the listener and the read end of a pipe to Serve, which closes both when it ends;
 * Stop writes a byte to the other end and joins the thread. Serve collects bytes per connection,
 * passes each complete line to the one shared instrument and sends or holds back the reply. The
 * mutex covers the thread handle, port and pipe end, while the connections belong to the serving
 * thread alone and need no lock.
 */
#include "sim/meter_server.h"

#include <vexalib/vexalib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexa::sim {

namespace {

// A line longer than this is not a command: it is dropped.
constexpr std::size_t kMaxLine = 4096;

// Binds a listening socket on 127.0.0.1:port; -1 with errno set on failure.
int Listen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a restarted server bind its port again while connections of the last run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        // close may overwrite errno, and the caller reports the cause of the failed bind or
        // listen.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int BoundPort(int fd)
{
    // Asks the socket itself, since with port 0 only the system knows which port it chose.
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

bool SendAll(int fd, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

MeterServer::MeterServer(PowerReading reading)
    : reading_(std::move(reading))
{
}

MeterServer::~MeterServer()
{
    Stop();
}

int MeterServer::Start(int port, int tries, MeterBehaviour behaviour)
{
    Stop();
    int listener = -1;
    int error = 0;
    for (int i = 0; i < tries && listener < 0; ++i) {
        // With port 5025 and three tries this attempts 5025, 5026 and 5027. Port 0 stays 0, as
        // adding to it would ask for a fixed port.
        listener = Listen(port == 0 ? 0 : port + i);
        error = errno;
    }
    if (listener < 0)
        throw VexaError("Simulated power meter: cannot listen on 127.0.0.1:" + std::to_string(port) + ": "
                        + std::strerror(error));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        error = errno;
        ::close(listener);
        throw VexaError(std::string("Simulated power meter: ") + std::strerror(error));
    }
    std::lock_guard lock(mutex_);
    port_ = BoundPort(listener);
    wake_write_ = wake[1];
    // The socket is already listening here, so a client may connect as soon as Start returns, even
    // before the thread first polls.
    thread_ = std::thread(&MeterServer::Serve, this, listener, wake[0], behaviour);
    return port_;
}

void MeterServer::Stop()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        // One byte makes the pipe readable and ends a poll that may have no timeout.
        const char stop = 'x';
        (void)!::write(wake_write_, &stop, 1);
        thread = std::move(thread_);
    }
    // Joined without the mutex, so that Port() does not wait for the thread to finish.
    thread.join();
    std::lock_guard lock(mutex_);
    ::close(wake_write_);
    wake_write_ = -1;
    port_ = 0;
}

int MeterServer::Port()
{
    std::lock_guard lock(mutex_);
    return port_;
}

namespace {

using Clock = std::chrono::steady_clock;

// A connection: its partial input and, while a slow reading goes on, the
// reply it holds back. The meter reads nothing more from it meanwhile, as a
// sequential instrument does.
struct Client {
    std::string input;
    std::string held;
    std::optional<Clock::time_point> ready_at;
};

int PollTimeoutMs(const std::map<int, Client>& clients)
{
    std::optional<Clock::time_point> first;
    for (const auto& [fd, c] : clients)
        if (c.ready_at && (!first || *c.ready_at < *first))
            first = c.ready_at;
    // A negative timeout makes poll wait until a descriptor is ready.
    if (!first)
        return -1;
    // Rounded up, so that 1.2 ms left waits 2 ms and poll does not wake just before the reply is
    // due. A time already past gives 0, since a negative value would wait for ever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

} // namespace

void MeterServer::Serve(int listener, int wake, MeterBehaviour behaviour)
{
    // One instrument, whoever talks to it: its settings and error queue are
    // the meter's, as on a real one.
    const std::unique_ptr<MeterInstrument> meter =
        MakeMeterInstrument(behaviour.dialect, reading_, behaviour.starts_in_dbm);
    const std::string line_end = meter->LineEnd();
    std::map<int, Client> clients;
    const auto drop = [&](int fd) {
        ::close(fd);
        clients.erase(fd);
    };
    // Runs the complete lines a client has sent until a slow reading holds
    // its reply back; false when the client is gone.
    const auto converse = [&](int fd, Client& c) {
        // Stops once a reading is held back; the lines after it stay in the input until converse
        // is called again.
        for (auto end = c.input.find('\n'); !c.ready_at && end != std::string::npos;
             end = c.input.find('\n')) {
            const std::string line = c.input.substr(0, end);
            c.input.erase(0, end + 1);
            const std::optional<MeterReply> reply = meter->Handle(line);
            if (!reply)
                continue;
            // The line end is added before the doubling, so a meter that answers twice sends two
            // complete lines.
            std::string text = reply->line + line_end;
            if (behaviour.answers_twice)
                text += text;
            if (reply->measured && behaviour.reading_time.count() > 0) {
                c.held = text;
                c.ready_at = Clock::now() + behaviour.reading_time;
            } else if (!SendAll(fd, text)) {
                return false;
            }
        }
        // At most 4096 bytes carry over to the next round, so a sender that never ends its line
        // cannot grow the buffer without bound.
        if (c.input.size() > kMaxLine)
            c.input.clear();
        return true;
    };
    for (;;) {
        // Rebuilt each round, because which clients are read changes with their held replies. The
        // wake pipe and the listener keep places 0 and 1.
        std::vector<pollfd> watched = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
        for (const auto& [fd, c] : clients)
            if (!c.ready_at)
                watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), PollTimeoutMs(clients)) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        // A client accepted here is first polled in the next round, as the watched list is already
        // built.
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.emplace(fd, Client{});
        }
        std::vector<int> gone;
        for (auto& [fd, c] : clients) {
            if (!c.ready_at || Clock::now() < *c.ready_at)
                continue;
            // Cleared before converse, which runs no line while it is set.
            c.ready_at.reset();
            if (!SendAll(fd, c.held) || !converse(fd, c))
                gone.push_back(fd);
            c.held.clear();
        }
        // Clients start at place 2, after the wake pipe and the listener.
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            const int fd = watched[i].fd;
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            Client& c = clients.at(fd);
            // Zero means the peer has closed the connection, a negative count that it failed.
            if (n <= 0) {
                gone.push_back(fd);
                continue;
            }
            c.input.append(buffer, static_cast<std::size_t>(n));
            if (!converse(fd, c))
                gone.push_back(fd);
        }
        // Clients are dropped only after both loops: erasing one inside the loop over the map
        // would invalidate its iterator, and the watched loop looks its clients up by descriptor.
        for (int fd : gone)
            if (clients.contains(fd))
                drop(fd);
    }
    for (const auto& entry : clients)
        ::close(entry.first);
    ::close(listener);
    ::close(wake);
}

} // namespace vexa::sim
