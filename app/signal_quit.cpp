/*
 * Turns a termination signal into an ordinary quit of the Qt event loop. The constructor opens a
 * socket pair and installs on_signal, which writes the signal's number to one end; the notifier on
 * the other end runs take(), which records the first signal and quits. The descriptors are global
 * because a signal handler is given no object to find them through.
 */
#include "app/signal_quit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

// The handler may only write: the signal number goes down a socket that the event loop reads.
int g_fds[2] = {-1, -1};

extern "C" void on_signal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

void set_action(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

SignalQuit::SignalQuit()
{
    // Non-blocking ends keep a full socket from stalling the handler and let the read loop in
    // take() finish.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        std::fprintf(stderr, "ao-compensation-tool: termination signals end the tool at once: %s\n",
                     std::strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalQuit::take);
    for (int signal : kSignals)
        set_action(signal, on_signal);
}

SignalQuit::~SignalQuit()
{
    if (!notifier_)
        return;
    // The handlers go before the descriptors close, so on_signal cannot write to a closed or
    // reused one.
    for (int signal : kSignals)
        set_action(signal, SIG_DFL);
    delete notifier_;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void SignalQuit::take()
{
    unsigned char byte = 0;
    while (::read(g_fds[1], &byte, 1) == 1) {
        if (caught_ != 0)
            continue; // the shutdown is under way
        caught_ = byte;
        std::fprintf(stderr, "ao-compensation-tool: SIG%s: the tone is cleared and the tool closes.\n",
                     sigabbrev_np(caught_));
        QCoreApplication::quit();
    }
}
