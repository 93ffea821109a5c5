/*
 * Holds the measuring state and the text helpers that the meter dialects share, and builds the
 * instrument for a dialect. Sensor calls the supplied reading function with its current wavelength
 * and remembers the watts; the unit setting acts only when a value is shown.
 */
#include "sim/meter_instrument.h"

#include "sim/pm_meter.h"
#include "sim/scpi_meter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace vexa::sim {

Sensor::Sensor(PowerReading reading, bool starts_in_dbm)
    : dbm(starts_in_dbm)
    , reading_(std::move(reading))
{
}

double Sensor::Measure()
{
    last_w_ = reading_(wavelength_nm);
    return *last_w_;
}

double Sensor::Shown(double watts) const
{
    if (!dbm)
        return watts;
    // 1 mW gives 0 dBm and 2 mW about 3.01 dBm. Zero or negative power, which noise or an offset
    // can produce, has no logarithm.
    return watts > 0.0 ? 10.0 * std::log10(watts / 1e-3) : kNotANumber;
}

void Sensor::Reset()
{
    wavelength_nm = kPowerUpWavelengthNm;
    // Watts even for a meter that was started in dBm.
    dbm = false;
    auto_range = true;
    last_w_.reset();
}

std::unique_ptr<MeterInstrument> MakeMeterInstrument(MeterDialect dialect, PowerReading reading,
                                                     bool starts_in_dbm)
{
    Sensor sensor(std::move(reading), starts_in_dbm);
    switch (dialect) {
    case MeterDialect::Lightwave:
        return std::make_unique<ScpiMeter>(ScpiMeter::LightwaveCommands(), std::move(sensor));
    case MeterDialect::Pm:
        return std::make_unique<PmMeter>(std::move(sensor));
    case MeterDialect::Scpi:
        break;
    }
    // Reached only through the Scpi case; leaving the default return outside the switch gives
    // every path a result.
    return std::make_unique<ScpiMeter>(ScpiMeter::PowerMeterCommands(), std::move(sensor));
}

std::string UpperCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string Trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string Scientific(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6E", value);
    return text;
}

} // namespace vexa::sim
