// Parsers of the replies of an optical power meter. Each takes one reply line
// (its line end removed or not) and throws MeterError for anything else.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace meter {

// The reply to a power query: one finite real in watts, as SCPI writes numbers
// ("1.234E-3", "+0.5", "-2e-9"). SCPI's overload and not-a-number markers
// (9.9E37, 9.91E37) are refused as out of range.
double parse_power_reply(const QByteArray& reply);

// The reply to SYST:ERR?: `<code>,"<text>"`, the text an IEEE 488.2 string
// (a quote inside it doubled). Code 0 is the empty queue.
struct ScpiError {
    int code = 0;
    QString text;
};
ScpiError parse_error_reply(const QByteArray& reply);
// The reply to an error query that answers a number alone (ERR?); 0 is the
// empty queue.
int parse_error_code_reply(const QByteArray& reply);

// How a meter answers *IDN?.
enum class IdentityForm {
    FourFields, // maker, model, serial and firmware, separated by commas (IEEE 488.2)
    OneLine,    // one line without commas
    AnyLine,    // any printable line: the operator named the dialect
};
// The reply to *IDN? in that form, printable ASCII, given back without its
// line end and outer blanks.
QString parse_identity_reply(const QByteArray& reply, IdentityForm form = IdentityForm::FourFields);

// An IEEE 488.2 response message split at the ';' outside double-quoted
// strings into its units, each as sent (blanks kept).
QList<QByteArray> split_response_units(const QByteArray& line);
// The reply of a query sent as "<query>;*OPC?": the line up to its last unit,
// when that unit is the "1" of *OPC?; nothing when the line does not end so.
std::optional<QByteArray> reply_before_fence(const QByteArray& line);

// A reply as it may appear in an error text: printable, and short.
QString shown_reply(const QByteArray& reply);

} // namespace meter
