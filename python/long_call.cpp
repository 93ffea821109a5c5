// Watching a long call from the thread that made it.
#include "long_call.h"

namespace pyaoc {

std::optional<py::error_already_set> watch_to_end(Watched& work)
{
    std::optional<py::error_already_set> stop;
    for (;;) {
        bool ended = false;
        {
            const py::gil_scoped_release without_gil;
            ended = work.wait(kLookSeconds);
        }
        // After a stop nothing more is delivered, but the loop keeps waiting: the function returns
        // only once wait() reports the end.
        if (!stop) {
            try {
                work.deliver();
                if (PyErr_CheckSignals() != 0)
                    throw py::error_already_set();
            } catch (py::error_already_set& e) {
                stop = std::move(e);
                work.cancel();
            }
        }
        // Tested after deliver(), so the last news still reaches the callbacks.
        if (ended)
            return stop;
    }
}

} // namespace pyaoc
