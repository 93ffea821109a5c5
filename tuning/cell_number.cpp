// The number an operator types into a cell of the point table.
#include "tuning/cell_number.h"

#include "common/number_text.h"

namespace tuning {

std::optional<double> parse_cell_number(const QString& text)
{
    return parse_finite(text);
}

} // namespace tuning
