// The SCPI dialect common to optical power meters, over any line link.
#pragma once

#include "meter/power_meter.h"
#include "meter/scpi_link.h"

namespace meter {

class ScpiPowerMeter : public PowerMeter {
public:
    ScpiPowerMeter(std::unique_ptr<ScpiLink> link, std::chrono::milliseconds reply_timeout);

    QString identify() override;             // *IDN?
    void set_wavelength(double nm) override; // SENS:CORR:WAV <nm>, then SYST:ERR?
    double read_power_w() override;          // MEAS:POW?

private:
    // Sends a query and gives its reply. When none comes, the error queue is
    // asked why, so that an instrument error is reported as such.
    QByteArray query(const QByteArray& command);
    // Throws the oldest entry of the instrument's error queue, if any.
    void check_error_queue(const QByteArray& after_command);

    std::unique_ptr<ScpiLink> link_;
    std::chrono::milliseconds reply_timeout_;
};

// An address as the operator writes it.
struct MeterAddress {
    enum class Kind { Tcp, Usbtmc };
    Kind kind = Kind::Tcp;
    QString host;        // Tcp
    quint16 port = 5025; // Tcp
    QString path;        // Usbtmc: the device file
};
// Reads "tcp://host[:port]" or "usbtmc:///dev/usbtmcN"; throws MeterError
// naming what is wrong.
MeterAddress parse_meter_address(const QString& address);

} // namespace meter
