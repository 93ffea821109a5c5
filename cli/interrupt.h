// Ctrl+C (or a TERM) during a long command: seen as a flag the command polls, so that it can cancel
// its work as the window's Cancel does and end in order. Once it has, the program ends by the same
// signal (reraise_if_interrupted), so that a shell sees 130 or 143 and a loop around aoc stops.
#pragma once

#include <csignal>

namespace aoc {

// Catches SIGINT and SIGTERM for as long as the object lives, then puts back what was there. A
// signal the program was started with ignored (a background job's SIGINT) stays ignored.
class CancelOnSignals {
public:
    CancelOnSignals();
    ~CancelOnSignals();
    CancelOnSignals(const CancelOnSignals&) = delete;
    CancelOnSignals& operator=(const CancelOnSignals&) = delete;

    // True once a signal came.
    static bool interrupted();

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// When a CancelOnSignals caught a signal, ends the program by it: the default action put back and
// the signal raised again. Call it once the work is undone and the output flushed; otherwise
// returns.
void reraise_if_interrupted();

} // namespace aoc
