// Calls that run for long (a store, a calibration): the work goes on in a thread of its own while
// the calling thread waits without the GIL, and between looks, with the GIL, hands the work's news
// to the Python callbacks and watches for Ctrl+C (a terminal's, or a notebook's Interrupt).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace pyaoc {

namespace py = pybind11;

// The longest a Ctrl+C waits to be seen.
inline constexpr double kLookSeconds = 0.1;

// The work as the watching thread sees it.
class Watched {
public:
    virtual ~Watched() = default;
    // Waits up to `seconds` for news; called without the GIL. True once the work has ended and its
    // last news is in.
    virtual bool wait(double seconds) = 0;
    // The news since the last look, to the Python callbacks; called with the GIL.
    virtual void deliver() = 0;
    // Asks the work to end as the window's Cancel does.
    virtual void cancel() = 0;
};

// Watches the work to its end. A KeyboardInterrupt (PyErr_CheckSignals) or an exception raised by
// a callback cancels the work; no callback is called after that. Returns that exception, to be
// raised by the caller once it has put the device in order; nothing when the work ended by itself.
std::optional<py::error_already_set> watch_to_end(Watched& work);

} // namespace pyaoc
