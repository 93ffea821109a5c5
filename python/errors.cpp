// The exception tree and the translation of the tool's failures into it.
#include "errors.h"

#include "calibration/calibration.h"
#include "meter/power_meter.h"
#include "session/session_file.h"

#include <vexalib/vexalib.h>

namespace pyaoc {

namespace {

// The classes live as long as the process: the module is never unloaded.
PyObject* error_class = nullptr;
// Null until bind_errors() fills them, which it does before registering the translator that reads
// them.
PyObject* session_file_error_class = nullptr;
PyObject* lut_file_error_class = nullptr;
PyObject* device_error_class = nullptr;
PyObject* meter_error_class = nullptr;
PyObject* cancelled_class = nullptr;

// The new class comes back as an owned reference that is never released, so the globals above stay
// valid even if a script deletes the name from the module, which holds a reference of its own.
PyObject* add_class(py::module_& m, const char* name, const char* doc, py::handle bases)
{
    const std::string qualified = std::string("aoc.") + name;
    // `bases` may be a single class or a tuple of classes; the final null means no extra class
    // attributes.
    PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    // On null Python's error is already set; throwing it makes the import fail with that error.
    if (!cls)
        throw py::error_already_set();
    m.add_object(name, py::handle(cls));
    return cls;
}

void raise(PyObject* cls, const std::exception& e)
{
    // Sets Python's error indicator and throws nothing: pybind11 hands the error to the
    // interpreter once the translator returns. The text is decoded as UTF-8.
    PyErr_SetString(cls, e.what());
}

} // namespace

void value_error(const QString& text)
{
    // One of pybind11's builtin exceptions, which the translator below passes on instead of
    // turning it into an Error.
    throw py::value_error(text.toStdString());
}

void bind_errors(py::module_& m)
{
    // Error has to exist first, because the classes after it take it as a base.
    error_class = add_class(m, "Error",
                            "Every failure of the module: the message is the text the tool's console shows.",
                            PyExc_Exception);
    const py::handle error(error_class);
    // With two bases, `except aoc.Error` and `except ValueError` both catch it.
    session_file_error_class =
        add_class(m, "SessionFileError",
                  "A session file that cannot be read or written, or a session value out of its range; "
                  "the message names the file's field (\"points[3].ampl_pct: 150 is outside 0 to 100\"). "
                  "Also a ValueError.",
                  py::make_tuple(error, py::handle(PyExc_ValueError)));
    lut_file_error_class = add_class(m, "LutFileError", "A LUT file that cannot be read or written.", error);
    device_error_class =
        add_class(m, "DeviceError",
                  "The synthesiser or its library failed, the system is not there or not connected, or "
                  "it is busy with a store or a calibration of another thread.",
                  error);
    meter_error_class = add_class(m, "MeterError",
                                  "The power meter: bad address, no connection, time-out, garbage reply, "
                                  "lost link or an instrument error.",
                                  error);
    cancelled_class = add_class(m, "Cancelled",
                                "A store or a calibration ended by System.cancel(); the tone is cleared and "
                                "the device's default unchanged.",
                                error);

    // The clauses are tried from the top, so derived types must stand above std::runtime_error: a
    // LutFileError is also an Error and a runtime_error, and would become a plain Error if that
    // clause came first. An exception that no clause takes leaves the lambda and goes to
    // pybind11's next translator.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const session::SessionFileError& e) {
            raise(session_file_error_class, e);
        } catch (const meter::MeterError& e) {
            raise(meter_error_class, e);
        } catch (const cal::CalibrationCancelled& e) {
            raise(cancelled_class, e);
        } catch (const LutFileError& e) {
            raise(lut_file_error_class, e);
        } catch (const DeviceError& e) {
            raise(device_error_class, e);
        } catch (const Cancelled& e) {
            raise(cancelled_class, e);
        } catch (const vexa::VexaError& e) {
            // The library's failures outside a LUT file (which read_lut names as such) are the device's.
            raise(device_error_class, e);
        } catch (const py::builtin_exception&) {
            // A builtin_exception is itself a std::runtime_error, so without this clause the next
            // one would turn a ValueError into an Error.
            throw; // ValueError, IndexError...: pybind11's own translation
        } catch (const std::runtime_error& e) {
            // The tool's other failures ("No points", "no readings were fitted", a sweep CSV, ...).
            raise(error_class, e);
        }
    });
}

} // namespace pyaoc
