// Filling the point table.
#include "tuning/point_table.h"

#include "tuning/point_edit.h"

#include <QTableWidget>

namespace tuning {

// Sizes the table before filling it, since items go only into existing cells; the kColumnCount
// columns must already be there. The table owns the items.
void fill_point_rows(QTableWidget* table, const LUTPoints& points)
{
    const int rows = static_cast<int>(points.size());
    table->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kColumnCount; ++c)
            table->setItem(r, c, new QTableWidgetItem(cell_text(points[static_cast<std::size_t>(r)], c)));
}

} // namespace tuning
