// Interpolation style rows.
#include "lut/interp_styles.h"

#include <vexalib/vexalib.h>

namespace lut {

// Converts between style values, their names and box rows by searching small tables from the top.
// The functions without an items parameter build the standard table on each call, so a row changed
// here reaches them all. The two index functions search the caller's table and fall back to
// Linear, while is_known_style and style_for_name report a miss.
InterpItems standard_interp_items()
{
    return {
        {QStringLiteral("Spot"), vexa::InterpolationStyle_SPOT},
        {QStringLiteral("Step"), vexa::InterpolationStyle_STEP},
        {QStringLiteral("Linear"), vexa::InterpolationStyle_LINEAR},
        {QStringLiteral("Linear Extend"), vexa::InterpolationStyle_LINEXTEND},
        {QStringLiteral("B-Spline"), vexa::InterpolationStyle_BSPLINE},
    };
}

namespace {

// The first row holding the style value, or -1.
int row_of(const InterpItems& items, int style)
{
    for (int i = 0; i < items.size(); ++i)
        if (items[i].second == style)
            return i;
    return -1;
}

} // namespace

int interp_index_for_value(const InterpItems& items, int style)
{
    const int row = row_of(items, style);
    return row >= 0 ? row : row_of(items, vexa::InterpolationStyle_LINEAR);
}

int interp_value_for_index(const InterpItems& items, int index)
{
    // Also catches the -1 that interp_index_for_value returns for a table without Linear.
    if (index < 0 || index >= items.size())
        return vexa::InterpolationStyle_LINEAR;
    return items[index].second;
}

bool is_known_style(int style)
{
    return row_of(standard_interp_items(), style) >= 0;
}

QString style_name(int style)
{
    const InterpItems items = standard_interp_items();
    // The index needs no check: the standard table has a Linear row, so an unknown style lands on
    // row 2, never -1.
    return items[interp_index_for_value(items, style)].first;
}

std::optional<int> style_for_name(const QString& name)
{
    // The range-for keeps the temporary table alive until the loop ends; the value is copied out.
    for (const auto& [item_name, value] : standard_interp_items())
        if (item_name == name)
            return value;
    return std::nullopt;
}

QStringList style_names()
{
    QStringList names;
    for (const auto& item : standard_interp_items())
        names << item.first;
    return names;
}

} // namespace lut
