// The module's exceptions: one small tree under aoc.Error, each failure of the tool's code raised as
// the class that names its cause, with the text the window's console shows for it.
#pragma once

#include <pybind11/pybind11.h>

#include <QString>

#include <stdexcept>

namespace pyaoc {

namespace py = pybind11;

// Failures of the module's own making. SessionFileError and MeterError are the tool's own types
// (session/, meter/) and are raised under the same names.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text)
        : std::runtime_error(text.toStdString())
    {
    }
};

class LutFileError : public Error {
public:
    using Error::Error;
};

class DeviceError : public Error {
public:
    using Error::Error;
};

class Cancelled : public Error {
public:
    using Error::Error;
};

// Python's ValueError with a text of the tool's.
[[noreturn]] void value_error(const QString& text);

// Creates the classes in `m` and translates the tool's exceptions into them.
void bind_errors(py::module_& m);

} // namespace pyaoc
