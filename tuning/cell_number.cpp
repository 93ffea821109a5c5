// The number an operator types into a cell of the point table.
#include "tuning/cell_number.h"

#include <QRegularExpression>

#include <cmath>

namespace tuning {

std::optional<double> parse_cell_number(const QString& text)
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

} // namespace tuning
