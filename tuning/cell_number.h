// The number an operator types into a cell of the point table.
#pragma once

#include <QString>

#include <optional>

namespace tuning {

// A cell takes what the command line takes: the operator's number grammar of
// common/number_text.h (finite reals only, a '.' whatever the locale).
std::optional<double> parse_cell_number(const QString& text);

} // namespace tuning
