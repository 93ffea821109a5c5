// Reading a LUT file's header, entries and checksum.
#include "cli/lut_info.h"

#include <QtEndian>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace aoc {

namespace {

// There is no terminating zero, so this is compared with memcmp and not as a string.
constexpr char kMagic[kLutMagicBytes] = {'V', 'X', 'L', 'U', 'T', '\r', '\n', '\x1a'};
constexpr int kKnownVersion = 1;

// Reads eight little-endian bytes as a double on a machine of either byte order. The bits are
// copied with memcpy, since reading them through a cast pointer would break the aliasing rules.
// Nothing is bounds-checked here: the caller makes sure of offset + 8 bytes.
double real_at(const QByteArray& bytes, qsizetype offset)
{
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData() + offset);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads bytes 12 to 15, so callers first check that the header is complete.
quint32 entry_count(const QByteArray& bytes)
{
    return qFromLittleEndian<quint32>(bytes.constData() + 12);
}

// Not-a-number anywhere makes the range not-a-number: a display must not hide it.
void widen(Range& r, double v)
{
    if (std::isnan(r.min) || std::isnan(v)) {
        r = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        return;
    }
    r.min = std::min(r.min, v);
    r.max = std::max(r.max, v);
}

// Needs at least one entry and all of them present, as the first is read before the loop. Entry
// 2's field at offset 8 lies at 32 + 2 * 16 + 8 = 72.
Range range_of(const QByteArray& bytes, quint32 entries, qsizetype field_offset)
{
    const double first = real_at(bytes, kLutHeaderBytes + field_offset);
    Range r{first, first};
    for (quint32 i = 1; i < entries; ++i)
        widen(r, real_at(bytes, kLutHeaderBytes + qsizetype(i) * kLutEntryBytes + field_offset));
    return r;
}

// The checksum covers the first `body` bytes, header and entries, and is stored right after them;
// later bytes play no part.
QString checksum_state(const QByteArray& bytes, qsizetype body)
{
    if (bytes.size() < body + kLutChecksumBytes)
        return QStringLiteral("missing");
    const quint32 stored = qFromLittleEndian<quint32>(bytes.constData() + body);
    const quint32 computed =
        quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()), uInt(body)));
    return stored == computed ? QStringLiteral("ok") : QStringLiteral("mismatch");
}

} // namespace

bool starts_as_lut(const QByteArray& bytes)
{
    return bytes.size() >= kLutMagicBytes && std::memcmp(bytes.constData(), kMagic, kLutMagicBytes) == 0;
}

std::optional<qsizetype> announced_lut_size(const QByteArray& bytes)
{
    if (bytes.size() < kLutHeaderBytes || entry_count(bytes) > kLutMaxEntries)
        return std::nullopt;
    // At the cap of 1048576 entries this gives 32 + 16777216 + 4 = 16777252 bytes.
    return kLutHeaderBytes + qsizetype(entry_count(bytes)) * kLutEntryBytes + kLutChecksumBytes;
}

std::optional<LutInfo> describe_lut(const QByteArray& bytes)
{
    if (!starts_as_lut(bytes) || bytes.size() < kLutHeaderBytes)
        return std::nullopt;
    LutInfo info;
    info.version = qFromLittleEndian<quint16>(bytes.constData() + 8);
    if (info.version != kKnownVersion)
        return std::nullopt;
    info.entries = entry_count(bytes);
    info.lower_mhz = real_at(bytes, 16);
    info.upper_mhz = real_at(bytes, 24);
    const std::optional<qsizetype> size = announced_lut_size(bytes);
    // The header is known to be complete here, so no size means too many entries.
    if (!size) {
        info.checksum = QStringLiteral("unchecked");
        return info;
    }
    const qsizetype body = *size - kLutChecksumBytes;
    // An empty table has no first entry to start a range from.
    if (info.entries > 0 && bytes.size() >= body) {
        info.amplitude_pct = range_of(bytes, info.entries, 0);
        info.phase_deg = range_of(bytes, info.entries, 8);
    }
    info.checksum = checksum_state(bytes, body);
    return info;
}

} // namespace aoc
