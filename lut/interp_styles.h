// The interpolation styles the operator chooses between, as (display name, style value) rows, and
// the one naming of a style value: the boxes, the console, session files, `aoc` and the Python
// module all name a style through these.
#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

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

// Whether `style` is one of the five style values.
bool is_known_style(int style);

// The name of a style value. A value outside the five is named "Linear": the library refuses it and
// renders with its default, Linear, and the box shows that row.
QString style_name(int style);

// The style value named exactly `name` (letter case included), or none.
std::optional<int> style_for_name(const QString& name);

// The five names in the order the operator sees them.
QStringList style_names();

} // namespace lut
