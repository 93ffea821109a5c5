// Filling the point table's cells from a list of points.
#pragma once

#include "lut/lut_point.h"

class QTableWidget;

namespace tuning {

// One row per point, in list order, each cell a new item with the column's text (cell_text).
// Selects nothing and leaves the caller's guard flags to the caller.
void fill_point_rows(QTableWidget* table, const LUTPoints& points);

} // namespace tuning
