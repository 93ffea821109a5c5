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
