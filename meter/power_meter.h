// An optical power meter as the calibration sees it.
#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace meter {

// Every failure of a meter: address, link, time-out, reply or instrument error.
class MeterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PowerMeter {
public:
    virtual ~PowerMeter() = default;
    // The instrument's identification ("maker,model,serial,firmware").
    virtual QString identify() = 0;
    // Sets the wavelength correction of the sensor.
    virtual void set_wavelength(double nm) = 0;
    // One power reading in watts.
    virtual double read_power_w() = 0;
};

// How long a meter waits for the link and for each reply.
struct MeterTimeouts {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds reply{2000};
};

// Opens the meter at an address: "tcp://host[:port]" (port 5025 when none is
// given) or "usbtmc:///dev/usbtmcN". Throws MeterError when the address is
// malformed or the link cannot be opened.
std::unique_ptr<PowerMeter> open_meter(const QString& address, MeterTimeouts timeouts = {});

} // namespace meter
