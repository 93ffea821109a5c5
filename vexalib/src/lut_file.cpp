// LUT files (docs/lut-format.md).
#include "internal.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

namespace vexa {

namespace detail {

namespace {

// The eight magic bytes are compared as one block by CheckMagic and skipped as one block by
// DecodeLut.
constexpr std::uint8_t kMagic[8] = {'V', 'X', 'L', 'U', 'T', '\r', '\n', 0x1A};
constexpr std::uint16_t kVersion = 1;
// Magic 8, version 2, a field written as zero 2, entry count 4 and two 8-byte frequencies add up
// to 32. EncodeLut and DecodeLut go through these fields in the same order, so a layout change has
// to touch both and this sum.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kChecksumSize = 4;
// The largest table a file holds; it bounds what Load reads.
constexpr std::uint32_t kMaxEntries = 1u << 20;
// 32 + 1048576 * 16 + 4 = 16777252 bytes.
constexpr std::size_t kMaxFileSize = kHeaderSize + std::size_t{kMaxEntries} * kEntrySize + kChecksumSize;

// Entry i is what eight single-bit steps, low bit first, make of the byte i. Crc32 can then take a
// whole byte per lookup.
std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

// Appends numbers low byte first by shifting, so the file does not depend on the byte order of the
// host. It keeps a reference to the caller's vector, which must outlive it.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void Bytes(const std::uint8_t* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            out_.push_back(p[i]);
    }
    void U16(std::uint16_t v) { Unsigned(v, 2); }
    void U32(std::uint32_t v) { Unsigned(v, 4); }
    // Stores the bit pattern, so a double comes back from Reader::F64 exactly as it was, with no
    // rounding through text.
    void F64(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Unsigned(bits, 8);
    }

private:
    void Unsigned(std::uint64_t v, int bytes)
    {
        // 0x0102 written as two bytes becomes 02, then 01.
        for (int i = 0; i < bytes; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

// Mirror of Writer: a cursor over the bytes, so fields must be read in file order. Reading past
// the end throws std::out_of_range from at(); DecodeLut checks the size first to report such a
// file in its own words.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& in) : in_(in) {}
    std::uint16_t U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
    double F64()
    {
        const std::uint64_t bits = Unsigned(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // Not checked against the size; a position past the end shows at the next read.
    void Skip(std::size_t n) { pos_ += n; }

private:
    std::uint64_t Unsigned(int bytes)
    {
        std::uint64_t v = 0;
        // The byte is widened before the shift: as a plain int it could not be shifted by 32 or
        // more.
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(in_.at(pos_++)) << (8 * i);
        return v;
    }
    const std::vector<std::uint8_t>& in_;
    std::size_t pos_ = 0;
};

[[noreturn]] void Reject(const std::string& why)
{
    throw VexaError("Invalid LUT file: " + why);
}

// Default stream formatting, about six significant digits: meant for messages, not for storing
// values.
std::string Number(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// The size is tested first, so memcmp does not read past a short vector. An empty file is refused
// here too.
void CheckMagic(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        Reject("not a LUT file (bad magic)");
}

void CheckFileSize(std::uint64_t size)
{
    if (size > kMaxFileSize)
        Reject("the file has " + std::to_string(size) + " bytes, more than the largest LUT file ("
               + std::to_string(kMaxEntries) + " entries, " + std::to_string(kMaxFileSize) + " bytes)");
}

// The values no table in a file may hold, as the text of the first one found.
std::optional<std::string> SpanProblem(double lower, double upper)
{
    // This has to precede the order test: a NaN compares false with everything and would pass it.
    if (!std::isfinite(lower) || !std::isfinite(upper))
        return "frequency span is not finite";
    // Equal limits are accepted.
    if (lower > upper)
        return "lower frequency " + Number(lower) + " MHz is above the upper frequency " + Number(upper)
               + " MHz";
    return std::nullopt;
}

// Returns text instead of throwing, because the callers wrap it differently: EncodeLut in a
// FileError, DecodeLut through Reject.
std::optional<std::string> EntryProblem(std::size_t i, const CompensationPoint& p)
{
    const double amplitude = p.Amplitude().value;
    const double phase = p.Phase().value;
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(amplitude >= 0.0 && amplitude <= 100.0))
        return "entry " + std::to_string(i) + ": amplitude " + Number(amplitude)
               + " is not a percentage from 0 to 100";
    // The phase need not be wrapped: 720 degrees passes.
    if (!std::isfinite(phase))
        return "entry " + std::to_string(i) + ": phase " + Number(phase) + " is not a finite angle";
    return std::nullopt;
}

std::optional<std::string> TableProblem(const CompensationTable& table)
{
    if (auto problem = SpanProblem(table.LowerFrequency().value, table.UpperFrequency().value))
        return problem;
    for (std::size_t i = 0; i < table.Size(); ++i)
        if (auto problem = EntryProblem(i, table[i]))
            return problem;
    return std::nullopt;
}

} // namespace

// Table-driven CRC-32 that starts from all ones and inverts the result. EncodeLut and DecodeLut
// both run it over everything before the checksum; no bytes at all give 0.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> EncodeLut(const CompensationTable& table)
{
    // This limit also makes the cast of the size to 32 bits below lossless.
    if (table.Size() > kMaxEntries)
        throw FileError("Cannot save a table of " + std::to_string(table.Size())
                            + " entries: a LUT file holds at most " + std::to_string(kMaxEntries),
                        EFBIG);
    // A table with a value that DecodeLut would refuse is stopped before any byte is produced.
    if (auto problem = TableProblem(table))
        throw FileError("Cannot save the table: " + *problem, EINVAL);
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + table.Size() * kEntrySize + kChecksumSize);
    Writer w(out);
    w.Bytes(kMagic, sizeof kMagic);
    w.U16(kVersion);
    w.U16(0);
    w.U32(static_cast<std::uint32_t>(table.Size()));
    w.F64(table.LowerFrequency().value);
    w.F64(table.UpperFrequency().value);
    for (std::size_t i = 0; i < table.Size(); ++i) {
        w.F64(table[i].Amplitude().value);
        w.F64(table[i].Phase().value);
    }
    // Must come last: it covers all bytes written so far, and the sum is computed before U32
    // appends to the same vector.
    w.U32(Crc32(out.data(), out.size()));
    return out;
}

// Checks run from the outside in: magic, size, version, count, exact length, checksum, and only
// then the values. Each step relies on the ones before it, and a failure throws before a table is
// returned.
CompensationTable DecodeLut(const std::vector<std::uint8_t>& bytes)
{
    CheckMagic(bytes);
    CheckFileSize(bytes.size());
    if (bytes.size() < kHeaderSize + kChecksumSize)
        Reject("truncated header (" + std::to_string(bytes.size()) + " bytes)");
    Reader r(bytes);
    r.Skip(sizeof kMagic);
    const std::uint16_t version = r.U16();
    if (version != kVersion)
        Reject("unsupported version " + std::to_string(version) + " (this library reads version "
               + std::to_string(kVersion) + ")");
    // Read only to move the cursor; the value is ignored.
    r.U16();
    const std::uint32_t count = r.U32();
    if (count == 0)
        Reject("entry count is 0");
    if (count > kMaxEntries)
        Reject("entry count " + std::to_string(count) + " is above the largest table ("
               + std::to_string(kMaxEntries) + " entries)");
    // Three entries need 32 + 48 + 4 = 84 bytes; 83 is truncated and 85 has unexpected data.
    const std::size_t expected = kHeaderSize + std::size_t{count} * kEntrySize + kChecksumSize;
    if (bytes.size() < expected)
        Reject("truncated: " + std::to_string(count) + " entries need " + std::to_string(expected)
               + " bytes, the file has " + std::to_string(bytes.size()));
    if (bytes.size() > expected)
        Reject("unexpected data after the checksum (" + std::to_string(bytes.size() - expected) + " bytes)");
    // With three entries the checksum covers bytes 0 to 79 and sits in bytes 80 to 83. It is read
    // straight from the vector because the reader still stands at the frequencies.
    const std::size_t body = expected - kChecksumSize;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<std::uint32_t>(bytes[body + i]) << (8 * i);
    if (stored != Crc32(bytes.data(), body))
        Reject("checksum mismatch (the file is corrupted)");

    const double lower = r.F64();
    const double upper = r.F64();
    if (auto problem = SpanProblem(lower, upper))
        Reject(*problem);
    CompensationTable table(count, MHz(lower), MHz(upper), CompensationPoint());
    for (std::uint32_t i = 0; i < count; ++i) {
        // Amplitude gets its own statement because the order in which function arguments are
        // evaluated is unspecified; two reads in one call could swap amplitude and phase.
        const Percent amplitude(r.F64());
        const CompensationPoint point(amplitude, Degrees(r.F64()));
        if (auto problem = EntryProblem(i, point))
            Reject(*problem);
        table.SetEntry(i, point);
    }
    return table;
}

// The magic and the size come first: a file that is no LUT file, or larger
// than any, is refused without reading it.
CompensationTable LoadLut(const std::string& path)
{
    InputFile file(path);
    std::vector<std::uint8_t> bytes;
    file.Read(bytes, sizeof kMagic);
    CheckMagic(bytes);
    CheckFileSize(file.Size());
    // One byte more than any LUT file shows a file that grew meanwhile.
    file.Read(bytes, kMaxFileSize + 1 - bytes.size());
    // Repeats the magic and size checks on the bytes actually read.
    return DecodeLut(bytes);
}

} // namespace detail

// Only a FileError becomes false with errno set; other exceptions, such as running out of memory,
// reach the caller.
bool CompensationTable::Save(const std::string& path) const
{
    try {
        detail::WriteFileAtomically(path, detail::EncodeLut(*this));
        return true;
    } catch (const detail::FileError& e) {
        errno = e.code;
        return false;
    }
}

CompensationTable CompensationTable::Load(const std::string& path)
{
    return detail::LoadLut(path);
}

} // namespace vexa
