// The bench from Python: aoc.systems(), aoc.connect() and aoc.System with its tone, RF levels and
// store.
#include "binding.h"
#include "errors.h"
#include "long_call.h"
#include "system.h"

#include <pybind11/stl.h>

#include "cli/systems.h"
#include "session/session_file.h"
#include "store/lut_store.h"
#include "store/store_runner.h"
#include "synth/device_state.h"
#include "synth/event_waiter.h"

#include <QStringList>

namespace pyaoc {

// ---------------------------------------------------------------- System

System::System(QString port, QString model, vexa::VexaSystem handle)
    : port_(std::move(port))
    , model_(std::move(model))
    , handle_(std::move(handle))
    , owner_(std::make_shared<DeviceOwner>(handle_))
{
}

// Takes the same steps as close(), but has nowhere to report a failure, so a tone that cannot be
// cleared is dropped and the link is still ended. A system that close() has already disconnected
// returns early, so the handle is not taken down twice.
System::~System()
{
    std::lock_guard lock(mutex_);
    if (!connected_)
        return;
    try {
        vexa::SignalPath(handle_).ClearTone();
    } catch (const std::exception&) {
        // Nobody is left to tell; the link ends all the same.
    }
    leave_safe_and_disconnect(handle_);
}

// Takes the mutex because close() may change connected_ on another thread. It can answer during a
// store or calibration, since a LongCall marks the system busy rather than holding the mutex for
// the whole run.
bool System::connected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

// Expects the mutex held and the system found unusable. The disconnected case goes first, so what
// remains must be a running call and busy_with_ must be set for the second message.
void System::refuse_locked() const
{
    if (!connected_)
        throw DeviceError(QStringLiteral("%1 is disconnected: connect to it again").arg(port_));
    throw DeviceError(QStringLiteral("%1 is busy: %2 is running").arg(port_, QLatin1String(busy_with_)));
}

// The one gate for device_call() and LongCall. The caller holds the mutex, and must keep holding
// it while acting on the answer, or another thread could close or claim the system in between.
void System::check_usable_locked() const
{
    if (!connected_ || busy_with_)
        refuse_locked();
}

// Runs a short device operation with the mutex held from the check to the end, so neither a close
// nor a long call can start halfway through. Another thread's cancel() or connected() waits
// meanwhile, so long work belongs in a LongCall.
void System::device_call(const std::function<void(const vexa::VexaSystem&)>& call)
{
    std::lock_guard lock(mutex_);
    check_usable_locked();
    call(handle_);
}

// Claims the system by setting busy_with_ under the mutex, then lets the mutex go. From then on
// the busy mark alone keeps other calls off the device, which leaves cancel() and close() able to
// take the mutex during the run.
System::LongCall::LongCall(System& system, const char* what)
    : system_(system)
{
    std::lock_guard lock(system_.mutex_);
    system_.check_usable_locked();
    system_.busy_with_ = what;
    // close() compares this with its own thread to recognise a callback that would otherwise wait
    // for the very call it runs in.
    system_.busy_thread_ = std::this_thread::get_id();
    // A request left over from an earlier run must not cancel this one at its start.
    system_.cancel_requested_ = false;
}

// Frees the system on every way out, exceptions included. The mark is cleared under the mutex that
// close() holds when it tests it, so the wake-up cannot fall between that test and the wait.
System::LongCall::~LongCall()
{
    {
        std::lock_guard lock(system_.mutex_);
        system_.busy_with_ = nullptr;
        system_.busy_thread_ = {};
    }
    system_.idle_.notify_all();
}

// Uses the handle without the mutex, which is allowed because the busy mark is still set:
// device_call() refuses, and close() waits until this LongCall is destroyed.
void System::LongCall::clear_tone_quietly() const
{
    try {
        vexa::SignalPath(system_.handle_).ClearTone();
    } catch (const std::exception&) {
        // The caller raises what ended the call; the tone's failure has no better place to go.
    }
}

// Registers how the running call is cancelled. A call can be cancelled between its LongCall and
// this point, for instance while a store still renders its table; cancel_requested_ remembers
// that, and the new callback is then run at once.
System::Canceller::Canceller(LongCall&, System& system, std::function<bool()> cancel)
    : system_(system)
{
    std::lock_guard lock(system_.mutex_);
    system_.cancel_ = std::move(cancel);
    if (system_.cancel_requested_)
        system_.cancel_();
}

// Once this returns, no cancel can be inside the callback or start it, because both happen under
// the mutex. Declare a Canceller after the objects its callback refers to, so that it is destroyed
// before them.
System::Canceller::~Canceller()
{
    std::lock_guard lock(system_.mutex_);
    system_.cancel_ = {};
}

// Needs the mutex held, and runs the callback under it. The callback must therefore not lock the
// system again, nor touch Python, since close() comes here without the GIL.
bool System::cancel_locked()
{
    if (!busy_with_)
        return false;
    cancel_requested_ = true;
    // With no callback registered yet the request counts as accepted, because the Canceller will
    // act on the flag. Otherwise the callback decides: a store's runner may answer false.
    return !cancel_ || cancel_();
}

bool System::cancel()
{
    std::lock_guard lock(mutex_);
    return cancel_locked();
}

// Cancels a run of another thread, waits for its end, then clears the tone and disconnects. With
// `quiet` a tone failure is not raised; the disconnect happens either way.
void System::close(bool quiet)
{
    // Kept outside the block, so the failure is raised only after the link has ended and the GIL
    // is held again.
    QString tone_failure;
    {
        const py::gil_scoped_release without_gil; // a long call of another thread needs it to end
        // Declared after the GIL release, so it unlocks before the GIL is taken back. In the other
        // order this thread could wait for the GIL while holding a mutex that a thread with the
        // GIL is waiting for.
        std::unique_lock lock(mutex_);
        if (busy_with_) {
            if (busy_thread_ == std::this_thread::get_id())
                throw DeviceError(QStringLiteral("%1 cannot be closed from within %2 it runs")
                                      .arg(port_, QLatin1String(busy_with_)));
            cancel_locked();
            // The wait gives up the mutex, which the run's Canceller and LongCall both need in
            // order to finish.
            idle_.wait(lock, [this] { return busy_with_ == nullptr; });
        }
        // Tested only after the wait, because another thread's close() may have disconnected the
        // system in the meantime.
        if (!connected_)
            return;
        try {
            vexa::SignalPath(handle_).ClearTone();
        } catch (const std::exception& e) {
            tone_failure = QString::fromUtf8(e.what());
        }
        leave_safe_and_disconnect(handle_);
        connected_ = false;
    }
    if (!tone_failure.isEmpty() && !quiet)
        throw DeviceError(QStringLiteral("%1 is disconnected, but its tone could not be cleared: %2")
                              .arg(port_, tone_failure));
}

// ---------------------------------------------------------------- store

namespace {

// A store as the calling thread sees it: the runner's console lines go to the progress callback.
class StoreWatch : public Watched {
public:
    // Takes the lines logged before the runner existed, so the first deliver() hands them out
    // ahead of the runner's own. The runner is held by reference and must outlive this object.
    StoreWatch(StoreRunner& runner, std::optional<py::function> progress, QStringList first_lines)
        : runner_(runner)
        , progress_(std::move(progress))
        , lines_(std::move(first_lines))
    {
    }

    // Gathers lines without calling Python; deliver() does that. An outcome is kept once seen, so
    // a later snapshot without one neither erases it nor turns the answer back to false.
    bool wait(double seconds) override
    {
        StoreRunner::Snapshot status = runner_.wait_for_news(seconds);
        lines_ << status.lines;
        if (status.outcome)
            outcome_ = std::move(status.outcome);
        return outcome_.has_value();
    }

    void deliver() override
    {
        // The list is emptied before the first callback, so if one raises, a later deliver() does
        // not repeat lines already given. Without a callback the lines are simply dropped and do
        // not pile up.
        const QStringList lines = std::exchange(lines_, {});
        if (progress_)
            for (const QString& line : lines)
                (*progress_)(line);
    }

    void cancel() override { runner_.cancel(); }

    // Empty until a wait() has returned true.
    const std::optional<StoreOutcome>& outcome() const { return outcome_; }

private:
    StoreRunner& runner_;
    std::optional<py::function> progress_;
    QStringList lines_;
    std::optional<StoreOutcome> outcome_;
};

// Checks its arguments, claims the system, renders the table, then watches the runner to its end.
// Returns the stored index; each other ending becomes an exception, raised after the runner is
// gone.
int store(System& system, const py::object& what, std::optional<double> timeout_s,
          const py::object& progress_arg)
{
    std::optional<py::function> progress = callback_arg(progress_arg, "progress");
    const double timeout = timeout_s.value_or(py::isinstance<Session>(what)
                                                  ? what.cast<const Session&>().data.settings.store_timeout_s
                                                  : kDefaultStoreTimeoutS);
    // Written as a negation so that NaN is refused too: NaN > 0 is false, whereas a test for
    // timeout <= 0 would let it through. This comes before the LongCall, so a bad value never
    // marks the system busy.
    if (!(timeout > 0.0))
        value_error(QStringLiteral("timeout_s must be more than 0 seconds"));

    // Claimed before the table is rendered, so other threads are refused from here on, not only
    // once the download starts.
    System::LongCall call(system, "a store");
    // The window's order: the request, then the table's rendering, then the protocol.
    QStringList first_lines;
    const auto collect = [&first_lines](const QString& line) { first_lines << line; };
    log_store_request(collect);
    // Rendering logs into first_lines through `collect`, so this has to come before the list is
    // moved into the StoreWatch.
    vexa::CompensationTable table = table_of(what, collect);

    std::optional<py::error_already_set> stop;
    std::optional<StoreOutcome> outcome;
    {
        // Destruction runs backwards from here: the Canceller first, so no cancel can reach a
        // dying runner, then the watch, then the runner they both refer to.
        StoreRunner runner(call.lease(QStringLiteral("store")), std::move(table), timeout);
        StoreWatch watched(runner, std::move(progress), std::move(first_lines));
        const System::Canceller canceller(call, system, [&runner] { return runner.cancel(); });
        stop = watch_to_end(watched);
        // Copied out, because the watch holding it ends with this block. When `stop` is set the
        // outcome may be empty, so the test below looks at `stop` first.
        outcome = watched.outcome();
    }
    // Ended early on request, the store leaves the device as a Ctrl+C should: silent.
    if (stop || outcome->kind == StoreOutcome::Kind::Cancelled)
        call.clear_tone_quietly();
    // Takes precedence over any outcome: a Python exception that ended the watch is raised again
    // as itself.
    if (stop)
        throw std::move(*stop);
    switch (outcome->kind) {
    case StoreOutcome::Kind::Stored:
        return outcome->index;
    case StoreOutcome::Kind::Cancelled:
        throw Cancelled(QString::fromUtf8(WaitCancelled().what()));
    case StoreOutcome::Kind::Failed:
        break;
    }
    // Reached only for a failed store, whose case breaks out of the switch.
    throw DeviceError(outcome->error);
}

// ---------------------------------------------------------------- connecting

std::shared_ptr<System> connect(const QString& port)
{
    // Declared outside the try so the handler can still reach a link that was opened before a
    // later step threw.
    vexa::VexaSystem handle;
    QString model;
    {
        const py::gil_scoped_release without_gil; // a real link may take its time
        try {
            handle = aoc::connect_system(port);
            model = QString::fromStdString(handle.Synth().Model());
        } catch (const std::runtime_error& e) {
            // Reading the model can fail after the link is up. No System exists yet whose
            // destructor would end it, so it is ended here.
            if (handle.IsSystem())
                leave_safe_and_disconnect(handle);
            throw DeviceError(QString::fromUtf8(e.what()));
        }
    }
    return std::make_shared<System>(port, model, std::move(handle));
}

// A plain copy of a scan's entry, so it stays valid after the scan's own list is gone. Python sees
// its fields as read-only.
struct SystemInfo {
    QString port;
    QString model;
    bool simulated = false;
};

// Scans without the GIL, so other Python threads run on meanwhile. A failed scan raises
// DeviceError and gives no partial list; finding nothing gives an empty one.
std::vector<SystemInfo> systems()
{
    std::vector<aoc::SystemEntry> found;
    {
        const py::gil_scoped_release without_gil;
        try {
            found = aoc::list_systems();
        } catch (const std::runtime_error& e) {
            throw DeviceError(QString::fromUtf8(e.what()));
        }
    }
    std::vector<SystemInfo> out;
    for (const aoc::SystemEntry& e : found)
        out.push_back({e.port, e.model, e.simulated});
    return out;
}

// Puts the levels in an otherwise default session and lets the session rules judge them, so the
// ranges are kept in one place. A level out of range is refused before the system is looked at,
// even if that is busy or closed.
void set_rf(System& system, double dds_pct, double ch1_pct, double ch2_pct)
{
    session::SessionData levels;
    levels.settings.rf = {dds_pct, ch1_pct, ch2_pct, false};
    try {
        session::check_session(levels); // a session's own ranges for its levels
    } catch (const session::SessionFileError& e) {
        value_error(QString::fromUtf8(e.what()));
    }
    // All three levels are applied within one device_call(), so no other thread's operation can
    // come between them.
    system.device_call([&](const vexa::VexaSystem& h) {
        vexa::SignalPath sp(h);
        apply_rf_state(sp, {dds_pct, ch1_pct, ch2_pct});
    });
}

} // namespace

void bind_bench(py::module_& m)
{
    py::class_<SystemInfo>(m, "SystemInfo", "A synthesiser system as a scan finds it.")
        .def_readonly("port", &SystemInfo::port, "The port to connect to (\"SIM0\").")
        .def_readonly("model", &SystemInfo::model, "The synthesiser's model.")
        .def_readonly("simulated", &SystemInfo::simulated, "True for a system of the simulated bench.")
        .def("__repr__", [](const SystemInfo& s) {
            return QStringLiteral("<aoc.SystemInfo %1: %2%3>")
                .arg(s.port, s.model, s.simulated ? QStringLiteral(", simulated") : QString());
        });
    m.def("systems", &systems,
          "The synthesiser systems found (the simulated bench's when there is no hardware: see "
          "VEXALIB_SIM_BENCH).");

    // pybind11 converts argument defaults when the function is bound, so this object need not
    // outlive bind_bench().
    const session::RfDrive start_levels;
    py::class_<System, std::shared_ptr<System>>(m, "System",
                                                R"(A connected synthesiser system, from aoc.connect().

Use it in a `with` block: leaving the block clears the tone and disconnects, also on an exception.
One thread at a time runs a store or a calibration on it; meanwhile calls of other threads raise
DeviceError, cancel() cancels that run and close() cancels it and waits for its end.)")
        .def_property_readonly("port", &System::port, "The system's port.")
        .def_property_readonly("model", &System::model, "The synthesiser's model.")
        .def_property_readonly("connected", &System::connected, "False once closed.")
        .def(
            "tone",
            [](System& s, double freq_mhz, double ampl_pct, double phase_deg) {
                s.device_call([&](const vexa::VexaSystem& h) {
                    vexa::SignalPath sp(h);
                    sp.SetCalibrationTone(
                        vexa::FAP(vexa::MHz(freq_mhz), vexa::Percent(ampl_pct), vexa::Degrees(phase_deg)));
                    sp.PhaseResync();
                });
            },
            py::arg("freq_mhz"), py::arg("ampl_pct"), py::arg("phase_deg") = 0.0,
            "Plays a calibration tone as the Tuning tab does for a selected point (tone, then phase resync).")
        .def(
            "clear_tone",
            [](System& s) {
                s.device_call([](const vexa::VexaSystem& h) { vexa::SignalPath(h).ClearTone(); });
            },
            "Ends the tone.")
        .def(
            "set_amplifier",
            [](System& s, bool on) {
                s.device_call([on](const vexa::VexaSystem& h) { vexa::SystemFunc(h).EnableAmplifier(on); });
            },
            py::arg("on"), "Switches the RF amplifier on or off, as the Tuning tab's Amplifier button.")
        .def("set_rf", &set_rf, py::kw_only(), py::arg("dds_pct") = start_levels.dds_pct,
             py::arg("ch1_pct") = start_levels.ch1_pct, py::arg("ch2_pct") = start_levels.ch2_pct,
             "Sets the RF drive levels as the window sets them (each channel under its own wiper); the "
             "defaults are the window's start-up levels. ValueError for a level outside 0 to 100 %.")
        .def("store", &store, py::arg("table"), py::kw_only(), py::arg("timeout_s") = py::none(),
             py::arg("progress") = py::none(),
             R"(Downloads, verifies and stores a table as the synthesiser's power-up default, as the
Store button does, and returns the index it was stored at. `table` is a Session (rendered with its
styles), a Table, or the path of a session or LUT file. Each of the download and verify waits may
take timeout_s seconds (default: a session's store time-out, else 60). progress(line) gets each
console line of the protocol. Raises DeviceError saying why a store failed, Cancelled after
cancel(), and KeyboardInterrupt on Ctrl+C once the store has cancelled (the default unchanged, the
tone cleared); Ctrl+C once the table is being stored waits for the store to end.)")
        .def("cancel", &System::cancel,
             "Cancels the store or calibration running on the system (from another thread or a "
             "callback), which then raises Cancelled. False when there is none to cancel.")
        .def(
            "close", [](System& s) { s.close(false); },
            "Clears the tone and disconnects (after cancelling a run of another thread and waiting for its "
            "end). Nothing for a closed system.")
        .def("__enter__", [](const std::shared_ptr<System>& s) { return s; })
        .def(
            "__exit__",
            [](System& s, const py::object& type, const py::object&, const py::object&) {
                // `type` is None when the block ended normally, and a tone failure is then raised.
                // After an exception the close is quiet, so it does not replace the exception
                // already on its way.
                s.close(!type.is_none());
                // False tells Python to let an exception from the block carry on.
                return false;
            },
            py::arg("type"), py::arg("value"), py::arg("traceback"))
        .def("__repr__", [](const System& s) {
            return QStringLiteral("<aoc.System %1 (%2), %3>")
                .arg(s.port(), s.model(),
                     s.connected() ? QStringLiteral("connected") : QStringLiteral("closed"));
        });

    m.def("connect", &connect, py::arg("port"),
          R"(Connects to the system at `port` (see aoc.systems()) and returns it; use it as
`with aoc.connect("SIM0") as system:`. DeviceError when there is no such system or the link fails.)");
}

} // namespace pyaoc
