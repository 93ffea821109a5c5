// LUT files (docs/lut-format.md) and atomic file replacement.
#include "internal.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa {

namespace detail {

namespace {

constexpr std::uint8_t kMagic[8] = {'V', 'X', 'L', 'U', 'T', '\r', '\n', 0x1A};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kChecksumSize = 4;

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
    void F64(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Unsigned(bits, 8);
    }

private:
    void Unsigned(std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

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
    void Skip(std::size_t n) { pos_ += n; }

private:
    std::uint64_t Unsigned(int bytes)
    {
        std::uint64_t v = 0;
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

std::string ErrnoText(const std::string& what, const std::string& path)
{
    return what + " '" + path + "': " + std::strerror(errno);
}

} // namespace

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
    w.U32(Crc32(out.data(), out.size()));
    return out;
}

CompensationTable DecodeLut(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        Reject("not a LUT file (bad magic)");
    if (bytes.size() < kHeaderSize + kChecksumSize)
        Reject("truncated header (" + std::to_string(bytes.size()) + " bytes)");
    Reader r(bytes);
    r.Skip(sizeof kMagic);
    const std::uint16_t version = r.U16();
    if (version != kVersion)
        Reject("unsupported version " + std::to_string(version) + " (this library reads version "
               + std::to_string(kVersion) + ")");
    r.U16();
    const std::uint32_t count = r.U32();
    if (count == 0)
        Reject("entry count is 0");
    const std::size_t expected = kHeaderSize + std::size_t{count} * kEntrySize + kChecksumSize;
    if (bytes.size() < expected)
        Reject("truncated: " + std::to_string(count) + " entries need " + std::to_string(expected)
               + " bytes, the file has " + std::to_string(bytes.size()));
    if (bytes.size() > expected)
        Reject("unexpected data after the checksum (" + std::to_string(bytes.size() - expected) + " bytes)");
    const std::size_t body = expected - kChecksumSize;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<std::uint32_t>(bytes[body + i]) << (8 * i);
    if (stored != Crc32(bytes.data(), body))
        Reject("checksum mismatch (the file is corrupted)");

    const double lower = r.F64();
    const double upper = r.F64();
    if (!std::isfinite(lower) || !std::isfinite(upper))
        Reject("frequency span is not finite");
    CompensationTable table(count, MHz(lower), MHz(upper), CompensationPoint());
    for (std::uint32_t i = 0; i < count; ++i) {
        const double a = r.F64();
        const double p = r.F64();
        table.SetEntry(i, CompensationPoint(Percent(a), Degrees(p)));
    }
    return table;
}

void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw VexaError(ErrnoText("Cannot create a file beside", path));
    bool ok = true;
    std::string error;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            error = ErrnoText("Cannot write", temp);
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = ErrnoText("Cannot flush", temp);
    }
    // New files get the usual permissions rather than mkstemp's owner-only ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = ErrnoText("Cannot close", temp);
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = ErrnoText("Cannot replace", path);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw VexaError(error);
    }
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw VexaError("Cannot open '" + path + "': " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw VexaError("Cannot read '" + path + "'");
    return bytes;
}

} // namespace detail

bool CompensationTable::Save(const std::string& path) const
{
    try {
        detail::WriteFileAtomically(path, detail::EncodeLut(*this));
        return true;
    } catch (const VexaError&) {
        return false;
    }
}

CompensationTable CompensationTable::Load(const std::string& path)
{
    return detail::DecodeLut(detail::ReadFile(path));
}

} // namespace vexa
