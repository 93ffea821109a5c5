// The command set of the simulated optical power meter: the SCPI dialect
// common to such meters, one command per line.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace vexa::sim {

class ScpiMeter {
public:
    // Reads the optical power in watts as a sensor calibrated for this
    // wavelength (nm) would show it.
    using Reading = std::function<double(double wavelength_nm)>;

    explicit ScpiMeter(Reading reading);

    // Runs one command line (without its line end); the reply line, without
    // its line end, for a query. A command it cannot run adds an error to the
    // queue and answers nothing, as instruments do.
    std::optional<std::string> Handle(const std::string& line);

    static constexpr double kPowerUpWavelengthNm = 633.0;

private:
    void Error(int code, const char* text);
    std::optional<std::string> SetWavelength(const std::string& argument);

    Reading reading_;
    double wavelength_nm_ = kPowerUpWavelengthNm;
    std::deque<std::string> errors_;
};

} // namespace vexa::sim
