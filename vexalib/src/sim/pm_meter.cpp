/*
 * Interprets the text commands of one meter dialect. Handle splits a message into an upper-case
 * header and an argument, and Run matches the header, reads or changes the sensor and builds the
 * reply. Faults are not answered directly: they go into a queue of codes that the client fetches
 * one at a time with ERR?.
 */
#include "sim/pm_meter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vexa::sim {

namespace {

constexpr std::size_t kErrorQueueSize = 16;

} // namespace

PmMeter::PmMeter(Sensor sensor)
    : sensor_(std::move(sensor))
{
}

std::optional<MeterReply> PmMeter::Handle(const std::string& message)
{
    const std::string line = Trimmed(message);
    if (line.empty())
        return std::nullopt;
    const auto blank = line.find_first_of(" \t");
    const std::string header = UpperCase(line.substr(0, blank));
    // "pm:l 1550" splits into "PM:L" and "1550".
    const std::string argument = blank == std::string::npos ? "" : Trimmed(line.substr(blank));
    return Run(header, argument);
}

std::optional<MeterReply> PmMeter::Run(const std::string& header, const std::string& argument)
{
    const auto reply = [](std::string text, bool measured = false) {
        return std::optional<MeterReply>(MeterReply{std::move(text), measured});
    };
    const bool query = !header.empty() && header.back() == '?';
    // Tested before the header is looked up, so an unknown query with an argument is also recorded
    // as a bad parameter.
    if (query && !argument.empty()) {
        Error(kBadParameter);
        return std::nullopt;
    }
    if (header == "*IDN?")
        return reply("VEXALIB SIM-PM-2 v1.0 SN0000");
    if (header == "*RST") {
        // Only the sensor is reset; errors already queued stay there.
        sensor_.Reset();
        return std::nullopt;
    }
    if (header == "ERR?") {
        // Each query removes the oldest error, and 0 says that none is left.
        int code = 0;
        if (!errors_.empty()) {
            code = errors_.front();
            errors_.pop_front();
        }
        return reply(std::to_string(code));
    }
    if (header == "PM:P?")
        return reply(Scientific(sensor_.Shown(sensor_.Measure())), true);
    if (header == "PM:L?" || header == "PM:LAMBDA?") {
        char text[32];
        std::snprintf(text, sizeof text, "%g", sensor_.wavelength_nm);
        return reply(text);
    }
    if (header == "PM:L" || header == "PM:LAMBDA") {
        // Number has already queued an error when it returns nothing. A value out of range leaves
        // the old wavelength in force.
        if (const std::optional<double> nm = Number(argument)) {
            if (*nm < Sensor::kLowestWavelengthNm || *nm > Sensor::kHighestWavelengthNm)
                Error(kOutOfRange);
            else
                sensor_.wavelength_nm = *nm;
        }
        return std::nullopt;
    }
    if (header == "PM:UNITS?")
        return reply(std::to_string(sensor_.dbm ? kDbm : kWatts));
    if (header == "PM:UNITS") {
        if (const std::optional<double> code = Number(argument)) {
            if (*code == kWatts || *code == kDbm)
                sensor_.dbm = *code == kDbm;
            else
                Error(kOutOfRange);
        }
        return std::nullopt;
    }
    Error(kUnknownCommand);
    return std::nullopt;
}

std::optional<double> PmMeter::Number(const std::string& argument)
{
    char* end = nullptr;
    const double value = std::strtod(argument.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1550nm" is refused. Empty text needs
    // its own test, as there the end pointer is already at the terminator. strtod also accepts
    // "inf" and "nan", which isfinite rejects.
    if (argument.empty() || *end != '\0' || !std::isfinite(value)) {
        Error(kBadParameter);
        return std::nullopt;
    }
    return value;
}

void PmMeter::Error(int code)
{
    // A full queue keeps its 16 oldest errors and drops the new one.
    if (errors_.size() < kErrorQueueSize)
        errors_.push_back(code);
}

} // namespace vexa::sim
