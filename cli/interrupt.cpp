#include "cli/interrupt.h"

namespace aoc {

namespace {

// The signal caught, 0 before any.
volatile std::sig_atomic_t caught = 0;

extern "C" void on_interrupt(int number)
{
    caught = number;
}

// Catches signal `number` unless it is ignored; `old` receives what was there.
void catch_signal(int number, struct sigaction& old)
{
    sigaction(number, nullptr, &old);
    if (old.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes go on after the handler: the command looks at the flag itself.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

} // namespace

CancelOnSignals::CancelOnSignals()
{
    caught = 0;
    catch_signal(SIGINT, old_int_);
    catch_signal(SIGTERM, old_term_);
}

CancelOnSignals::~CancelOnSignals()
{
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
}

bool CancelOnSignals::interrupted()
{
    return caught != 0;
}

void reraise_if_interrupted()
{
    const int number = caught;
    if (number == 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
}

} // namespace aoc
