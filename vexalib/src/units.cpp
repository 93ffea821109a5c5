// Unit values, compensation functions and the table container.
#include "internal.h"

#include <cmath>
#include <string>

namespace vexa {

namespace {

bool IsStyle(int style)
{
    return style >= InterpolationStyle_SPOT && style <= InterpolationStyle_BSPLINE;
}

// A cast can put any integer into the enum, so the setters call this before they store. A rejected
// style leaves the previous one in place.
void CheckStyle(InterpolationStyle style)
{
    if (!IsStyle(style))
        throw VexaError("Invalid interpolation style " + std::to_string(static_cast<int>(style))
                        + " (expected 0 to 4: SPOT, STEP, LINEAR, LINEXTEND, BSPLINE)");
}

std::string IndexText(std::size_t i, std::size_t size)
{
    return "index " + std::to_string(i) + " is out of range for " + std::to_string(size) + " entries";
}

} // namespace

RFChannel::RFChannel(int n) : n_(n)
{
    if (n != 1 && n != 2)
        throw VexaError("Invalid RF channel " + std::to_string(n) + " (expected 1 or 2)");
}

const CompensationPointSpecification& CompensationFunction::operator[](std::size_t i) const
{
    // The index is unsigned, so a negative argument arrives as a huge value and this one test
    // catches it as well.
    if (i >= specs_.size())
        throw VexaError("CompensationFunction: " + IndexText(i, specs_.size()));
    return specs_[i];
}

void CompensationFunction::SetAmplitudeInterpolationStyle(InterpolationStyle style)
{
    CheckStyle(style);
    amp_style_ = style;
}

void CompensationFunction::SetPhaseInterpolationStyle(InterpolationStyle style)
{
    CheckStyle(style);
    phase_style_ = style;
}

CompensationTable::CompensationTable(std::size_t size, MHz lower, MHz upper, CompensationPoint initial)
    : lower_(lower), upper_(upper)
{
    if (size == 0)
        throw VexaError("CompensationTable: a table needs at least one entry");
    // NaN or infinity in either limit would spread into the frequencies that FrequencyAt
    // interpolates.
    if (!std::isfinite(lower.value) || !std::isfinite(upper.value))
        throw VexaError("CompensationTable: the frequency span must be finite");
    entries_.assign(size, initial);
}

// Entries are spread evenly with both limits included. Five entries from 100 to 140 MHz lie 10 MHz
// apart: index 1 gives t = 0.25 and so 110 MHz.
MHz CompensationTable::FrequencyAt(std::size_t i) const
{
    if (i >= entries_.size())
        throw VexaError("CompensationTable::FrequencyAt: " + IndexText(i, entries_.size()));
    // With one entry the divisor below would be zero, and 0/0 is NaN.
    if (entries_.size() == 1)
        return lower_;
    const double t = static_cast<double>(i) / static_cast<double>(entries_.size() - 1);
    return MHz(lower_.value + (upper_.value - lower_.value) * t);
}

const CompensationPoint& CompensationTable::operator[](std::size_t i) const
{
    if (i >= entries_.size())
        throw VexaError("CompensationTable: " + IndexText(i, entries_.size()));
    return entries_[i];
}

void CompensationTable::SetEntry(std::size_t i, const CompensationPoint& p)
{
    if (i >= entries_.size())
        throw VexaError("CompensationTable::SetEntry: " + IndexText(i, entries_.size()));
    entries_[i] = p;
}

namespace detail {

namespace {

// The scales differ on purpose: 100 % must fit the largest 16-bit word, 65535, while a full turn
// is the same angle as zero and may wrap at 65536.
constexpr double kAmplitudeFullScale = 65535.0;
constexpr double kPhaseCountsPerTurn = 65536.0;

} // namespace

DeviceWord EncodeEntry(const CompensationPoint& point)
{
    // Out-of-range amplitudes are clamped, so 150 % is sent as 65535. fmax returns its other
    // argument for NaN, which makes a NaN amplitude 0.
    const double a = std::fmin(std::fmax(point.Amplitude().value, 0.0), 100.0);
    // fmod keeps the sign of the phase, hence the correction below: -90 degrees gives -0.25, then
    // 0.75 turns, which is word 49152. 450 degrees gives 0.25 turns, word 16384.
    double turns = std::fmod(point.Phase().value, 360.0) / 360.0;
    if (turns < 0.0)
        turns += 1.0;
    DeviceWord w;
    w.amplitude = static_cast<std::uint16_t>(std::lround(a / 100.0 * kAmplitudeFullScale));
    // Just under a full turn, such as 359.999 degrees, rounds up to 65536. The mask turns that
    // into 0, the same angle.
    w.phase = static_cast<std::uint16_t>(std::llround(turns * kPhaseCountsPerTurn) & 0xFFFF);
    return w;
}

CompensationPoint DecodeEntry(DeviceWord word)
{
    const double a = word.amplitude / kAmplitudeFullScale * 100.0;
    double p = word.phase / kPhaseCountsPerTurn * 360.0;
    // Phases come back above -180 and up to +180 degrees: word 32768 stays 180, word 49152 becomes
    // 270 and then -90. Whole turns dropped by EncodeEntry are not restored, so 450 returns as 90.
    if (p > 180.0)
        p -= 360.0;
    return CompensationPoint(Percent(a), Degrees(p));
}

// Words keep the order of the table, so a word's index is its entry's index, and the span travels
// beside them.
TableImage EncodeTable(const CompensationTable& table)
{
    TableImage image;
    image.lower_mhz = table.LowerFrequency().value;
    image.upper_mhz = table.UpperFrequency().value;
    image.words.reserve(table.Size());
    for (std::size_t i = 0; i < table.Size(); ++i)
        image.words.push_back(EncodeEntry(table[i]));
    return image;
}

std::vector<CompensationPoint> DecodeWords(const std::vector<DeviceWord>& words)
{
    std::vector<CompensationPoint> out;
    out.reserve(words.size());
    for (DeviceWord w : words)
        out.push_back(DecodeEntry(w));
    return out;
}

} // namespace detail

} // namespace vexa
