// The interpolation styles the operator chooses between, as (display name, style value) rows.
#pragma once

#include <QPair>
#include <QString>
#include <QVector>

namespace lut {

using InterpItems = QVector<QPair<QString, int>>;

// The five styles of the library in the order the operator sees them: "Spot", "Step", "Linear",
// "Linear Extend", "B-Spline".
InterpItems standard_interp_items();

// The first row whose style value equals `style`; when none does, the row of
// InterpolationStyle_LINEAR (-1, no row, for items without one).
int interp_index_for_value(const InterpItems& items, int style);

// The style value of row `index`; InterpolationStyle_LINEAR for an index outside the rows.
int interp_value_for_index(const InterpItems& items, int index);

} // namespace lut
