/*
 * Keeps the command strings of the known meter families as constant rows and picks a row by its
 * name or by the meter's reply to *IDN?. The rows only hold data; sending the strings and judging
 * the replies is left to the caller. They live as long as the program, so the pointers, references
 * and span handed out stay valid.
 */
#include "meter/dialects.h"

#include "meter/power_meter.h"

#include <QRegularExpression>
#include <QStringList>

namespace meter {
namespace {

// The SCPI tree of optical power meters (IEEE 488.2 common commands).
constexpr Dialect kScpi{
    .name = "scpi",
    .description = "SCPI optical power meter",
    .identity = IdentityForm::FourFields,
    .model_pattern = "",
    .clear = "*CLS",
    .fence = "*OPC?",
    .error_query = "SYST:ERR?",
    .error_form = Dialect::ErrorForm::CodeAndText,
    .set_watts = "SENS:POW:UNIT W",
    .unit_query = "SENS:POW:UNIT?",
    .watts_reply = "W",
    .dbm_reply = "DBM",
    .configure = "CONF:POW",
    .read = "READ?",
    .wavelength = "SENS:CORR:WAV ",
    .wavelength_unit = "",
};

// A lightwave multimeter with its power sensor in slot 1 (816x-style
// mainframes). A bare wavelength is in metres: it is sent with its unit.
constexpr Dialect kLightwave{
    .name = "lightwave",
    .description = "lightwave multimeter, sensor in slot 1",
    .identity = IdentityForm::FourFields,
    .model_pattern = R"(^(816\d[A-Z]?|.*LIGHTWAVE.*)$)",
    .clear = "*CLS",
    .fence = "*OPC?",
    .error_query = "SYST:ERR?",
    .error_form = Dialect::ErrorForm::CodeAndText,
    .set_watts = "SENS1:POW:UNIT 1",
    .unit_query = "SENS1:POW:UNIT?",
    .watts_reply = "1",
    .dbm_reply = "0",
    .configure = "SENS1:POW:RANG:AUTO 1",
    .read = "READ1:POW?",
    .wavelength = "SENS1:POW:WAV ",
    .wavelength_unit = "NM",
};

// A meter whose commands start with PM: (1936-style), no SCPI tree: one
// command per message, so no fence, and an error queue of numbers.
constexpr Dialect kPm{
    .name = "pm",
    .description = "PM: command set (1936-style)",
    .identity = IdentityForm::OneLine,
    .model_pattern = "",
    .clear = "",
    .fence = "",
    .error_query = "ERR?",
    .error_form = Dialect::ErrorForm::Code,
    .set_watts = "PM:UNITS 2",
    .unit_query = "PM:UNITS?",
    .watts_reply = "2",
    .dbm_reply = "6",
    .configure = "",
    .read = "PM:P?",
    .wavelength = "PM:L ",
    .wavelength_unit = "",
};

// The array holds copies of the rows above. dialect_of_identity() can return kScpi itself while
// dialect_named() returns the copy, so compare dialects by name, not by address.
constexpr Dialect kDialects[] = {kScpi, kLightwave, kPm};

} // namespace

QByteArray Dialect::wavelength_command(double nm) const
{
    // Up to ten significant digits without trailing zeros: 1550.0 on the lightwave row gives
    // "SENS1:POW:WAV 1550NM".
    return QByteArray(wavelength) + QByteArray::number(nm, 'g', 10) + wavelength_unit;
}

std::span<const Dialect> dialects()
{
    return kDialects;
}

const Dialect* dialect_named(const QString& name)
{
    // The loop variable must stay a reference, since its address is returned. The comparison is
    // case-sensitive: "SCPI" finds no row.
    for (const Dialect& d : kDialects)
        if (name == QLatin1String(d.name))
            return &d;
    return nullptr;
}

QString dialect_names()
{
    QStringList names;
    for (const Dialect& d : kDialects)
        names << QLatin1String(d.name);
    return names.join(QStringLiteral(", "));
}

const Dialect& dialect_of_identity(const QByteArray& reply)
{
    const QByteArray line = reply.trimmed();
    // Three commas make four fields.
    if (line.count(',') == 3) {
        // Called only for the exception it may throw; the parsed identity is dropped, and
        // DialectMeter::open() parses the reply again.
        parse_identity_reply(line, IdentityForm::FourFields);
        // The model is the second field, put in capitals to suit the patterns: "X,8163b,1,2" gives
        // "8163B", which the lightwave pattern matches.
        const QString model = QString::fromLatin1(line.split(',').at(1).trimmed()).toUpper();
        for (const Dialect& d : kDialects)
            if (*d.model_pattern
                && QRegularExpression(QLatin1String(d.model_pattern)).match(model).hasMatch())
                return d;
        // Four fields with a model no pattern claims mean the general SCPI row.
        return kScpi;
    }
    if (!line.isEmpty() && !line.contains(',')) {
        parse_identity_reply(line, IdentityForm::OneLine);
        return kPm;
    }
    // Reached by an empty reply or one with commas other than three, such as "A,B". Naming a
    // dialect in the address helps because open() then does not call this function.
    throw MeterError(QStringLiteral("the meter's identification \"%1\" has no form a known dialect answers; "
                                    "name its dialect in the address (?dialect=NAME, NAME one of %2)")
                         .arg(shown_reply(line), dialect_names())
                         .toStdString());
}

} // namespace meter
