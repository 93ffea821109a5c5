// The AO device model catalogue and the beam-steer phase of a phased-array
// transducer (docs/ao-models.md gives the physics and the sources).
#include "internal.h"

#include <cmath>
#include <sstream>

namespace vexa {

namespace {

// n^2 = a + sum b_i * l^2 / (l^2 - c_i), wavelength l in micrometres, poles c_i in um^2.
struct Sellmeier {
    double a;
    double b[3];
    double c[3];

    double Index(double lambda_um) const
    {
        const double l2 = lambda_um * lambda_um;
        double n2 = a;
        for (int i = 0; i < 3; ++i)
            if (b[i] != 0.0)
                n2 += b[i] * l2 / (l2 - c[i]);
        return std::sqrt(n2);
    }
};

struct AOModel {
    const char* name;
    double velocity_m_s;
    double centre_mhz;
    double band_lower_mhz;
    double band_upper_mhz;
    double pitch_um;
    double transparency_lower_um;
    double transparency_upper_um;
    Sellmeier index;
};

// Spacing of the specifications a model's function holds across its band.
constexpr double kSpecStepMHz = 0.25;

// Sources of every figure: docs/ao-models.md.
// clang-format off
const AOModel kModels[] = {
    // Tellurium dioxide, longitudinal wave along [001]; ordinary index.
    {"VXD-TL110", 4200.0, 110.0, 70.0, 150.0, 900.0, 0.35, 5.0,
     {1.0, {2.5844, 1.1557, 0.0}, {0.1342 * 0.1342, 0.2638 * 0.2638, 0.0}}},
    // Tellurium dioxide, slow shear wave along [110]; ordinary index.
    {"VXD-TS35", 617.0, 35.0, 25.0, 45.0, 200.0, 0.35, 5.0,
     {1.0, {2.5844, 1.1557, 0.0}, {0.1342 * 0.1342, 0.2638 * 0.2638, 0.0}}},
    // Fused silica, longitudinal wave.
    {"VXD-FS80", 5960.0, 80.0, 60.0, 100.0, 1500.0, 0.21, 3.71,
     {1.0, {0.6961663, 0.4079426, 0.8974794},
      {0.0684043 * 0.0684043, 0.1162414 * 0.1162414, 9.896161 * 9.896161}}},
    // Crystal quartz, longitudinal wave along X; ordinary index.
    {"VXD-CQ100", 5720.0, 100.0, 70.0, 130.0, 1000.0, 0.198, 2.05,
     {1.28604141, {1.07044083, 1.10202242, 0.0}, {1.00585997e-2, 100.0, 0.0}}},
    // Germanium, longitudinal wave along [111], for the CO2 laser lines.
    {"VXD-GE40", 5500.0, 40.0, 30.0, 50.0, 2500.0, 2.0, 12.0,
     {9.28156, {6.72880, 0.21307, 0.0}, {0.44105, 3870.1, 0.0}}},
};
// clang-format on

// Index of the model in kModels.
std::size_t FindModel(const std::string& name)
{
    for (std::size_t i = 0; i < std::size(kModels); ++i)
        if (name == kModels[i].name)
            return i;
    throw VexaError("Unknown AO device model '" + name + "'");
}

double Asin(double x, const AOModel& m, double lambda_um)
{
    if (std::fabs(x) > 1.0) {
        std::ostringstream s;
        s << "No Bragg angle for " << m.name << " at " << lambda_um << " um";
        throw VexaError(s.str());
    }
    return std::asin(x);
}

// Inter-element phase (degrees) that tilts the acoustic wavefront from the
// centre-frequency Bragg angle to the Bragg angle at f.
double BeamSteerPhase(const AOModel& m, double lambda_um, double f_mhz)
{
    const double lambda = lambda_um * 1e-6;
    const double n = m.index.Index(lambda_um);
    const double f = f_mhz * 1e6;
    const double fc = m.centre_mhz * 1e6;
    const double v = m.velocity_m_s;
    const double s = m.pitch_um * 1e-6;
    const double bragg = Asin(lambda * f / (2.0 * n * v), m, lambda_um);
    const double bragg_c = Asin(lambda * fc / (2.0 * n * v), m, lambda_um);
    return 360.0 * (s * f / v) * std::sin(bragg - bragg_c);
}

} // namespace

std::vector<std::string> AODeviceList::GetList()
{
    for (const auto& driver : detail::Drivers())
        driver->ReadModelCatalogue();
    std::vector<std::string> names;
    for (const AOModel& m : kModels)
        names.emplace_back(m.name);
    return names;
}

AODevice::AODevice(const std::string& name)
    : name_(name)
    , index_(FindModel(name))
{
}

CompensationFunction AODevice::GetCompensationFunction(Micrometre wavelength) const
{
    const AOModel& m = kModels[index_];
    const double lambda = wavelength.value;
    if (!(lambda >= m.transparency_lower_um && lambda <= m.transparency_upper_um)) {
        std::ostringstream s;
        s << "Wavelength " << lambda << " um is outside the transparency range of " << m.name << " ("
          << m.transparency_lower_um << " to " << m.transparency_upper_um << " um)";
        throw VexaError(s.str());
    }
    CompensationFunction function;
    const auto steps = static_cast<int>(std::lround((m.band_upper_mhz - m.band_lower_mhz) / kSpecStepMHz));
    for (int i = 0; i <= steps; ++i) {
        const double f = m.band_lower_mhz + i * kSpecStepMHz;
        const double phase = BeamSteerPhase(m, lambda, f);
        function.append(
            CompensationPointSpecification(CompensationPoint(Percent(100.0), Degrees(phase)), MHz(f)));
    }
    return function;
}

} // namespace vexa
