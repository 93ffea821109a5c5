// Value rules of point edits and the sliders' scales.
#include "tuning/value_rules.h"

#include <algorithm>
#include <cmath>

namespace tuning {

namespace {
constexpr double kHalfTurn = 180.0;
constexpr double kTurn = 360.0;
constexpr double kSliderScale = 100.0;
constexpr double kRfSliderScale = 10.0;
} // namespace

double clamp(double x, double lo, double hi)
{
    return std::max(lo, std::min(hi, x));
}

double floor_frequency(double f_mhz)
{
    return std::max(0.0, f_mhz);
}

double clamp_amplitude(double ampl_pct)
{
    // clamp() makes NaN the upper bound: full drive for a value that is no number.
    if (std::isnan(ampl_pct))
        return ampl_pct;
    return clamp(ampl_pct, 0.0, 100.0);
}

double wrap_phase(double phase_deg)
{
    if (!std::isfinite(phase_deg))
        return std::nan("");
    if (phase_deg >= -kHalfTurn && phase_deg <= kHalfTurn)
        return phase_deg;
    // fmod is exact, so even values far beyond a turn land on the true remainder; the sign of the
    // remainder follows the value, which picks the side a value above or below the range lands on.
    const double r = std::fmod(phase_deg, kTurn);
    if (phase_deg > kHalfTurn)
        return r > kHalfTurn ? r - kTurn : r + 0.0; // (-180, 180]
    return r < -kHalfTurn ? r + kTurn : r + 0.0;    // [-180, 180)
}

int to_slider(double value, int minimum, int maximum)
{
    // Clamp as a real first: converting a real beyond int's range to int is undefined.
    const double scaled = std::nearbyint(value * kSliderScale);
    return static_cast<int>(clamp(scaled, static_cast<double>(minimum), static_cast<double>(maximum)));
}

double from_slider(int slider_value)
{
    return slider_value / kSliderScale;
}

int rf_to_slider(double percent)
{
    return int(std::lround(percent * kRfSliderScale));
}

double rf_from_slider(int slider_value)
{
    return slider_value / kRfSliderScale;
}

} // namespace tuning
