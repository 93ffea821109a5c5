// Reading a LUT file's header, entries and checksum.
#include "cli/lut_info.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace aoc {

namespace {

constexpr char kMagic[8] = {'V', 'X', 'L', 'U', 'T', '\r', '\n', '\x1a'};
constexpr qsizetype kHeaderBytes = 32;
constexpr qsizetype kEntryBytes = 16;
constexpr qsizetype kChecksumBytes = 4;
constexpr int kKnownVersion = 1;

[[noreturn]] void fail(const QString& path, const QString& why)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, why).toStdString());
}

double real_at(const QByteArray& bytes, qsizetype offset)
{
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData() + offset);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Range range_of(const QByteArray& bytes, quint32 entries, qsizetype field_offset)
{
    Range r{real_at(bytes, kHeaderBytes + field_offset), real_at(bytes, kHeaderBytes + field_offset)};
    for (quint32 i = 1; i < entries; ++i) {
        const double v = real_at(bytes, kHeaderBytes + qsizetype(i) * kEntryBytes + field_offset);
        r.min = std::min(r.min, v);
        r.max = std::max(r.max, v);
    }
    return r;
}

} // namespace

LutInfo read_lut_info(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (bytes.size() < qsizetype(sizeof kMagic) || std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0)
        fail(path, QStringLiteral("not a LUT file (bad magic)"));
    if (bytes.size() < kHeaderBytes)
        fail(path, QStringLiteral("not a LUT file (truncated header)"));

    LutInfo info;
    info.version = qFromLittleEndian<quint16>(bytes.constData() + 8);
    if (info.version != kKnownVersion)
        fail(path, QStringLiteral("unsupported LUT file version %1").arg(info.version));
    info.entries = qFromLittleEndian<quint32>(bytes.constData() + 12);
    info.lower_mhz = real_at(bytes, 16);
    info.upper_mhz = real_at(bytes, 24);

    const qsizetype body = kHeaderBytes + qsizetype(info.entries) * kEntryBytes;
    if (info.entries == 0)
        info.problem = QStringLiteral("no entries");
    if (info.entries > 0 && bytes.size() >= body) {
        info.amplitude_pct = range_of(bytes, info.entries, 0);
        info.phase_deg = range_of(bytes, info.entries, 8);
    }
    if (bytes.size() < body + kChecksumBytes) {
        info.checksum = QStringLiteral("missing");
        if (info.problem.isEmpty())
            info.problem = QStringLiteral("truncated: %1 entries need %2 bytes, the file has %3")
                               .arg(info.entries)
                               .arg(body + kChecksumBytes)
                               .arg(bytes.size());
        return info;
    }
    const quint32 stored = qFromLittleEndian<quint32>(bytes.constData() + body);
    const quint32 computed =
        quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()), uInt(body)));
    info.checksum = stored == computed ? QStringLiteral("ok") : QStringLiteral("mismatch");
    if (info.problem.isEmpty() && bytes.size() > body + kChecksumBytes)
        info.problem = QStringLiteral("unexpected data after the checksum");
    if (info.problem.isEmpty() && stored != computed)
        info.problem = QStringLiteral("checksum mismatch (the file is corrupted)");
    return info;
}

} // namespace aoc
