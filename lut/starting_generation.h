// A starting LUT as the Setup tab generates it: evenly spaced points, their
// phases seeded from an AO model's beam-steer function when one is chosen.
#pragma once

#include "common/log_sink.h"
#include "lut/lut_point.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace lut {

struct StartingRequest {
    double f_min_mhz = 100.0;
    double f_max_mhz = 140.0;
    int points = 16;
    double start_ampl_pct = 60.0;
    QString model; // an AO model's name, or a no-model entry (is_no_model_name)
    double wavelength_um = 0.532;
};

// The model and its compensation function at the wavelength, or both absent
// when the name chooses no model. Logs the wavelength and the function's size;
// throws for an unknown model or a wavelength the model refuses.
std::pair<std::optional<vexa::AODevice>, std::optional<vexa::CompensationFunction>>
aodevice_cfunc(const QString& model_name, double wavelength_um, const LogSink& log);

// The model's beam-steer phase at each frequency (0 everywhere when its
// function has no points). Throws "No AO model chosen" for a no-model name.
std::vector<double> seed_phase_from_aodevice(const QString& model_name, const std::vector<double>& freqs_mhz,
                                             double wavelength_um, const LogSink& log);

// The points of a starting LUT; a seeding failure is logged and leaves the
// phases at 0.
LUTPoints generate_starting_points(const StartingRequest& request, const LogSink& log);

} // namespace lut
