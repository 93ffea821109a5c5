// Ctrl+C (or a TERM) during a long command: seen as a flag the command polls, so that it can cancel
// its work as the window's Cancel does and end in order.
#pragma once

#include <csignal>

namespace aoc {

// Catches SIGINT and SIGTERM for as long as the object lives, then puts back what was there.
class CancelOnSignals {
public:
    CancelOnSignals();
    ~CancelOnSignals();
    CancelOnSignals(const CancelOnSignals&) = delete;
    CancelOnSignals& operator=(const CancelOnSignals&) = delete;

    // True once a signal came.
    static bool interrupted();

private:
    void (*old_int_)(int);
    void (*old_term_)(int);
};

} // namespace aoc
