// Comparing rendered tables with LUT files and the synthesiser's tables.
#include "support/table_checks.h"

#include "lut/sorted_points.h"
#include "lut/table_render.h"

#include <algorithm>
#include <cmath>

namespace {

// Device words: amplitude in steps of 100/65535 %, phase in steps of 360/65536 degrees; half a
// step of rounding each, with room for the reals' own rounding.
constexpr double kAmplitudeTolerance = 100.0 / 65535.0;
// About 0.0055 degrees, a whole device step, where rounding alone accounts for at most half of
// one.
constexpr double kPhaseTolerance = 360.0 / 65536.0;

} // namespace

vexa::CompensationTable expected_table(const LUTPoints& points, int amplitude_style, int phase_style)
{
    lut::RenderStyles styles;
    styles.amplitude = amplitude_style;
    styles.phase = phase_style;
    // The points are sorted first, so callers may pass them in any order.
    return lut::render_points_to_table(lut::sorted_by_frequency(points), styles, LogSink());
}

// Compares bit for bit in effect, without a tolerance, so it suits two tables that should come
// from the same rendering. It returns the first difference as text for a failure message, and an
// empty string when there is none.
QString table_difference(const vexa::CompensationTable& a, const vexa::CompensationTable& b)
{
    // Sizes have to agree before the loop below may index both tables with the same i.
    if (a.Size() != b.Size())
        return QStringLiteral("size %1 vs %2").arg(a.Size()).arg(b.Size());
    if (a.LowerFrequency().value != b.LowerFrequency().value
        || a.UpperFrequency().value != b.UpperFrequency().value)
        return QStringLiteral("span [%1..%2] vs [%3..%4]")
            .arg(a.LowerFrequency().value)
            .arg(a.UpperFrequency().value)
            .arg(b.LowerFrequency().value)
            .arg(b.UpperFrequency().value);
    for (std::size_t i = 0; i < a.Size(); ++i)
        if (a[i].Amplitude().value != b[i].Amplitude().value || a[i].Phase().value != b[i].Phase().value)
            return QStringLiteral("entry %1: (%2, %3) vs (%4, %5)")
                .arg(i)
                .arg(a[i].Amplitude().value)
                .arg(a[i].Phase().value)
                .arg(b[i].Amplitude().value)
                .arg(b[i].Phase().value);
    return {};
}

QString device_table_difference(const vexa::sim::StoredFile& held, const vexa::CompensationTable& table)
{
    if (held.entries.size() != table.Size())
        return QStringLiteral("size %1 vs %2").arg(held.entries.size()).arg(table.Size());
    // The span is compared exactly; only amplitudes and phases go through the device's rounding
    // allowance.
    if (held.lower_mhz != table.LowerFrequency().value || held.upper_mhz != table.UpperFrequency().value)
        return QStringLiteral("span differs");
    for (std::size_t i = 0; i < table.Size(); ++i) {
        // The device clamps amplitudes into 0..100 % before it encodes them.
        const double amplitude = std::clamp(table[i].Amplitude().value, 0.0, 100.0);
        const double da = std::fabs(held.entries[i].Amplitude().value - amplitude);
        // Phases are compared around the circle: 359.999 held against 0.001 in the table differ by
        // 359.998, which remainder() turns into -0.002, within the tolerance. A plain difference
        // would report a mismatch at the wrap.
        const double dp =
            std::fabs(std::remainder(held.entries[i].Phase().value - table[i].Phase().value, 360.0));
        if (da > kAmplitudeTolerance || dp > kPhaseTolerance)
            return QStringLiteral("entry %1: device (%2, %3) vs table (%4, %5)")
                .arg(i)
                .arg(held.entries[i].Amplitude().value)
                .arg(held.entries[i].Phase().value)
                .arg(table[i].Amplitude().value)
                .arg(table[i].Phase().value);
    }
    return {};
}

// Gives the first file of that name, or null when there is none. The pointer leads into
// state.files, so the state must outlive it and its list stay unchanged; a temporary DeviceState
// as argument would leave it dangling after the statement.
const vexa::sim::StoredFile* stored_file(const vexa::sim::DeviceState& state, const std::string& name)
{
    for (const vexa::sim::StoredFile& f : state.files)
        if (f.name == name)
            return &f;
    return nullptr;
}
