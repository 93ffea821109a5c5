// The one grammar of numbers an operator types: command-line values, table cells.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <optional>

// White space around the text is ignored. Takes an optional sign, digits with an optional
// decimal point ("5.", ".5" too) and an optional exponent, always with a '.' whatever the locale;
// a value too small for a real reads as 0. Refuses everything else: empty text, infinities,
// not-a-number, hexadecimal, and values too large for a real. Header-only so that a reader
// built on its own (a fuzz target) needs no other source.
inline std::optional<double> parse_finite(const QString& text)
{
    // ASCII digits only: \d would also take digits of other scripts.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (ok && std::isfinite(value))
        return value;
    // The text is a well-formed number; Qt refuses it only when out of range: too small reads
    // as 0, too large is no usable value.
    if (value == 0.0)
        return 0.0;
    return std::nullopt;
}
