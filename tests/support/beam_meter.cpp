/*
 * Answers meter queries with the power a beam would give for the simulated synthesiser's live
 * tone. answer() holds the mutex while answer_message() passes each unit to answer_unit(); the
 * same mutex guards the drive ratio read by highest_drive_ratio().
 */
#include "support/beam_meter.h"

#include <vexalib/sim.h>

#include <cmath>
#include <numbers>

double BeamMeter::g(double f)
{
    return 1e-3 * (1.0 + 0.25 * std::sin(2 * std::numbers::pi * (f - 100) / 40));
}

double BeamMeter::a0(double f)
{
    return 60.0 * (1.0 + 0.2 * std::cos(2 * std::numbers::pi * (f - 100) / 27));
}

double BeamMeter::power(double f, double a)
{
    // Half of a0(f) gives 0.5 of the peak, a0(f) itself gives g(f), and somewhat more drive lowers
    // the power again.
    const double s = std::sin(std::numbers::pi / 2 * a / a0(f));
    return g(f) * s * s;
}

ScpiPeer::Answer BeamMeter::answer(const QByteArray& message)
{
    std::lock_guard lock(mutex_);
    return answer_message(message, [this](const QByteArray& unit) { return answer_unit(unit); });
}

// The SCPI power meter dialect as the meter client speaks it.
std::optional<ScpiPeer::Answer> BeamMeter::answer_unit(const QByteArray& unit)
{
    if (unit == "*IDN?")
        return ScpiPeer::Answer{"Acme,PM-1,0042,1.2"};
    if (unit == "*OPC?")
        return ScpiPeer::Answer{"1"};
    if (unit == "SYST:ERR?")
        return ScpiPeer::Answer{"0,\"No error\""};
    if (unit == "SENS:POW:UNIT?")
        return ScpiPeer::Answer{"W"};
    if (unit != "READ?")
        return std::nullopt;
    // Readings are counted only while a fault handler is set; an empty result from it lets the
    // normal reading go out.
    if (fault)
        if (std::optional<ScpiPeer::Answer> a = fault(++readings_))
            return a;
    const vexa::sim::DeviceState s = vexa::sim::State();
    double p = 0.0;
    if (s.amplifier_on && s.tone) {
        p = power(s.tone->freq.value, s.tone->ampl.value);
        drive_ratio_ = std::max(drive_ratio_, s.tone->ampl.value / a0(s.tone->freq.value));
    }
    // The noise is relative, so a reading without a tone or amplifier stays exactly zero.
    p *= 1.0 + noise_(rng_);
    return ScpiPeer::Answer{QByteArray::number(p, 'E', 6)};
}

double BeamMeter::highest_drive_ratio()
{
    std::lock_guard lock(mutex_);
    return drive_ratio_;
}
