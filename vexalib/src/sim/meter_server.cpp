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

#include <map>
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
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int BoundPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

bool SendAll(int fd, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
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

MeterServer::MeterServer(ScpiMeter::Reading reading)
    : reading_(std::move(reading))
{
}

MeterServer::~MeterServer()
{
    Stop();
}

int MeterServer::Start(int port, int tries)
{
    Stop();
    int listener = -1;
    int error = 0;
    for (int i = 0; i < tries && listener < 0; ++i) {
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
    thread_ = std::thread(&MeterServer::Serve, this, listener, wake[0]);
    return port_;
}

void MeterServer::Stop()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        const char stop = 'x';
        (void)!::write(wake_write_, &stop, 1);
        thread = std::move(thread_);
    }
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

void MeterServer::Serve(int listener, int wake)
{
    // One instrument, whoever talks to it: the wavelength and the error
    // queue are the meter's, as on a real one. Each client has its partial line.
    ScpiMeter meter(reading_);
    std::map<int, std::string> clients;
    const auto drop = [&](int fd) {
        ::close(fd);
        clients.erase(fd);
    };
    for (;;) {
        std::vector<pollfd> watched = {{wake, POLLIN, 0}, {listener, POLLIN, 0}};
        for (const auto& entry : clients)
            watched.push_back({entry.first, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.emplace(fd, std::string());
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            const int fd = watched[i].fd;
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                drop(fd);
                continue;
            }
            std::string& pending = clients.at(fd);
            pending.append(buffer, static_cast<std::size_t>(n));
            bool alive = true;
            for (auto end = pending.find('\n'); alive && end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (const auto reply = meter.Handle(line))
                    alive = SendAll(fd, *reply + "\n");
            }
            if (alive && pending.size() > kMaxLine)
                pending.clear();
            if (!alive)
                drop(fd);
        }
    }
    for (const auto& entry : clients)
        ::close(entry.first);
    ::close(listener);
    ::close(wake);
}

} // namespace vexa::sim
