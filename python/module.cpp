// The `aoc` Python module: the tool's engine in the lab's own Python, built from the folders the
// window and the `aoc` program use.
#include "binding.h"
#include "errors.h"

PYBIND11_MODULE(aoc, m)
{
    m.doc() = R"(The AO Device Compensation Tool's engine: sessions, tables, the synthesiser and
measure and flatten, on the code the window and the `aoc` program run. Without hardware it works
on the simulated bench (VEXALIB_SIM_BENCH). docs/python.md gives a tour.)";
    pyaoc::bind_errors(m);
    pyaoc::bind_sessions(m);
    pyaoc::bind_tables(m);
    pyaoc::bind_bench(m);
    pyaoc::bind_calibration(m);
}
