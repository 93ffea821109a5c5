// What a LUT file holds, read from its first bytes (the library's format, version 1:
// vexalib/docs/lut-format.md), also when the library would refuse the file. Whether a file is a
// table at all is the library's own verdict (CompensationTable::Load); this is what `aoc info`
// shows beside it.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace aoc {

// The format's fixed sizes: the magic, the header, one entry, the checksum, and the largest table.
inline constexpr qsizetype kLutMagicBytes = 8;
inline constexpr qsizetype kLutHeaderBytes = 32;
inline constexpr qsizetype kLutEntryBytes = 16;
inline constexpr qsizetype kLutChecksumBytes = 4;
inline constexpr quint32 kLutMaxEntries = 1u << 20;

// True when `bytes` start as a LUT file does (the format's magic).
bool starts_as_lut(const QByteArray& bytes);

// The size of the file the header at the start of `bytes` announces (header, entries, checksum);
// none while the header is incomplete or for an entry count above the largest table.
std::optional<qsizetype> announced_lut_size(const QByteArray& bytes);

struct Range {
    double min = 0.0;
    double max = 0.0;
};

struct LutInfo {
    int version = 0;
    quint32 entries = 0;
    double lower_mhz = 0.0;
    double upper_mhz = 0.0;
    std::optional<Range> amplitude_pct; // absent when the entries are not all there
    std::optional<Range> phase_deg;
    // "ok", "mismatch", "missing" when the bytes end before the checksum, or "unchecked" for an
    // entry count above the largest table (its entries are not read).
    QString checksum;
};

// The header, the value ranges and the checksum state of the file that starts with `bytes` (as
// much of it as a reader needs: the header, the entries and checksum it announces). None when the
// layout is unknown: no magic, a truncated header, another version.
std::optional<LutInfo> describe_lut(const QByteArray& bytes);

} // namespace aoc
