// What the parts of the module share: the Python-side objects that hold the tool's data, and the
// conversions between them and Python values.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "qstring_caster.h"

#include "session/session_data.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace pyaoc {

namespace py = pybind11;

// aoc.Session: a tuning session, always one that its file could hold (session::check_session).
struct Session {
    session::SessionData data;
};

// aoc.Table: a compensation table. Its arrays are made on first use, one copy of the entries
// for all three, and then handed out as read-only views.
class Table {
public:
    explicit Table(vexa::CompensationTable table);
    const vexa::CompensationTable& table() const { return table_; }
    // Frequency (0), amplitude (1) or phase (2) of every entry: a read-only row of one 3 x Size()
    // array.
    py::array row(int feature) const;

private:
    vexa::CompensationTable table_;
    mutable py::object rows_; // a tuple of the three rows, once made
};

// A file name from a str or an os.PathLike.
QString path_arg(const py::handle& path);

// Writes the file `path` names through `write_file`, which writes a regular file at the path it is
// given (atomically, renamed over the old one), as `aoc -o` writes: a FIFO or a character device
// (os.devnull) is written in place, never renamed over, and any other special file is refused.
// "-" is a file of that name here. Runs without the GIL, so `write_file` touches no Python object.
// A refusal, or a failed write in place, is thrown by `refuse` with its text.
void write_output(const QString& path, const std::function<void(const QString& path)>& write_file,
                  const std::function<void(const QString& text)>& refuse);

// The regular file to read for `path`: the file itself, or a copy of what a FIFO or character
// device holds (read as `aoc` reads one, waiting a bounded time for a writer). Kept by `read` for
// the call; without the GIL. A failure is thrown by `refuse` with its text.
void read_input(const QString& path, bool session, const std::function<void(const QString& file)>& read,
                const std::function<void(const QString& text)>& refuse);

// A read-only float64 copy of `values`, one-dimensional, or (rows, columns) when columns > 0.
py::array read_only_array(const double* values, std::size_t count, std::size_t columns = 0);

// A sequence of numbers (any array-like) as doubles; `name` is what a ValueError calls it.
std::vector<double> doubles_arg(const py::handle& values, const char* name);

// A callable or None, from a keyword argument; a TypeError naming it for anything else.
std::optional<py::function> callback_arg(const py::object& value, const char* name);

// The table a store or diff works on: a Table, a Session (rendered) or the path of a LUT file or a
// session file. Console lines of a rendering go to `log` when given.
vexa::CompensationTable table_of(const py::handle& what, const std::function<void(const QString&)>& log = {});

void bind_sessions(py::module_& m);
void bind_tables(py::module_& m);
void bind_bench(py::module_& m);
void bind_calibration(py::module_& m);

} // namespace pyaoc
