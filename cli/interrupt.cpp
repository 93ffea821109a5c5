#include "cli/interrupt.h"

namespace aoc {

namespace {

volatile std::sig_atomic_t signalled = 0;

extern "C" void on_interrupt(int)
{
    signalled = 1;
}

} // namespace

CancelOnSignals::CancelOnSignals()
    : old_int_(std::signal(SIGINT, on_interrupt))
    , old_term_(std::signal(SIGTERM, on_interrupt))
{
    signalled = 0;
}

CancelOnSignals::~CancelOnSignals()
{
    std::signal(SIGINT, old_int_);
    std::signal(SIGTERM, old_term_);
}

bool CancelOnSignals::interrupted()
{
    return signalled != 0;
}

} // namespace aoc
