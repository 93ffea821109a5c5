// Parsers of the replies of an SCPI optical power meter. Each takes one reply
// line (its line end removed or not) and throws MeterError for anything else.
#pragma once

#include <QByteArray>
#include <QString>

namespace meter {

// The reply to MEAS:POW?: one finite real in watts, as SCPI writes numbers
// ("1.234E-3", "+0.5", "-2e-9"). SCPI's overload and not-a-number markers
// (9.9E37, 9.91E37) are refused as out of range.
double parse_power_reply(const QByteArray& reply);

// The reply to SYST:ERR?: `<code>,"<text>"`. Code 0 is the empty queue.
struct ScpiError {
    int code = 0;
    QString text;
};
ScpiError parse_error_reply(const QByteArray& reply);

// The reply to *IDN?: printable ASCII with the four comma-separated fields
// maker, model, serial and firmware; given back without its line end.
QString parse_identity_reply(const QByteArray& reply);

} // namespace meter
