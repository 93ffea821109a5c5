// aoc.Session and aoc.generate: the session as the window and `aoc` keep it, its file, its value
// rules and the Setup tab's starting points.
#include "binding.h"
#include "errors.h"

#include "lut/interp_styles.h"
#include "lut/starting_generation.h"
#include "session/session_file.h"

#include <QStringList>

#include <functional>

namespace pyaoc {

namespace {

// points_array reads the vector of points as one run of doubles, which holds only without padding.
// The assertion covers the size; the order frequency, amplitude, phase must be kept as well, or
// the columns would change their meaning.
static_assert(sizeof(LUTPoint) == 3 * sizeof(double), "a point is the row of an (N, 3) array");

// The generator wants a sink for its log lines, and generate has no log argument to pass them to.
const LogSink kQuiet = [](const QString&) {};

// The file keeps no negative zero (it writes Qt's JSON text, where -0 reads back as 0), and so
// neither does a session here: what is saved reads back bit for bit.
void drop_negative_zeros(session::SessionData& d)
{
    // Relies on IEEE addition. A fast-math build may treat x + 0.0 as x and would let the negative
    // zeros through.
    const auto plain = [](double& x) { x += 0.0; }; // -0.0 + 0.0 is 0.0; any other value stays
    for (LUTPoint& p : d.points) {
        plain(p.f_mhz);
        plain(p.ampl_pct);
        plain(p.phase_deg);
    }
    session::Settings& s = d.settings;
    // A new setting of type double belongs in this list. Left out, its -0.0 would stay in memory
    // but come back from the file as 0, and the bit-for-bit comparison of sessions would call the
    // two different.
    for (double* x : {&s.starting.f_min_mhz, &s.starting.f_max_mhz, &s.starting.start_ampl_pct,
                      &s.ao.wavelength_nm, &s.rf.dds_pct, &s.rf.ch1_pct, &s.rf.ch2_pct, &s.store_timeout_s})
        plain(*x);
}

// Changes a copy of the data, which replaces the session's only when the file's checks pass; a
// refusal is a ValueError naming the field ("points[3].ampl_pct: nan is not a finite number").
void change(Session& s, const std::function<void(session::SessionData&)>& edit)
{
    // The edit works on this copy, so an exception from the edit or from the check leaves the
    // session untouched. Setters that go through here get both the zero clean-up and the check, in
    // that order.
    session::SessionData data = s.data;
    edit(data);
    drop_negative_zeros(data);
    try {
        session::check_session(data);
    } catch (const session::SessionFileError& e) {
        // The file check's own text is kept and only the exception type changes, since the bad
        // value came from an assignment and not from a file.
        value_error(QString::fromUtf8(e.what()));
    }
    s.data = std::move(data);
}

// Looks a style up by name and returns the number the session stores. The style setters assign it
// without going through change, as an unknown name has already raised here.
int style_value(const QString& name)
{
    if (const std::optional<int> style = lut::style_for_name(name))
        return *style;
    QStringList names;
    for (const QString& item_name : lut::style_names())
        names << QLatin1Char('\'') + item_name + QLatin1Char('\'');
    // Both texts go in with one arg call, so a name such as "%2" typed by the user is shown as it
    // is and not filled in with the list. value_error does not return, hence no return statement
    // after it.
    value_error(
        QStringLiteral("unknown style '%1' (styles: %2)").arg(name, names.join(QStringLiteral(", "))));
}

QStringList known_models()
{
    QStringList known;
    for (const std::string& name : vexa::AODeviceList::GetList())
        known << QString::fromStdString(name);
    return known;
}

// Tests the model against the device catalogue. change does not call this, so code that sets
// ao.model has to do so itself, as generate and the ao_model setter do.
void check_model(const session::SessionData& data)
{
    try {
        session::check_ao_model(data, known_models());
    } catch (const session::SessionFileError& e) {
        value_error(QString::fromUtf8(e.what()));
    }
}

py::array points_array(const session::SessionData& data)
{
    // Passes the address of the first double, the number of doubles and the row width: 5 points
    // are 15 values in rows of 3. An empty vector has no front(), so it goes out as a null pointer
    // with size 0.
    return read_only_array(data.points.empty() ? nullptr : &data.points.front().f_mhz, data.points.size() * 3,
                           3);
}

LUTPoints points_from(const py::handle& value)
{
    // Accepts what numpy can convert, such as nested lists or integers. c_style asks for
    // contiguous rows, which the pointer walk below needs and which a transposed or sliced array
    // may not have. ensure gives an empty handle on failure instead of raising, hence the test
    // that follows.
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!array)
        throw py::type_error("points must be an (N, 3) array of frequency, amplitude and phase");
    // Comes before the shape test because an empty list converts to shape (0,), which that test
    // would refuse. Assigning [] therefore clears the points.
    if (array.size() == 0)
        return {};
    if (array.ndim() != 2 || array.shape(1) != 3)
        value_error(QStringLiteral("points must be an (N, 3) array of frequency, amplitude and phase, not of "
                                   "shape %1")
                        .arg(QString::fromStdString(py::str(array.attr("shape")).cast<std::string>())));
    // Steps three doubles per row, so row 2 starts at the seventh value. Only the shape is settled
    // here; the values are judged when the caller passes the points through change.
    const double* v = array.data();
    LUTPoints points(std::size_t(array.shape(0)));
    for (LUTPoint& p : points) {
        p = {v[0], v[1], v[2]};
        v += 3;
    }
    return points;
}

// A plain attribute of the session, checked like the file checks it.
template <typename T>
void def_setting(py::class_<Session>& cls, const char* name, T session::Settings::*member, const char* doc)
{
    // The member pointer is captured by value, as the getter and setter outlive this call. The
    // setter goes through change, so a refused value leaves the old one in place.
    cls.def_property(
        name, [member](const Session& s) { return s.data.settings.*member; },
        [member](Session& s, T value) {
            change(s, [&](session::SessionData& d) { d.settings.*member = value; });
        },
        doc);
}

template <typename Part, typename T>
void def_part(py::class_<Session>& cls, const char* name, Part session::Settings::*part, T Part::*member,
              const char* doc)
{
    // The same as def_setting one level deeper: part picks the group within the settings and
    // member the field within it.
    cls.def_property(
        name, [part, member](const Session& s) { return s.data.settings.*part.*member; },
        [part, member](Session& s, T value) {
            change(s, [&](session::SessionData& d) { d.settings.*part.*member = value; });
        },
        doc);
}

QString session_repr(const Session& s)
{
    const session::SessionData& d = s.data;
    return QStringLiteral("<aoc.Session: %1 points, styles %2/%3, AO model %4 at %5 nm>")
        .arg(d.points.size())
        .arg(lut::style_name(d.styles.amplitude), lut::style_name(d.styles.phase), d.settings.ao.model)
        .arg(d.settings.ao.wavelength_nm);
}

Session generate(double fmin, double fmax, int points, double start_amp, const QString& model,
                 double wavelength_nm)
{
    Session s;
    // Stays valid across the change below, which moves new data into s.data without replacing the
    // object itself, so the generator reads the checked values through it.
    session::Settings& settings = s.data.settings;
    // The arguments are checked as settings first, so the generator is not run on a range or a
    // number of points that the session would refuse.
    change(s, [&](session::SessionData& d) {
        d.settings.starting = {fmin, fmax, points, start_amp};
        d.settings.ao = {model, wavelength_nm};
    });
    check_model(s.data);
    // The generator takes the wavelength in micrometres, so 633 nm goes in as 0.633.
    LUTPoints made = lut::generate_starting_points(
        {settings.starting.f_min_mhz, settings.starting.f_max_mhz, settings.starting.points,
         settings.starting.start_ampl_pct, settings.ao.model, settings.ao.wavelength_nm / 1000.0},
        kQuiet);
    // The made points pass the same check as assigned ones, and negative zeros are dropped from
    // them too.
    change(s, [&](session::SessionData& d) { d.points = std::move(made); });
    return s;
}

} // namespace

void bind_sessions(py::module_& m)
{
    py::list styles;
    for (const QString& name : lut::style_names())
        styles.append(name.toStdString());
    // A tuple, so Python code cannot alter the list of names that style_value accepts.
    m.attr("STYLES") = py::tuple(styles);

    // Kept in a variable because def_part and def_setting add their properties to it after the
    // chain of definitions.
    py::class_<Session> cls(m, "Session",
                            R"(A tuning session: control points, their interpolation styles and the
settings around them, as the window and the `aoc` program keep it.

Every value is one its file could hold: setting one out of its range raises ValueError naming
the field. Session() is an empty session with the window's defaults; Session.open() reads a
file and aoc.generate() makes starting points.)");
    cls.def(py::init<>(), "An empty session with the window's defaults.")
        .def_static(
            "open",
            [](const py::object& path) {
                // The data is read into a new session, so a failed read raises and no half-filled
                // session reaches Python.
                Session s;
                read_input(
                    path_arg(path), true, [&](const QString& file) { s.data = session::read_session(file); },
                    [](const QString& text) { throw session::SessionFileError(text.toStdString()); });
                return s;
            },
            py::arg("path"),
            "Reads an .aocsession file, every field checked; raises SessionFileError naming the field at "
            "fault.")
        .def(
            "save",
            [](const Session& s, const py::object& path) {
                // The Python path is converted before the GIL is let go, so the writer below works
                // on C++ values alone.
                const QString file = path_arg(path);
                const session::SessionData data = s.data; // the GIL is let go meanwhile
                write_output(
                    file, [&](const QString& target) { session::write_session(target, data); },
                    [](const QString& text) { throw session::SessionFileError(text.toStdString()); });
            },
            py::arg("path"),
            "Writes the session atomically (the window's writer): on failure the old file stays and "
            "SessionFileError says why. A FIFO or a character device (os.devnull) is written in place, never "
            "renamed over; any other special file is refused.")
        .def_property(
            "points", [](const Session& s) { return points_array(s.data); },
            [](Session& s, const py::object& value) {
                // Replaces the points as a whole. The array from the getter is read-only, so
                // changing one value means copying the array, editing the copy and assigning it
                // back.
                LUTPoints points = points_from(value);
                change(s, [&](session::SessionData& d) { d.points = std::move(points); });
            },
            "The control points as a read-only (N, 3) float64 array of frequency (MHz), amplitude (%) and "
            "phase (degrees), in the session's order. Assign a new array to change them: NaN, an amplitude "
            "outside 0 to 100 %, a negative frequency or more than 4096 points raise ValueError naming the "
            "row and column. A negative zero is kept as 0, as the file keeps it.")
        .def_property(
            "amp_style", [](const Session& s) { return lut::style_name(s.data.styles.amplitude); },
            [](Session& s, const QString& name) { s.data.styles.amplitude = style_value(name); },
            "The amplitude interpolation style, one of aoc.STYLES.")
        .def_property(
            "phase_style", [](const Session& s) { return lut::style_name(s.data.styles.phase); },
            [](Session& s, const QString& name) { s.data.styles.phase = style_value(name); },
            "The phase interpolation style, one of aoc.STYLES.")
        .def_property(
            "ao_model", [](const Session& s) { return s.data.settings.ao.model; },
            [](Session& s, const QString& model) {
                // Follows the pattern of change, copy first and replace last, but with the
                // catalogue check, so an unknown model leaves the old one set.
                session::SessionData d = s.data;
                d.settings.ao.model = model;
                check_model(d);
                s.data = std::move(d);
            },
            "The AO device model whose beam-steer phase seeds the points (\"None\" or a model of the "
            "catalogue).");
    // Setting one of these starting values leaves the existing points alone; generate is what
    // turns such values into points.
    def_part(cls, "f_min_mhz", &session::Settings::starting, &session::StartingLut::f_min_mhz,
             "The Setup tab's lowest frequency, MHz.");
    def_part(cls, "f_max_mhz", &session::Settings::starting, &session::StartingLut::f_max_mhz,
             "The Setup tab's highest frequency, MHz.");
    def_part(cls, "lut_points", &session::Settings::starting, &session::StartingLut::points,
             "The Setup tab's number of points (8 to 4096).");
    def_part(cls, "start_ampl_pct", &session::Settings::starting, &session::StartingLut::start_ampl_pct,
             "The Setup tab's start amplitude of the inner points, %.");
    def_part(cls, "wavelength_nm", &session::Settings::ao, &session::AoSetup::wavelength_nm,
             "The optical wavelength, nm: the model's phase and the meter's correction.");
    def_part(cls, "dds_pct", &session::Settings::rf, &session::RfDrive::dds_pct,
             "The DDS power level the session was tuned with, %.");
    def_part(cls, "ch1_pct", &session::Settings::rf, &session::RfDrive::ch1_pct,
             "Channel 1's wiper level, %.");
    def_part(cls, "ch2_pct", &session::Settings::rf, &session::RfDrive::ch2_pct,
             "Channel 2's wiper level, %.");
    def_part(cls, "sync_wipers", &session::Settings::rf, &session::RfDrive::sync_wipers,
             "Whether the two channel wipers move together in the window.");
    def_setting(cls, "store_timeout_s", &session::Settings::store_timeout_s,
                "Each of a store's download and verify waits may take this long, s (5 to 600).");
    def_setting(cls, "note", &session::Settings::note, "The operator's note.");
    // The three forms of copying do the same: the session's data is copied by value, so changing
    // one session leaves the other alone, even after copy.copy.
    cls.def(
           "copy", [](const Session& s) { return Session{s.data}; }, "An independent copy.")
        .def("__copy__", [](const Session& s) { return Session{s.data}; })
        .def(
            "__deepcopy__", [](const Session& s, const py::object&) { return Session{s.data}; },
            py::arg("memo"))
        .def(
            "__eq__",
            [](const Session& a, const py::object& b) {
                // The type is tested before the cast, which would throw for another type, so
                // comparing a session with None or a string gives False.
                return py::isinstance<Session>(b)
                       && session::same_session(a.data, b.cast<const Session&>().data);
            },
            py::arg("other"), "Every field equal, numbers bit for bit.")
        .def("__repr__", &session_repr);
    // Sessions compare by value and can be changed, so a hash could go stale while a session is a
    // dictionary key. With None here Python refuses to hash them.
    cls.attr("__hash__") = py::none();

    // Default-made settings supply the keyword defaults of generate, so they match those of a new
    // Session().
    const session::StartingLut starting;
    const session::AoSetup ao;
    m.def("generate", &generate, py::arg("fmin") = starting.f_min_mhz, py::arg("fmax") = starting.f_max_mhz,
          py::kw_only(), py::arg("points") = starting.points, py::arg("start_amp") = starting.start_ampl_pct,
          py::arg("model") = ao.model, py::arg("wavelength_nm") = ao.wavelength_nm,
          R"(A session of starting points, as the Setup tab's Generate makes them: `points` evenly spaced
from fmin to fmax MHz, 0 % at both ends and `start_amp` % between, phases seeded from the AO
model's beam-steer function at the wavelength (0 without a model). The defaults are the window's.
Raises ValueError for a value outside the Setup tab's ranges or an unknown model.)");
}

} // namespace pyaoc
