// An optical power meter as the calibration sees it.
#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <stop_token>

namespace meter {

// Every failure of a meter: address, link, time-out, reply, unit or
// instrument error.
class MeterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller's stop token ended a wait for the meter. Not a failure of the
// meter, so not a MeterError.
class MeterCancelled : public std::runtime_error {
public:
    MeterCancelled()
        : std::runtime_error("meter exchange cancelled")
    {
    }
};

class PowerMeter {
public:
    virtual ~PowerMeter() = default;
    // The instrument's identification, as it answered *IDN? when opened.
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
// given) or "usbtmc:///dev/usbtmcN", either with "?dialect=scpi|lightwave|pm"
// to name the command set instead of judging it by the meter's *IDN? reply.
// The meter is then prepared: its error queue cleared where the dialect has
// one to clear, its unit set to watts and read back, the power measurement
// configured. Throws MeterError when the address is malformed, the link
// cannot be opened or the meter cannot be prepared (a meter that stays in dBm
// among them).
//
// A stop requested on `stop` ends any wait of this meter (opening, each
// reply) within about 100 ms with MeterCancelled; on a USBTMC device that
// cannot report a waiting reply (no IEEE 488.2 status byte), a wait already
// in the kernel ends at its time-out.
std::unique_ptr<PowerMeter> open_meter(const QString& address, MeterTimeouts timeouts = {},
                                       std::stop_token stop = {});

} // namespace meter
