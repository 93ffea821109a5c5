// Starting LUT generation with phase seeding.
#include "lut/starting_generation.h"

#include "common/error_text.h"
#include "common/format.h"
#include "lut/phase_seed.h"
#include "lut/starting_lut.h"

#include <stdexcept>

namespace lut {

namespace {

void write(const LogSink& log, const QString& message)
{
    // An empty sink is allowed and drops the message, so callers in this file log without testing
    // it.
    if (log)
        log(message);
}

} // namespace

std::pair<std::optional<vexa::AODevice>, std::optional<vexa::CompensationFunction>>
aodevice_cfunc(const QString& model_name, double wavelength_um, const LogSink& log)
{
    if (is_no_model_name(model_name))
        return {std::nullopt, std::nullopt};
    // Both library calls come before the first log line, so a refused model or wavelength leaves
    // no [AO] lines behind.
    vexa::AODevice model(model_name.toStdString());
    vexa::CompensationFunction function = model.GetCompensationFunction(vexa::Micrometre(wavelength_um));
    write(log, QStringLiteral("[AO] Using wavelength: %1 \u00B5m").arg(notation::fixed(wavelength_um, 4)));
    write(log, QStringLiteral("[AO] CompensationFunction points: %1").arg(function.size()));
    return {std::move(model), std::move(function)};
}

std::vector<double> seed_phase_from_aodevice(const QString& model_name, const std::vector<double>& freqs_mhz,
                                             double wavelength_um, const LogSink& log)
{
    const auto [model, function] = aodevice_cfunc(model_name, wavelength_um, log);
    // The function is absent only when is_no_model_name() took the name.
    // generate_starting_points() makes the same test first and does not come here with such a
    // name.
    if (!function)
        throw std::invalid_argument("No AO model chosen");
    PhasePairs pairs = phase_pairs(*function);
    // Returning here also keeps front() and back() in the last log line off an empty list.
    if (pairs.empty()) {
        write(log, QStringLiteral("[AO] Phase cfunc had 0 points; seeding 0\u00B0."));
        return std::vector<double>(freqs_mhz.size(), 0.0);
    }
    // The interpolation's search needs ascending frequencies, and after sorting the front and back
    // pairs are the range logged below.
    sort_by_frequency(pairs);
    std::vector<double> phases = seed_phases(pairs, freqs_mhz);
    write(log, QStringLiteral("[AO] Seed phase OK: cfunc_pts=%1 f=[%2..%3] MHz")
                   .arg(QString::number(pairs.size()), notation::fixed(pairs.front().first, 3),
                        notation::fixed(pairs.back().first, 3)));
    return phases;
}

LUTPoints generate_starting_points(const StartingRequest& request, const LogSink& log)
{
    const std::vector<double> freqs =
        starting_frequencies(request.f_min_mhz, request.f_max_mhz, request.points);
    std::vector<double> phases;
    // Trimmed here because is_no_model_name() does not trim: " none " would otherwise be looked up
    // as a model.
    const QString name = request.model.trimmed();
    if (!is_no_model_name(name)) {
        try {
            phases = seed_phase_from_aodevice(name, freqs, request.wavelength_um, log);
            write(log, QStringLiteral("[LUT] Phase seeded from AO model '%1'.").arg(name));
        } catch (const std::exception& e) {
            write(log, QStringLiteral("[LUT] Phase seeding failed: %1").arg(error_text(e)));
            // With an empty list make_starting_points() sets each phase to 0, so a failed seeding
            // still yields points with their frequencies and amplitudes.
            phases.clear();
        }
    }
    return make_starting_points(freqs, request.start_ampl_pct, phases);
}

} // namespace lut
