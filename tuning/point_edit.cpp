// Cells and labels of the point editor, and storing an edited value.
#include "tuning/point_edit.h"

#include "common/format.h"
#include "tuning/value_rules.h"

#include <cmath>

namespace tuning {

QString cell_text(const LUTPoint& point, int column)
{
    // An unknown column gives an empty string here, whereas column_field falls back to the phase.
    switch (column) {
    case kColumnFrequency:
        return notation::fixed(point.f_mhz, 6);
    case kColumnAmplitude:
        return notation::fixed(point.ampl_pct, 2);
    case kColumnPhase:
        return notation::fixed(point.phase_deg, 2);
    default:
        return {};
    }
}

double& column_field(LUTPoint& point, int column)
{
    switch (column) {
    case kColumnFrequency:
        return point.f_mhz;
    case kColumnAmplitude:
        return point.ampl_pct;
    default:
        return point.phase_deg;
    }
}

double column_field(const LUTPoint& point, int column)
{
    // The cast picks the non-const overload; without it this call would recurse into itself. The
    // point is only read, and the result is a copy.
    return column_field(const_cast<LUTPoint&>(point), column);
}

double store_in_column(LUTPoint& point, int column, double value)
{
    // Each assignment yields the field's new value, so the caller gets the number after the rule,
    // not the one passed in. NaN compares unequal even to itself, so test for it with std::isnan.
    switch (column) {
    case kColumnFrequency:
        return point.f_mhz = floor_frequency(value);
    case kColumnAmplitude:
        return point.ampl_pct = clamp_amplitude(value);
    case kColumnPhase:
        return point.phase_deg = wrap_phase(value);
    default:
        return std::nan("");
    }
}

QString phase_label_text(double phase_deg)
{
    return notation::fixed(phase_deg, 2) + QStringLiteral(" \u00B0");
}

} // namespace tuning
