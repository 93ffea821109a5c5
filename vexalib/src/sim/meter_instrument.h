// A simulated optical power meter as its link sees it: a message in, at most
// one reply line out. Each dialect (sim.h MeterDialect) is one instrument over
// the same sensor.
#pragma once

#include <vexalib/sim.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vexa::sim {

// Reads the optical power in watts as a sensor calibrated for this wavelength
// (nm) would show it.
using PowerReading = std::function<double(double wavelength_nm)>;

struct MeterReply {
    std::string line;      // without its line end
    bool measured = false; // took a reading: a slow sensor holds it back
};

// What every dialect's meter holds: the wavelength setting, the unit and the
// last reading.
class Sensor {
public:
    static constexpr double kPowerUpWavelengthNm = 633.0;
    static constexpr double kLowestWavelengthNm = 200.0;
    static constexpr double kHighestWavelengthNm = 20000.0;
    // SCPI's not-a-number, shown for a reading that has no value in dBm.
    static constexpr double kNotANumber = 9.91e37;

    Sensor(PowerReading reading, bool starts_in_dbm);

    // A new reading in watts, kept as the last one.
    double Measure();
    // The last reading, if one was taken since the last reset or
    // reconfiguration.
    std::optional<double> Last() const { return last_w_; }
    void Forget() { last_w_.reset(); }
    // A reading in watts as the unit set shows it.
    double Shown(double watts) const;
    // The settings of a reset (*RST): watts, 633 nm, no reading.
    void Reset();

    double wavelength_nm = kPowerUpWavelengthNm;
    bool dbm = false;
    bool auto_range = true;

private:
    PowerReading reading_;
    std::optional<double> last_w_;
};

class MeterInstrument {
public:
    virtual ~MeterInstrument() = default;
    // Runs one message (a line without its line end); the reply, if the
    // message asked for one. What the meter cannot run it records in its
    // error queue and answers nothing, as instruments do.
    virtual std::optional<MeterReply> Handle(const std::string& message) = 0;
    // What ends each reply line.
    virtual std::string LineEnd() const { return "\n"; }
};

std::unique_ptr<MeterInstrument> MakeMeterInstrument(MeterDialect dialect, PowerReading reading,
                                                     bool starts_in_dbm);

// Helpers the dialects share.
std::string UpperCase(std::string s);
std::string Trimmed(const std::string& s);
// A real number as the meters write it: "%.6E".
std::string Scientific(double value);

} // namespace vexa::sim
