#include "sim/scpi_meter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace vexa::sim {

namespace {

constexpr std::size_t kErrorQueueSize = 16;
constexpr double kLowestWavelengthNm = 200.0;
constexpr double kHighestWavelengthNm = 20000.0;

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// A header matches a pattern such as "SENSe:CORRection:WAVelength?" when each
// node is the short form (the capitals) or the long form, in any case; a
// leading colon is allowed.
bool Matches(std::string header, const std::string& pattern)
{
    if (!header.empty() && header.front() == ':')
        header.erase(0, 1);
    const std::vector<std::string> nodes = Split(Upper(header), ':');
    const std::vector<std::string> wanted = Split(pattern, ':');
    if (nodes.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::string shortform;
        for (char c : wanted[i])
            if (!std::islower(static_cast<unsigned char>(c)))
                shortform += c;
        if (nodes[i] != shortform && nodes[i] != Upper(wanted[i]))
            return false;
    }
    return true;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6E", value);
    return text;
}

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

} // namespace

ScpiMeter::ScpiMeter(Reading reading)
    : reading_(std::move(reading))
{
}

std::optional<std::string> ScpiMeter::Handle(const std::string& raw)
{
    const std::string line = Trim(raw);
    if (line.empty())
        return std::nullopt;
    const auto blank = line.find_first_of(" \t");
    const std::string header = line.substr(0, blank);
    const std::string argument = blank == std::string::npos ? "" : Trim(line.substr(blank));

    if (Matches(header, "*IDN?"))
        return "VEXALIB,SIMULATED POWER METER,SIM-PM-0,1.0";
    if (Matches(header, "*CLS")) {
        errors_.clear();
        return std::nullopt;
    }
    if (Matches(header, "SYSTem:ERRor?") || Matches(header, "SYSTem:ERRor:NEXT?")) {
        if (errors_.empty())
            return "0,\"No error\"";
        std::string next = errors_.front();
        errors_.pop_front();
        return next;
    }
    if (Matches(header, "SENSe:CORRection:WAVelength?"))
        return Number(wavelength_nm_);
    if (Matches(header, "SENSe:CORRection:WAVelength"))
        return SetWavelength(argument);
    if (Matches(header, "MEASure:POWer?") || Matches(header, "MEASure?") || Matches(header, "READ?"))
        return Number(reading_(wavelength_nm_));
    Error(-113, "Undefined header");
    return std::nullopt;
}

std::optional<std::string> ScpiMeter::SetWavelength(const std::string& argument)
{
    if (argument.empty()) {
        Error(-109, "Missing parameter");
        return std::nullopt;
    }
    std::string number = Upper(argument);
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "NM") == 0)
        number = Trim(number.substr(0, number.size() - 2));
    char* end = nullptr;
    const double nm = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0' || !std::isfinite(nm)) {
        Error(-104, "Data type error");
        return std::nullopt;
    }
    if (nm < kLowestWavelengthNm || nm > kHighestWavelengthNm) {
        Error(-222, "Data out of range");
        return std::nullopt;
    }
    wavelength_nm_ = nm;
    return std::nullopt;
}

void ScpiMeter::Error(int code, const char* text)
{
    if (errors_.size() >= kErrorQueueSize) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(std::to_string(code) + ",\"" + text + "\"");
}

} // namespace vexa::sim
