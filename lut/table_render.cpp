// Rendering control points into the synthesiser's fixed-size compensation table.
#include "lut/table_render.h"

#include "common/error_text.h"
#include "common/format.h"
#include "lut/interp_styles.h"

#include <stdexcept>

namespace lut {

namespace {

using StyleSetter = void (vexa::CompensationFunction::*)(vexa::InterpolationStyle);

// The library keeps the function's default style when it refuses a value.
void set_style(vexa::CompensationFunction& function, StyleSetter setter, int style)
{
    // Only the library's own exception is swallowed here, so rendering goes on after a refused
    // style. The build line in the log still prints the name of the requested style, not the
    // default that was used.
    try {
        (function.*setter)(static_cast<vexa::InterpolationStyle>(style));
    } catch (const vexa::VexaError&) {
    }
}

// Called before and after the ends are forced, so the two pairs of lines show what forcing changed
// at entry 0. Reads entries 0 and 1, so the table needs at least two.
void log_end_amplitudes(const vexa::CompensationTable& table, const LUTPoint& first, const LogSink& log)
{
    log(QStringLiteral("[DBG] tbl[0].Amp=%1 tbl[1].Amp=%2")
            .arg(notation::fixed(table[0].Amplitude().value, 3),
                 notation::fixed(table[1].Amplitude().value, 3)));
    log(QStringLiteral("[DBG] first control amp=%1").arg(notation::fixed(first.ampl_pct, 3)));
}

// Interpolation styles may move the end entries away from the end points (a spline overshoots,
// a spot style leaves gaps); the synthesiser must start and end exactly on them. Amplitude first,
// then phase, each from the entry as it then stands.
void force_end_entries(vexa::CompensationTable& table, const LUTPoint& first, const LUTPoint& last_point)
{
    // SetEntry replaces a whole entry, so each call reads the other feature back from the table.
    // With a first point of 0 % and 30 degrees and an interpolated entry of 1.2 % and 28 degrees,
    // entry 0 becomes 0 % and 28, then 0 % and 30.
    const std::size_t last = table.Size() - 1;
    table.SetEntry(0, vexa::CompensationPoint(vexa::Percent(first.ampl_pct), table[0].Phase()));
    table.SetEntry(last, vexa::CompensationPoint(vexa::Percent(last_point.ampl_pct), table[last].Phase()));
    table.SetEntry(0, vexa::CompensationPoint(table[0].Amplitude(), vexa::Degrees(first.phase_deg)));
    table.SetEntry(last,
                   vexa::CompensationPoint(table[last].Amplitude(), vexa::Degrees(last_point.phase_deg)));
}

} // namespace

RenderStyles named_render_styles(int amplitude, int phase)
{
    return {amplitude, phase, style_name(amplitude), style_name(phase)};
}

vexa::CompensationTable render_points_to_table(const LUTPoints& points, const RenderStyles& styles,
                                               const LogSink& log_sink)
{
    // Must come before front() and back(), which are undefined on an empty list.
    if (points.empty())
        throw std::invalid_argument("No points");
    // An empty sink is replaced by one that does nothing, so the code below can log without
    // testing it.
    const LogSink log = log_sink ? log_sink : LogSink([](const QString&) {});

    const int n = TABLE_RENDER_SIZE;
    const LUTPoint& first = points.front();
    const LUTPoint& last = points.back();
    vexa::CompensationTable table(n, vexa::MHz(first.f_mhz), vexa::MHz(last.f_mhz),
                                  vexa::CompensationPoint(vexa::Percent(0.0), vexa::Degrees(0.0)));

    // Each function carries one feature and a zero for the other; it is applied to its own feature
    // only, so those zeros do not overwrite the other's values.
    vexa::CompensationFunction amplitude;
    vexa::CompensationFunction phase;
    set_style(amplitude, &vexa::CompensationFunction::SetAmplitudeInterpolationStyle, styles.amplitude);
    set_style(phase, &vexa::CompensationFunction::SetPhaseInterpolationStyle, styles.phase);
    for (const LUTPoint& p : points) {
        const vexa::MHz f(p.f_mhz);
        amplitude.append({vexa::CompensationPoint(vexa::Percent(p.ampl_pct), vexa::Degrees(0.0)), f});
        phase.append({vexa::CompensationPoint(vexa::Percent(0.0), vexa::Degrees(p.phase_deg)), f});
    }

    // A false result is only logged; the rendering continues with the table as it stands.
    const bool ok_a = table.ApplyFunction(amplitude, vexa::CompensationFeature_AMPLITUDE,
                                          vexa::CompensationModifier_REPLACE);
    const bool ok_p =
        table.ApplyFunction(phase, vexa::CompensationFeature_PHASE, vexa::CompensationModifier_REPLACE);
    log(QStringLiteral("[LUT] Build table: size=%1 f=[%2..%3] MHz  ApplyFunction amp=%4(%5), phase=%6(%7)")
            .arg(QString::number(n), notation::fixed(first.f_mhz, 6), notation::fixed(last.f_mhz, 6),
                 notation::boolean(ok_a), styles.amplitude_name, notation::boolean(ok_p), styles.phase_name));
    log_end_amplitudes(table, first, log);

    // A failure here still returns the table, possibly with only some of the end values forced,
    // since they are set one by one.
    try {
        force_end_entries(table, first, last);
    } catch (const std::exception& e) {
        log(QStringLiteral("[LUT] Endpoint force failed: %1").arg(error_text(e)));
    }
    log_end_amplitudes(table, first, log);
    return table;
}

} // namespace lut
