// What a LUT file holds, read from its bytes (the library's format, version 1:
// vexalib/docs/lut-format.md), also when the library would refuse the file.
#pragma once

#include <QString>

#include <optional>

namespace aoc {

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
    // "ok", "mismatch", or "missing" when the file ends before its checksum.
    QString checksum;
    // Empty for a file the library reads; else what is wrong with it.
    QString problem;
};

// Reads the header, the entries and the checksum of the file at `path`.
// Throws for a file that cannot be read or is no LUT file at all (bad magic,
// truncated header, unknown version); a file with its header intact comes
// back with its problem named.
LutInfo read_lut_info(const QString& path);

} // namespace aoc
