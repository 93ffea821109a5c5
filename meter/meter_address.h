// A meter address as the operator writes it.
#pragma once

#include <QString>

namespace meter {

struct Dialect;

struct MeterAddress {
    enum class Kind { Tcp, Usbtmc };
    Kind kind = Kind::Tcp;
    QString host;                     // Tcp
    quint16 port = 5025;              // Tcp
    QString path;                     // Usbtmc: the device file
    const Dialect* dialect = nullptr; // "?dialect=NAME"; none: judged by *IDN?
};

// Reads "tcp://host[:port]" or "usbtmc:///dev/usbtmcN", either with
// "?dialect=NAME"; throws MeterError naming what is wrong.
MeterAddress parse_meter_address(const QString& address);

} // namespace meter
