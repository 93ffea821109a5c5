// aoc.flatten, aoc.flatten_sweep and aoc.check: the Tuning tab's measure and flatten and its
// flatness check from Python, on the engine the window, `aoc flatten` and `aoc check` run.
#include "binding.h"
#include "errors.h"
#include "long_call.h"
#include "system.h"

#include <pybind11/stl.h>

#include "calibration/calibration.h"
#include "calibration/flatness_check.h"
#include "calibration/sweep_csv.h"
#include "cli/flatten_run.h"
#include "common/format.h"

#include <QStringList>

#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

namespace pyaoc {

namespace {

// Holds one cal::Sweep, a vector of readings, in a type of its own: pybind11/stl.h would turn a
// bare vector into a Python list, while this struct is bound below as a class with columns, load
// and save.
struct Sweep {
    cal::Sweep readings;
};

// The engine's result plus whether it came out of the refinement pass. flatten copies the flag
// from its run; flatten_sweep sets it to false, as it plays nothing that could be refined.
struct FlattenResult {
    cal::CalibrationResult result;
    bool refined = false;
};

// A column of the readings (or of the points) as an array.
template <typename Row, typename Field> py::array column(const std::vector<Row>& rows, Field field)
{
    // The readings are structs, so one field of them is gathered into contiguous doubles first.
    // This buffer ends with the function, so the array handed out must not point into it. Without
    // rows the size is 0 and data() may be null.
    std::vector<double> values;
    values.reserve(rows.size());
    for (const Row& row : rows)
        values.push_back(field(row));
    return read_only_array(values.data(), values.size());
}

// A float array has no None, so NaN marks a missing value in the per-point columns. NaN is unequal
// to itself, so a reader has to test for it with isnan and not with ==.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// For array columns. A single std::optional returned by a property needs no such step, since
// pybind11 hands an empty one to Python as None.
double or_nan(const std::optional<double>& value)
{
    return value.value_or(kNone);
}

// Builds a sweep from Python columns in three steps: convert each column, compare the lengths,
// then check reading by reading. The first bad reading raises, so no partly filled sweep gets out.
// Empty columns of equal length pass and give a sweep of no readings.
Sweep make_sweep(const py::object& f_mhz, const py::object& ampl_pct, const py::object& power_w,
                 const py::object& t_s)
{
    const std::vector<double> f = doubles_arg(f_mhz, "f_mhz");
    const std::vector<double> a = doubles_arg(ampl_pct, "ampl_pct");
    const std::vector<double> p = doubles_arg(power_w, "power_w");
    // Without times, as many zeros are made as there are frequencies, so the length check below
    // holds for the default too.
    const std::vector<double> t =
        t_s.is_none() ? std::vector<double>(f.size(), 0.0) : doubles_arg(t_s, "t_s");
    // The loop below indexes the four columns with one i that runs to f.size(). With 3 frequencies
    // and 2 powers, p[2] would be read past the end, so unequal lengths are refused here.
    if (a.size() != f.size() || p.size() != f.size() || t.size() != f.size())
        value_error(QStringLiteral("a sweep needs as many amplitudes, powers and times as frequencies"));
    Sweep s;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The refusal counts readings from 1: bad values at index 0 are reported as "reading 1".
        // The messages of apply count points from 0 instead.
        const cal::Reading r{f[i], a[i], p[i], t[i]};
        // What a sweep file could not hold, so that save never writes what load refuses.
        if (const std::optional<QString> why = cal::reading_problem(r))
            value_error(QStringLiteral("reading %1: %2").arg(i + 1).arg(*why));
        s.readings.push_back(r);
    }
    return s;
}

// Lets flatten_sweep take either kind of argument. A Sweep is recognised by its type and copied
// out; whatever else comes in is treated as a path, so path_arg decides whether it can be one.
Sweep sweep_of(const py::handle& sweep)
{
    if (py::isinstance<Sweep>(sweep))
        return sweep.cast<const Sweep&>();
    return Sweep{cal::load_sweep_csv(path_arg(sweep))};
}

// The run's settings from the keyword arguments, refused with a ValueError naming the argument.
cal::CalibrationSettings settings_from(const QString& meter, double step_pct, double ceiling_pct,
                                       double settle_ms, double target_pct, double tolerance_pct)
{
    // Starts from the engine's defaults, so a field without an argument here, such as
    // wavelength_nm, keeps its default. The settle time is rounded to whole milliseconds, 12.6
    // becoming 13, and the bound of 1e9 keeps lround within a 32-bit long.
    cal::CalibrationSettings s;
    s.meter_address = meter;
    s.step_pct = step_pct;
    s.ceiling_pct = ceiling_pct;
    // A settle time that is no number of milliseconds comes out negative, and so refused.
    s.settle = std::chrono::milliseconds(
        std::isfinite(settle_ms) && std::abs(settle_ms) < 1e9 ? std::lround(settle_ms) : -1);
    // Python gives percentages and the engine takes fractions: a target_pct of 80 becomes 0.8 and
    // a tolerance_pct of 2 becomes 0.02.
    s.target_fraction = target_pct / 100.0;
    s.tolerance = tolerance_pct / 100.0;
    // Judges the settings after conversion, so the ranges live in the engine and not here. Both
    // callers come here before run_watched, so a refused value starts no thread and reaches no
    // device.
    if (const std::optional<QString> problem = cal::settings_problem(s))
        value_error(*problem);
    return s;
}

// The engine's reports, from its thread, handed to the Python callbacks by the calling thread.
class CalibrationWatch : public Watched, public cal::CalibrationObserver {
public:
    // The callbacks are Python objects and may be touched, called or destroyed only with the GIL
    // held. That is why the engine's methods below leave them alone: deliver calls them, and
    // run_watched destroys the watch on the calling thread.
    CalibrationWatch(std::optional<py::function> progress, std::optional<py::function> log)
        : progress_callback_(std::move(progress))
        , log_callback_(std::move(log))
    {
    }

    // The token shares its state with stop_, so a copy held by the engine's thread sees a later
    // cancel().
    std::stop_token stop_token() const { return stop_.get_token(); }

    // ------------------------------------------------------------ the engine's thread
    void log(const QString& line) override
    {
        // Lines are queued and not overwritten, so a slow callback delays them but loses none. The
        // engine's thread runs without the GIL and must not call Python from here.
        std::lock_guard lock(mutex_);
        lines_ << line;
        news_.notify_all();
    }

    // Replaces a value not yet delivered: when 0.41 and then 0.42 arrive between two looks, Python
    // gets 0.42 alone.
    void progress(double fraction, std::optional<double> seconds_left) override
    {
        std::lock_guard lock(mutex_);
        progress_ = {fraction, seconds_left}; // only the latest matters to the next look
        news_.notify_all();
    }

    // Must come after the engine's last log or progress, so that whoever sees ended_ knows the
    // news is complete, and it must come after a failure too, or the watching thread would wait
    // on. Setting the flag under the lock keeps the wake-up from slipping between a waiter's test
    // and its sleep.
    void finish()
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        news_.notify_all();
    }

    // ------------------------------------------------------------ the calling thread
    bool wait(double seconds) override
    {
        // The predicate is tested before sleeping, so news that came in earlier returns at once,
        // and a spurious wake-up goes back to sleep. False means either news or a timeout; deliver
        // finds out which.
        std::unique_lock lock(mutex_);
        news_.wait_for(lock, std::chrono::duration<double>(seconds),
                       [this] { return ended_ || !lines_.isEmpty() || progress_; });
        // Lines may still be queued when this is true, so one more deliver has to follow to pass
        // on the last of them.
        return ended_;
    }

    void deliver() override
    {
        // Takes the news out under the lock and calls Python after letting it go, so a slow
        // callback does not hold up the engine in log or progress. The swap happens even without
        // callbacks: news left behind would keep the predicate of wait true and turn the watch
        // into a busy loop.
        QStringList lines;
        std::optional<std::pair<double, std::optional<double>>> progress;
        {
            std::lock_guard lock(mutex_);
            lines.swap(lines_);
            progress.swap(progress_);
        }
        // Lines go out in the order they came, ahead of the progress. When a callback raises, the
        // rest of this batch is dropped with the local list.
        if (log_callback_)
            for (const QString& line : std::as_const(lines))
                (*log_callback_)(line);
        if (progress_callback_ && progress)
            (*progress_callback_)(progress->first, progress->second);
    }

    // May be called from several threads and more than once: request_stop is thread-safe and a
    // repeated request changes nothing. It only asks; the pass ends when it looks at its token.
    void cancel() override { stop_.request_stop(); }

private:
    std::optional<py::function> progress_callback_;
    std::optional<py::function> log_callback_;
    // Stands outside the mutex because a stop_source does its own synchronising.
    std::stop_source stop_;

    std::mutex mutex_; // guards what follows
    std::condition_variable news_;
    QStringList lines_;
    std::optional<std::pair<double, std::optional<double>>> progress_;
    // Goes from false to true once and is not reset, so a watch serves a single run.
    bool ended_ = false;
};

// Runs `pass` on the system's handle on a thread of its own while the calling thread hands its
// lines and progress to the callbacks; System.cancel(), a callback's exception and Ctrl+C stop it,
// and it is waited for. Raises what the pass raised (a cancelled or failed pass has cleared the
// tone already), or what stopped it.
void run_watched(
    System& system, const char* what, const py::object& progress, const py::object& log,
    const std::function<void(const vexa::VexaSystem&, cal::CalibrationObserver&, std::stop_token)>& pass)
{
    // Declared ahead of the thread, because the engine works with references to the watch, the
    // call and the failure slot, and locals are destroyed in reverse order. A progress or log
    // argument that is refused raises here, before the long call is opened.
    CalibrationWatch watched(callback_arg(progress, "progress"), callback_arg(log, "log"));
    System::LongCall call(system, what);
    // Written by the engine's thread and read after the join, which makes the write visible, so it
    // needs no lock. It sits outside the block below so that it outlives the thread.
    std::exception_ptr failure;
    std::optional<py::error_already_set> stop;
    {
        // The end of this block does the clean-up in reverse order: the canceller goes, then
        // StopOnExit asks for the stop, then the jthread joins. The stop that jthread itself
        // requests on destruction would not reach the pass, which listens to the watch's token.
        // Code on this thread must not wait for the GIL, since the calling thread may hold it
        // during the join.
        std::jthread engine([&] {
            try {
                pass(call.handle(), watched, watched.stop_token());
            } catch (...) {
                // An exception that left the thread's function would end the process through
                // std::terminate, so it is kept here and raised again on the calling thread.
                failure = std::current_exception();
            }
            // Placed after the catch so that a failed pass is reported as ended just as a finished
            // one is.
            watched.finish();
        });
        // However the watch ends, the engine is told to stop before it is waited for.
        struct StopOnExit {
            CalibrationWatch& watched;
            ~StopOnExit() { watched.cancel(); }
        } const stop_on_exit{watched};
        // Connects System.cancel() to this run while the watch lasts. Being declared last it is
        // destroyed first, so its reference to the watch stays valid throughout.
        const System::Canceller canceller(call, system, [&watched] {
            watched.cancel();
            return true;
        });
        // Returns the exception of a callback or of Ctrl+C instead of throwing it, which leaves
        // room to stop and join the engine first. A System.cancel() does not show up here; it
        // comes back as whatever the pass raises.
        stop = watch_to_end(watched);
    }
    // Goes before the failure: a callback's exception cancels the pass, which may then raise an
    // exception of its own, and the caller should see the cause and not its consequence.
    if (stop)
        throw std::move(*stop);
    if (failure)
        std::rethrow_exception(failure);
}

FlattenResult flatten(const Session& session, System& system, const QString& meter,
                      const py::object& progress, const py::object& log, double step_pct, double ceiling_pct,
                      double settle_ms, double target_pct, double tolerance_pct)
{
    // Settings are judged first, so a bad argument is reported before the session is copied or the
    // system is used.
    const cal::CalibrationSettings settings =
        settings_from(meter, step_pct, ceiling_pct, settle_ms, target_pct, tolerance_pct);
    // A copy, because the calling thread lets the GIL go during the run and other Python threads
    // may then change the session. The engine keeps measuring the points it began with, and apply
    // later compares them with the session's.
    const session::SessionData data = session.data;
    aoc::require_points(data);
    // Filled on the engine's thread and read after run_watched has joined it. When the pass fails,
    // run_watched throws and this half-made value is not returned.
    aoc::FlattenRun run;
    run_watched(
        system, "a calibration", progress, log,
        [&](const vexa::VexaSystem& handle, cal::CalibrationObserver& observer, std::stop_token stop) {
            run = aoc::flatten_session(handle, data, settings, observer, stop);
        });
    return {std::move(run.result), run.refined};
}

cal::FlatnessCheck check(const Session& session, System& system, const QString& meter,
                         const py::object& progress, const py::object& log, double settle_ms,
                         double tolerance_pct, const std::optional<double>& wavelength_nm)
{
    // A check has no step, ceiling or target argument, but settings_from takes the full set, so
    // the engine's own defaults go in. The default target is a fraction and is scaled to percent,
    // to be divided by 100 again there.
    const cal::CalibrationSettings defaults;
    cal::CalibrationSettings settings =
        settings_from(meter, defaults.step_pct, defaults.ceiling_pct, settle_ms,
                      defaults.target_fraction * 100.0, tolerance_pct);
    const session::SessionData data = session.data;
    // Only None falls back to the session's wavelength. A wavelength_nm of 0 stays 0 and goes to
    // the test below, which is a second one because settings_from ran before this field was set.
    settings.wavelength_nm = wavelength_nm.value_or(data.settings.ao.wavelength_nm);
    if (const std::optional<QString> problem = cal::settings_problem(settings))
        value_error(*problem);
    aoc::require_points(data, "check");
    cal::FlatnessCheck found;
    run_watched(
        system, "a flatness check", progress, log,
        [&](const vexa::VexaSystem& handle, cal::CalibrationObserver& observer, std::stop_token stop) {
            found = aoc::check_session(handle, data, settings, observer, stop);
        });
    return found;
}

// Observer of a sweep's fit: its console lines straight to the callback, on the calling thread.
class LogToCallback : public cal::CalibrationObserver {
public:
    // Does without the queue and lock of CalibrationWatch, so it fits only an engine call made
    // with the GIL held. An exception from the callback travels up through the fit to Python.
    // Progress reports stay with the base class, as flatten_sweep has no callback for them.
    explicit LogToCallback(std::optional<py::function> log)
        : log_(std::move(log))
    {
    }
    void log(const QString& line) override
    {
        if (log_)
            (*log_)(line);
    }

private:
    std::optional<py::function> log_;
};

FlattenResult flatten_sweep(const Session& session, const py::object& sweep, double target_pct,
                            const py::object& log)
{
    // Only the target is taken from the caller; the other settings keep their defaults. It is
    // checked before sweep_of, so a bad target_pct is reported without reading a file.
    cal::CalibrationSettings settings;
    settings.target_fraction = target_pct / 100.0;
    if (const std::optional<QString> problem = cal::settings_problem(settings))
        value_error(*problem);
    const Sweep readings = sweep_of(sweep);
    LogToCallback observer(callback_arg(log, "log"));
    // Runs directly on the calling thread, without a System, a long call or a way to cancel it
    // other than an exception from the log callback.
    return {cal::flatten_sweep(session.data.points, readings.readings, settings, observer), false};
}

// The result's amplitudes into the session it was measured on.
void apply(const FlattenResult& r, Session& session)
{
    // Number and frequencies of the points are compared before anything is written, so a refused
    // result leaves the session as it was. The reference points into session.data and is not used
    // after the assignment at the end.
    const LUTPoints& points = session.data.points;
    if (points.size() != r.result.points.size())
        value_error(QStringLiteral("the result is of %1 points, the session has %2")
                        .arg(r.result.points.size())
                        .arg(points.size()));
    // Points are matched by position and by the exact bits of their frequency: 80.0 against
    // 80.0000001 is refused, and so are the same points in another order. Amplitudes and phases
    // are not compared, so a session whose amplitudes were edited since the measurement still
    // takes the result.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (std::bit_cast<std::uint64_t>(points[i].f_mhz)
            != std::bit_cast<std::uint64_t>(r.result.points[i].f_mhz))
            value_error(QStringLiteral("the result is of other points: point %1 is at %2 MHz in the session, "
                                       "%3 MHz in the result")
                            .arg(i)
                            .arg(points[i].f_mhz)
                            .arg(r.result.points[i].f_mhz));
    session.data = aoc::with_flattened_amplitudes(session.data, r.result);
}

} // namespace

// Registers the classes ahead of the functions that return them, because pybind11 writes a
// function's signature when it is defined and shows the C++ name of a type it does not know yet.
// For the same reason it runs after bind_sessions, which registers Session.
void bind_calibration(py::module_& m)
{
    using cal::PointResult;
    using cal::Reading;

    // The properties have no setters, so a sweep keeps the readings it was made with. A column is
    // built anew on each access, so a loop does better to fetch it once beforehand.
    py::class_<Sweep>(m, "Sweep", "The raw readings of a calibration sweep, one per tone played.")
        .def(py::init(&make_sweep), py::arg("f_mhz"), py::arg("ampl_pct"), py::arg("power_w"),
             py::arg("t_s") = py::none(),
             "A sweep from its columns (times 0 when not given); ValueError for a reading a sweep file cannot "
             "hold.")
        .def_static(
            "load", [](const py::object& path) { return Sweep{cal::load_sweep_csv(path_arg(path))}; },
            py::arg("path"),
            "Reads a sweep CSV (frequency_mhz,amplitude_pct,power_w,time_s), as the panel exports it; "
            "aoc.Error naming the line at fault.")
        .def(
            "save",
            [](const Sweep& s, const py::object& path) {
                // The writer is handed a target and must write there, not to the path it was
                // called with. A failure's text becomes aoc.Error here, where a session's save
                // raises SessionFileError.
                write_output(
                    path_arg(path), [&](const QString& target) { cal::save_sweep_csv(s.readings, target); },
                    [](const QString& text) { throw Error(text); });
            },
            py::arg("path"),
            "Writes the sweep as CSV, every number reading back bit for bit; a FIFO or a character device in "
            "place; aoc.Error for a sweep of no readings.")
        .def_property_readonly(
            "f_mhz",
            [](const Sweep& s) { return column(s.readings, [](const Reading& r) { return r.f_mhz; }); },
            "Each reading's tone frequency, MHz.")
        .def_property_readonly(
            "ampl_pct",
            [](const Sweep& s) { return column(s.readings, [](const Reading& r) { return r.ampl_pct; }); },
            "Each reading's tone amplitude, %.")
        .def_property_readonly(
            "power_w",
            [](const Sweep& s) { return column(s.readings, [](const Reading& r) { return r.power_w; }); },
            "Each reading's power, W.")
        .def_property_readonly(
            "t_s", [](const Sweep& s) { return column(s.readings, [](const Reading& r) { return r.t_s; }); },
            "When each reading was taken, seconds since the sweep began.")
        .def("__len__", [](const Sweep& s) { return s.readings.size(); })
        .def("__repr__", [](const Sweep& s) {
            return QStringLiteral("<aoc.Sweep: %1 readings>").arg(s.readings.size());
        });

    // Turns a field accessor into a property getter that returns one value per point. The accessor
    // is captured by value because pybind11 keeps the getter long after this function has
    // returned.
    const auto points = [](auto field) {
        return [field](const FlattenResult& r) { return column(r.result.points, field); };
    };
    py::class_<FlattenResult>(m, "FlattenResult",
                              R"(What a measure and flatten found: the sweep, each point's fit
and new amplitude, and the flatness before and after. Arrays run over the points in the session's
order; NaN where a point has no value (unfit, not verified).)")
        .def_property_readonly(
            "sweep", [](const FlattenResult& r) { return Sweep{r.result.sweep}; },
            "Every reading of the curves (the verification's and the sensor check's apart).")
        .def_property_readonly("readings",
                               points([](const PointResult& p) { return static_cast<double>(p.readings); }),
                               "The meter readings each point took, its verification's included.")
        .def_property_readonly(
            "total_readings", [](const FlattenResult& r) { return r.result.readings; },
            "The meter readings of the run (and its refinement), the sensor check's included.")
        .def_property_readonly(
            "seconds", [](const FlattenResult& r) { return r.result.seconds; }, "The run's bench time, s.")
        .def_property_readonly("f_mhz", points([](const PointResult& p) { return p.f_mhz; }),
                               "Each point's frequency, MHz.")
        .def_property_readonly("ampl_before_pct",
                               points([](const PointResult& p) { return p.ampl_before_pct; }),
                               "Each point's amplitude before, %.")
        .def_property_readonly("ampl_after_pct",
                               points([](const PointResult& p) { return p.ampl_after_pct; }),
                               "Each point's new amplitude, % (unfit points keep theirs).")
        .def_property_readonly("peak_w",
                               points([](const PointResult& p) { return p.fit ? p.fit->g_w : kNone; }),
                               "The fitted saturation curve's peak power g, W.")
        .def_property_readonly("a0_pct",
                               points([](const PointResult& p) { return p.fit ? p.fit->a0_pct : kNone; }),
                               "The amplitude of the fitted curve's peak A0, %.")
        .def_property_readonly("residual",
                               points([](const PointResult& p) { return p.fit ? p.fit->residual : kNone; }),
                               "The fit's RMS residual relative to the highest reading.")
        .def_property_readonly("power_before_w",
                               points([](const PointResult& p) { return or_nan(p.power_before_w); }),
                               "Each point's power at its old amplitude, W.")
        .def_property_readonly("power_after_w",
                               points([](const PointResult& p) { return or_nan(p.power_after_w); }),
                               "Each point's verified power at its new amplitude, W.")
        .def_property_readonly(
            "unfit_reasons",
            [](const FlattenResult& r) {
                // Text does not fit a float array, so this is a list of str. Fitted points get an
                // entry too, which keeps index i on the same point as f_mhz[i].
                std::vector<QString> reasons;
                for (const PointResult& p : r.result.points)
                    reasons.push_back(p.unfit_reason);
                return reasons;
            },
            "Why each point could not be fitted (\"no light\", ...); empty for fitted points.")
        .def_property_readonly(
            "target_w", [](const FlattenResult& r) { return r.result.target_w; }, "The target power, W.")
        .def_property_readonly(
            "flatness_before", [](const FlattenResult& r) { return r.result.flatness_before; },
            "(max - min) / mean of the fitted points' powers before.")
        .def_property_readonly(
            "flatness_after", [](const FlattenResult& r) { return r.result.flatness_after; },
            "The same, verified at the new amplitudes (None without verification).")
        .def_property_readonly(
            "worst_deviation", [](const FlattenResult& r) { return r.result.worst_deviation; },
            "The largest |P - T| / T verified (None without verification).")
        .def_property_readonly(
            "verified", [](const FlattenResult& r) { return r.result.verified; },
            "The new amplitudes were played and read.")
        .def_property_readonly(
            "within_tolerance", [](const FlattenResult& r) { return r.result.within_tolerance; },
            "Every verified point within the tolerance of the target.")
        .def_property_readonly(
            "refined", [](const FlattenResult& r) { return r.refined; }, "The result of the refinement pass.")
        .def("apply", &apply, py::arg("session"),
             "Sets the session's amplitudes to the new ones under its value rules, as the window applies a "
             "result. ValueError when the session's points are not the ones measured.")
        .def("__repr__", [](const FlattenResult& r) {
            // The three texts go in with one arg call, which replaces their markers together. With
            // separate calls, a percent sign followed by a digit in one text could be taken for
            // the next marker.
            return QStringLiteral("<aoc.FlattenResult: %1 points, flatness %2 before, %3 after%4>")
                .arg(r.result.points.size())
                .arg(notation::fraction_percent(r.result.flatness_before),
                     notation::fraction_percent(r.result.flatness_after),
                     r.refined ? QStringLiteral(" (refined)") : QString());
        });

    // The counterpart of the points helper above, for the points of a flatness check.
    const auto checked = [](auto field) {
        return [field](const cal::FlatnessCheck& c) { return column(c.points, field); };
    };
    using cal::CheckedPoint;
    py::class_<cal::FlatnessCheck>(m, "FlatnessCheck",
                                   R"(What a flatness check read: one reading per point at its own
amplitude and phase, judged against the mean of the readings. Arrays run over the points in the
session's order; NaN where a point was not read or not judged.)")
        .def_property_readonly("f_mhz", checked([](const CheckedPoint& p) { return p.f_mhz; }),
                               "Each point's frequency, MHz.")
        .def_property_readonly("ampl_pct", checked([](const CheckedPoint& p) { return p.ampl_pct; }),
                               "Each point's amplitude as played, %.")
        .def_property_readonly("phase_deg", checked([](const CheckedPoint& p) { return p.phase_deg; }),
                               "Each point's phase as played, degrees.")
        .def_property_readonly("power_w", checked([](const CheckedPoint& p) { return or_nan(p.power_w); }),
                               "Each point's reading, W (NaN: not played).")
        .def_property_readonly("deviation",
                               checked([](const CheckedPoint& p) { return or_nan(p.deviation); }),
                               "(P - mean) / mean of each judged point.")
        .def_property_readonly(
            "not_judged",
            [](const cal::FlatnessCheck& c) {
                // One entry per point, judged or not, so the list lines up with the arrays.
                std::vector<QString> reasons;
                for (const CheckedPoint& p : c.points)
                    reasons.push_back(p.unjudged ? cal::unjudged_text(*p.unjudged) : QString());
                return reasons;
            },
            "Why each point was not judged (\"amplitude 0, left out\", \"no light\", ...); empty for judged "
            "points.")
        .def_readonly("mean_w", &cal::FlatnessCheck::mean_w, "The mean of the judged readings, W.")
        .def_readonly("flatness", &cal::FlatnessCheck::flatness, "(max - min) / mean of the judged readings.")
        .def_readonly("worst_deviation", &cal::FlatnessCheck::worst_deviation,
                      "The largest |P - mean| / mean.")
        .def_readonly("worst_f_mhz", &cal::FlatnessCheck::worst_f_mhz, "The frequency of that point, MHz.")
        .def_readonly("tolerance", &cal::FlatnessCheck::tolerance, "The tolerance judged by, as a fraction.")
        .def_readonly(
            "within_tolerance", &cal::FlatnessCheck::within_tolerance,
            "Every judged point within the tolerance of the mean, and none dark or above the ceiling.")
        .def("within", &cal::FlatnessCheck::within, py::arg("tolerance"),
             "The verdict for another tolerance (a fraction).")
        .def("__repr__", [](const cal::FlatnessCheck& c) {
            return QStringLiteral("<aoc.FlatnessCheck: %1>").arg(cal::check_summary(c));
        });

    // The keyword defaults are read from the engine's settings, so a change there reaches Python
    // without an edit here. pybind11 converts them once, when the module is loaded. Fractions are
    // shown as percent: 0.9 would appear as 90.0.
    const cal::CalibrationSettings defaults;
    // What follows kw_only must be named in the call, so two numbers such as a settle time and a
    // tolerance cannot be swapped by position.
    m.def("check", &check, py::arg("session"), py::arg("system"), py::kw_only(),
          py::arg("meter") = defaults.meter_address, py::arg("progress") = py::none(),
          py::arg("log") = py::none(), py::arg("settle_ms") = double(defaults.settle.count()),
          py::arg("tolerance_pct") = defaults.tolerance * 100.0, py::arg("wavelength_nm") = py::none(),
          R"(Checks the bench's flatness as `aoc check` does: the session's RF levels go on the
system, every point is played once at its own amplitude and phase and read once settle_ms after its
tone (at the session's wavelength unless wavelength_nm is given), and the readings are judged
against their mean by tolerance_pct. Nothing is fitted and the session is not changed. Points at
amplitude 0 are left out; a point read dark fails the check. Raises as flatten() does.)");
    m.def("flatten", &flatten, py::arg("session"), py::arg("system"), py::kw_only(),
          py::arg("meter") = defaults.meter_address, py::arg("progress") = py::none(),
          py::arg("log") = py::none(), py::arg("step_pct") = defaults.step_pct,
          py::arg("ceiling_pct") = defaults.ceiling_pct,
          py::arg("settle_ms") = double(defaults.settle.count()),
          py::arg("target_pct") = defaults.target_fraction * 100.0,
          py::arg("tolerance_pct") = defaults.tolerance * 100.0,
          R"(Measures each point's saturation curve with the power meter, as `aoc flatten` does: the
session's RF levels go on the system, each point's amplitude is ramped in step_pct steps (never above
ceiling_pct) with one reading settle_ms after each tone, the curves are fitted, the amplitudes that
give every point target_pct of the weakest peak are chosen and verified, and one refinement pass
follows when a point misses tolerance_pct. The session is not changed: result.apply(session) does
that. progress(fraction, seconds_left) and log(line) are called on the calling thread. Raises
MeterError, DeviceError, Cancelled (System.cancel()), aoc.Error when no point could be fitted, and
KeyboardInterrupt on Ctrl+C once the run has stopped (tone cleared).)");
    m.def("flatten_sweep", &flatten_sweep, py::arg("session"), py::arg("sweep"), py::kw_only(),
          py::arg("target_pct") = defaults.target_fraction * 100.0, py::arg("log") = py::none(),
          R"(Fits and flattens a sweep recorded earlier (a Sweep, or the path of a sweep CSV) without
hardware: readings are matched to the session's points by frequency (within 1 kHz). Nothing is
played or verified.)");
}

} // namespace pyaoc
