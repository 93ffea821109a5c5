// aoc.Table, render, LUT files and diff: the table the window saves and stores.
#include "binding.h"
#include "errors.h"

#include <pybind11/stl.h>

#include "cli/file_args.h"
#include "cli/lut_info.h"
#include "cli/table_input.h"
#include "common/format.h"
#include "lut/table_diff.h"
#include "session/session_render.h"
#include "store/lut_store.h"

#include <QFile>
#include <QFileInfo>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

namespace pyaoc {

namespace {

// Gives Python its compensation tables: built from arrays, read from and written to files,
// rendered from sessions and compared in pairs. A Table wraps one library table; its array
// properties go through row(), which makes a numpy copy on the first request and hands out views
// of it afterwards. Python arguments are turned into C++ values while the GIL is held, because
// write_output and read_input release it for their whole run and their callbacks must then touch
// no Python object. A library error met while building a table becomes a ValueError, one met on a
// LUT file a LutFileError.
const LogSink kQuiet = [](const QString&) {};

// FrequencyAt(i) of every entry, bit for bit: lower + (upper - lower) * t with t = i / (n - 1),
// whose divisions depend on the size alone and are made once per size (with the GIL held).
void frequencies(const vexa::CompensationTable& table, double* out)
{
    // Shared by every table and guarded by nothing but the GIL, so a caller that has released it
    // must not come here. Only the last size is kept: tables of alternating sizes recompute it
    // each time.
    static std::vector<double> fractions;
    const std::size_t n = table.Size();
    // With one entry the fraction would be 0 / 0, a NaN, so the library is asked directly.
    if (n == 1) {
        out[0] = table.FrequencyAt(0).value;
        return;
    }
    if (fractions.size() != n) {
        fractions.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            fractions[i] = static_cast<double>(i) / static_cast<double>(n - 1);
    }
    const double lower = table.LowerFrequency().value;
    const double span = table.UpperFrequency().value - lower;
    // For 5 entries from 80 to 120 MHz the fractions are 0, 0.25, 0.5, 0.75 and 1, giving 80, 90,
    // 100, 110 and 120. Rearranging the arithmetic could change the last bit and break the match
    // with FrequencyAt.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = lower + span * fractions[i];
}

// Views take their writeable flag from the array when they are made, so this must come before any
// view is handed out.
void set_read_only(py::array& array)
{
    // The flag numpy's setflags(write=False) clears, without a Python call.
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
}

bool same_bits(double a, double b)
{
    // Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to itself when the bits agree.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_table(const vexa::CompensationTable& a, const vexa::CompensationTable& b)
{
    // Size and the two ends fix every frequency, so the loop below compares amplitudes and phases
    // only. The size test also keeps b[i] within range.
    if (a.Size() != b.Size() || !same_bits(a.LowerFrequency().value, b.LowerFrequency().value)
        || !same_bits(a.UpperFrequency().value, b.UpperFrequency().value))
        return false;
    for (std::size_t i = 0; i < a.Size(); ++i)
        if (!same_bits(a[i].Amplitude().value, b[i].Amplitude().value)
            || !same_bits(a[i].Phase().value, b[i].Phase().value))
            return false;
    return true;
}

// Constructor behind aoc.Table(...). All checks run before the library table is made, so a bad
// argument is reported with its entry number and leaves nothing half built.
Table make_table(double lower_mhz, double upper_mhz, const py::object& ampl_pct, const py::object& phase_deg)
{
    const std::vector<double> ampl = doubles_arg(ampl_pct, "ampl_pct");
    const std::vector<double> phase = doubles_arg(phase_deg, "phase_deg");
    if (ampl.size() != phase.size())
        value_error(
            QStringLiteral("ampl_pct has %1 entries and phase_deg %2: a table needs one of each per entry")
                .arg(ampl.size())
                .arg(phase.size()));
    // What the library's LUT files may hold: a table made here can be saved, and a store plays the
    // amplitudes it says rather than the device's clamp of them.
    if (ampl.size() > aoc::kLutMaxEntries)
        value_error(
            QStringLiteral("%1 entries: a table holds at most %2").arg(ampl.size()).arg(aoc::kLutMaxEntries));
    // Equal ends pass: a table may span a single frequency.
    if (lower_mhz > upper_mhz)
        value_error(QStringLiteral("lower_mhz %1 is above upper_mhz %2")
                        .arg(notation::real(lower_mhz), notation::real(upper_mhz)));
    for (std::size_t i = 0; i < ampl.size(); ++i) {
        // Must come before the range test, which a NaN would pass since both of its comparisons
        // are false. The phase has to be finite but may be any number of turns.
        if (!std::isfinite(ampl[i]) || !std::isfinite(phase[i]))
            value_error(QStringLiteral("entry %1 is not a finite number").arg(i));
        // Both limits are allowed: 0 and 100 pass, 100.5 is refused.
        if (ampl[i] < 0.0 || ampl[i] > 100.0)
            value_error(QStringLiteral("entry %1: amplitude %2 is outside 0 to 100 %")
                            .arg(i)
                            .arg(notation::real(ampl[i])));
    }
    try {
        // The library applies its own rules to the size and span here; what it refuses reaches the
        // script as a ValueError too.
        vexa::CompensationTable table(ampl.size(), vexa::MHz(lower_mhz), vexa::MHz(upper_mhz), {});
        for (std::size_t i = 0; i < ampl.size(); ++i)
            table.SetEntry(i, vexa::CompensationPoint(vexa::Percent(ampl[i]), vexa::Degrees(phase[i])));
        return Table(std::move(table));
    } catch (const vexa::VexaError& e) {
        value_error(QString::fromUtf8(e.what()));
    }
}

Table read_lut(const py::object& path)
{
    try {
        // Qt's name is encoded to the bytes the file system uses, so names outside ASCII open the
        // right file.
        return Table(vexa::CompensationTable::Load(QFile::encodeName(path_arg(path)).toStdString()));
    } catch (const vexa::VexaError& e) {
        throw LutFileError(QString::fromUtf8(e.what()));
    }
}

// The window's exporter without a system: the table's own Save, the file the window and `aoc
// render` write, at `target` (a temporary one for a FIFO or device); failures name `file`.
void export_lut(const QString& target, const Table& table, const QString& file)
{
    try {
        // NoDevice stands in for a connected system, so a file can be written without hardware.
        export_lut_file(vexa::VexaSystem::NoDevice(), table.table(), target, kQuiet);
    } catch (const std::exception& e) {
        QString reason; // the library's, nested in the failure
        try {
            // Does nothing when the failure carries no nested cause; reason then stays empty and
            // the brackets are left out of the message.
            std::rethrow_if_nested(e);
        } catch (const std::exception& cause) {
            reason = QString::fromUtf8(cause.what());
        }
        // The three texts go in with one arg() call, so a percent sign in a file name is not taken
        // for a placeholder. The result reads "file: failure (cause)".
        throw LutFileError(QStringLiteral("%1: %2%3")
                               .arg(file, QString::fromUtf8(e.what()),
                                    reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
    }
}

void write_lut(const py::object& path, const Table& table)
{
    // Converted here because path_arg calls into Python, which is no longer possible once
    // write_output has released the GIL.
    const QString file = path_arg(path);
    // Both callbacks run without the GIL. They may throw LutFileError, a C++ exception, since it
    // turns into a Python one only after write_output has unwound and taken the GIL back.
    write_output(
        file, [&](const QString& target) { export_lut(target, table, file); },
        [](const QString& text) { throw LutFileError(text); });
}

struct Difference {
    double value = 0.0;
    std::size_t index = 0;
    double freq_mhz = 0.0;
};

struct Diff {
    bool differ = false;
    bool same_shape = true;
    std::size_t entries = 0;
    std::size_t differing = 0;
    // Empty unless the shapes match; with matching shapes it is set even when the largest
    // difference is zero.
    std::optional<Difference> amplitude;
    std::optional<Difference> phase;
};

Diff diff(const py::object& a, const py::object& b, double amp_tol, double phase_tol)
{
    // Written as a negated comparison so that a NaN tolerance is refused along with the negative
    // ones.
    if (!(amp_tol >= 0.0) || !(phase_tol >= 0.0))
        value_error(QStringLiteral("tolerances cannot be negative"));
    const vexa::CompensationTable ta = table_of(a);
    const vexa::CompensationTable tb = table_of(b);
    const lut::TableDiff d = lut::compare_tables(ta, tb, amp_tol, phase_tol);
    Diff out;
    out.differ = d.differ();
    out.same_shape = d.same_shape;
    if (d.same_shape) {
        // The index is looked up in the first table only; with the shapes equal, the second has
        // the same frequency there.
        const auto at = [&ta](const lut::LargestDifference& l) {
            return Difference{l.value, l.index, ta.FrequencyAt(l.index).value};
        };
        out.entries = ta.Size();
        out.differing = d.differing;
        out.amplitude = at(d.amplitude);
        out.phase = at(d.phase);
    }
    return out;
}

} // namespace

Table::Table(vexa::CompensationTable table)
    : table_(std::move(table))
{
}

// Row 0 holds the frequencies, 1 the amplitudes and 2 the phases; feature is not checked, so
// callers pass one of these three. The arrays are built once and kept in rows_, so repeated reads
// of a property return the same object.
py::array Table::row(int feature) const
{
    if (!rows_) {
        const std::size_t n = table_.Size();
        py::array_t<double> entries(std::vector<py::ssize_t>{3, py::ssize_t(n)});
        double* freq = entries.mutable_data(0);
        double* ampl = entries.mutable_data(1);
        double* phase = entries.mutable_data(2);
        // The entries are one std::vector in the table (vexalib.h): read in one pass, not one
        // checked call per value.
        const vexa::CompensationPoint* points = &table_[0];
        for (std::size_t i = 0; i < n; ++i) {
            ampl[i] = points[i].Amplitude().value;
            phase[i] = points[i].Phase().value;
        }
        frequencies(table_, freq);
        // Set before the views below are taken, so that they inherit it.
        set_read_only(entries);
        // numpy's own indexing: each row a read-only view of the one copy.
        const auto row_view = [&entries](py::ssize_t k) {
            // Returns a new reference, which reinterpret_steal takes over without counting it
            // again. The view keeps the whole array alive, even after the Table is gone.
            PyObject* view = PySequence_GetItem(entries.ptr(), k);
            if (!view)
                throw py::error_already_set();
            return py::reinterpret_steal<py::object>(view);
        };
        rows_ = py::make_tuple(row_view(0), row_view(1), row_view(2));
    }
    // The tuple keeps its own reference, so the item is borrowed and counted once more for the
    // caller.
    return py::reinterpret_borrow<py::array>(PyTuple_GET_ITEM(rows_.ptr(), feature));
}

QString path_arg(const py::handle& path)
{
    // os.fspath accepts str, bytes and path objects and raises TypeError for anything else; the
    // result is therefore str or bytes.
    const py::object name = py::module_::import("os").attr("fspath")(path);
    if (py::isinstance<py::bytes>(name))
        return QFile::decodeName(QByteArray::fromStdString(name.cast<std::string>()));
    return name.cast<QString>();
}

namespace {

// `aoc` takes "-" for a standard stream; a script naming "-" means a file.
QString as_file_name(const QString& path)
{
    return path == QLatin1String("-") ? QStringLiteral("./-") : path;
}

} // namespace

// Writes through write_file, which gets the path to write to, and reports every other failure
// through refuse. refuse must throw: the code after it uses an output that would not exist.
void write_output(const QString& path, const std::function<void(const QString& path)>& write_file,
                  const std::function<void(const QString& text)>& refuse)
{
    const py::gil_scoped_release without_gil; // a FIFO's reader may be a thread of this process
    if (QFileInfo(path).isDir()) {
        write_file(path); // whose failure names the folder as a writer does
        return;
    }
    std::optional<aoc::OutputFile> output;
    try {
        output.emplace(as_file_name(path));
    } catch (const std::runtime_error& e) {
        refuse(QString::fromUtf8(e.what()));
    }
    bool writer_failed = false;
    try {
        output->write([&](const QString& file) {
            // Stays true only if write_file throws, so the handler below can tell its failure from
            // one in the steps around it, which goes to refuse.
            writer_failed = true;
            write_file(file);
            writer_failed = false;
        });
    } catch (const std::runtime_error& e) {
        if (writer_failed)
            throw; // the writer's own failure, as it names it
        refuse(QString::fromUtf8(e.what()));
    }
}

// Counterpart of write_output for reading, with the same rule that refuse must throw.
void read_input(const QString& path, bool session, const std::function<void(const QString& file)>& read,
                const std::function<void(const QString& text)>& refuse)
{
    const py::gil_scoped_release without_gil; // a FIFO's writer may be a thread of this process
    std::optional<aoc::InputFile> input;
    try {
        input.emplace(as_file_name(path), session ? aoc::InputKind::Session : aoc::InputKind::Lut);
    } catch (const std::runtime_error& e) {
        refuse(QString::fromUtf8(e.what()));
    }
    // input lives until read returns, so the path it gives must not be kept for later use.
    read(input->path());
}

// Copies values into a new array, so the caller's buffer may go afterwards. With columns 0 it is
// one-dimensional; 12 values in 3 columns give a 4 by 3 array. count must be a multiple of
// columns, or the copy would not fit the shape.
py::array read_only_array(const double* values, std::size_t count, std::size_t columns)
{
    py::array_t<double> array(
        columns > 0 ? std::vector<py::ssize_t>{py::ssize_t(count / columns), py::ssize_t(columns)}
                    : std::vector<py::ssize_t>{py::ssize_t(count)});
    if (count > 0)
        std::memcpy(array.mutable_data(), values, count * sizeof(double));
    set_read_only(array);
    return array;
}

std::vector<double> doubles_arg(const py::handle& values, const char* name)
{
    // Converts integers and lists too, and makes the data contiguous, which the pointer range
    // below relies on. On failure ensure clears the Python error and returns an empty handle, so
    // the message here replaces numpy's. A bare number has no dimensions and yields one value.
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!array || array.ndim() > 1)
        throw py::type_error(std::string(name) + " must be a one-dimensional sequence of numbers");
    return std::vector<double>(array.data(), array.data() + array.size());
}

std::optional<py::function> callback_arg(const py::object& value, const char* name)
{
    if (value.is_none())
        return std::nullopt;
    if (!PyCallable_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be callable or None");
    return py::reinterpret_borrow<py::function>(value);
}

// Accepts a Table, a Session or a path, tried in that order, and returns a table of its own. An
// empty log means silence.
vexa::CompensationTable table_of(const py::handle& what, const std::function<void(const QString&)>& log)
{
    const LogSink sink = log ? LogSink(log) : kQuiet;
    if (py::isinstance<Table>(what))
        return what.cast<const Table&>().table();
    if (py::isinstance<Session>(what))
        return session::render_session_table(what.cast<const Session&>().data, sink);
    try {
        return aoc::read_table_input(path_arg(what), sink);
    } catch (const vexa::VexaError& e) {
        throw LutFileError(QString::fromUtf8(e.what()));
    }
}

void bind_tables(py::module_& m)
{
    py::class_<Table>(m, "Table",
                      R"(A compensation table: entries evenly spaced from lower_mhz to upper_mhz, each an
amplitude and a phase. Its arrays are read-only views of one copy of the entries.)")
        .def(py::init(&make_table), py::arg("lower_mhz"), py::arg("upper_mhz"), py::arg("ampl_pct"),
             py::arg("phase_deg"),
             "A table of len(ampl_pct) entries from lower_mhz to upper_mhz; ValueError for arrays of "
             "different lengths, no entries or more than a LUT file holds (2**20), values that are not "
             "finite, an amplitude outside 0 to 100 % or lower_mhz above upper_mhz.")
        .def_property_readonly(
            "freq_mhz", [](const Table& t) { return t.row(0); },
            "Each entry's frequency, MHz (lower + (upper - lower) * i / (n - 1)).")
        .def_property_readonly(
            "ampl_pct", [](const Table& t) { return t.row(1); }, "Each entry's amplitude, %.")
        .def_property_readonly(
            "phase_deg", [](const Table& t) { return t.row(2); }, "Each entry's phase, degrees.")
        .def_property_readonly(
            "lower_mhz", [](const Table& t) { return t.table().LowerFrequency().value; },
            "The first entry's frequency, MHz.")
        .def_property_readonly(
            "upper_mhz", [](const Table& t) { return t.table().UpperFrequency().value; },
            "The last entry's frequency, MHz.")
        .def("__len__", [](const Table& t) { return t.table().Size(); })
        .def(
            "__eq__",
            [](const Table& a, const py::object& b) {
                // Another type is simply unequal: a Session or path is not converted here as diff
                // does.
                return py::isinstance<Table>(b) && same_table(a.table(), b.cast<const Table&>().table());
            },
            py::arg("other"), "Same size and span and every entry equal, bit for bit.")
        .def("__repr__",
             [](const Table& t) {
                 return QStringLiteral("<aoc.Table: %1 entries, %2 .. %3 MHz>")
                     .arg(t.table().Size())
                     .arg(t.table().LowerFrequency().value)
                     .arg(t.table().UpperFrequency().value);
             })
        .attr("__hash__") = py::none();

    m.def(
        "render", [](const Session& s) { return Table(session::render_session_table(s.data, kQuiet)); },
        py::arg("session"),
        R"(The table the window saves and stores for the session: 1024 entries from its lowest to its
highest point, interpolated under its two styles, bit for bit the file `aoc render` writes.
Raises aoc.Error for a session without points.)");
    m.def("read_lut", &read_lut, py::arg("path"), "Reads a LUT file; LutFileError when it cannot be read.");
    m.def(
        "write_lut", &write_lut, py::arg("path"), py::arg("table"),
        "Writes a LUT file as the window saves one (atomically); LutFileError saying why when it cannot. A "
        "FIFO or a character device (os.devnull) is written in place, never renamed over; any other special "
        "file is refused.");

    // Diff holds these as std::optional, which the pybind11/stl.h casters turn into None when
    // empty.
    py::class_<Difference>(m, "Difference", "The largest difference of one feature and where it lies.")
        .def_readonly("value", &Difference::value, "The difference (% or degrees).")
        .def_readonly("index", &Difference::index, "The first entry where it lies.")
        .def_readonly("freq_mhz", &Difference::freq_mhz, "That entry's frequency, MHz.")
        .def("__repr__", [](const Difference& d) {
            return QStringLiteral("<aoc.Difference: %1 at entry %2 (%3 MHz)>")
                .arg(d.value)
                .arg(d.index)
                .arg(d.freq_mhz);
        });
    py::class_<Diff>(m, "Diff", "Where two tables differ; true when they do.")
        .def_readonly("differ", &Diff::differ, "The shapes differ, or some entry beyond the tolerances.")
        .def_readonly("same_shape", &Diff::same_shape, "Same size and span: entries compared one by one.")
        .def_readonly("entries", &Diff::entries, "Entries compared (0 when the shapes differ).")
        .def_readonly("differing", &Diff::differing, "Entries differing beyond the tolerances.")
        .def_readonly("amplitude", &Diff::amplitude,
                      "The largest amplitude difference (None when the shapes differ).")
        .def_readonly("phase", &Diff::phase,
                      "The largest phase difference, whole turns apart counting as equal (None when the "
                      "shapes differ).")
        .def("__bool__", [](const Diff& d) { return d.differ; })
        .def("__repr__", [](const Diff& d) {
            return d.same_shape
                       ? QStringLiteral("<aoc.Diff: %1 of %2 entries differ>").arg(d.differing).arg(d.entries)
                       : QStringLiteral("<aoc.Diff: tables differ in shape>");
        });
    // The tolerances must be named: diff(a, b, 0.5) is a TypeError, as it would not say which one
    // is meant.
    m.def("diff", &diff, py::arg("a"), py::arg("b"), py::kw_only(), py::arg("amp_tol") = 0.0,
          py::arg("phase_tol") = 0.0,
          R"(Compares two tables entry by entry as `aoc diff` does. Each may be a Table, a Session
(rendered) or the path of a LUT or session file. An entry differs when its amplitude differs by more
than amp_tol (%) or its phase by more than phase_tol (degrees; whole turns apart are equal).)");
}

} // namespace pyaoc
