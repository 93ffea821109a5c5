// The number an operator types into a cell of the point table.
#pragma once

#include <QString>

#include <optional>

namespace tuning {

// White space around the text is ignored. Takes an optional sign, digits with an optional
// decimal point ("5.", ".5" too) and an optional exponent, always with a '.' whatever the locale;
// a value too small for a real reads as 0. Refuses everything else: empty text, infinities,
// not-a-number, and values too large for a real.
std::optional<double> parse_cell_number(const QString& text);

} // namespace tuning
