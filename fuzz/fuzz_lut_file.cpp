// The LUT file reader against an independent reading of the format
// (vexalib/docs/lut-format.md): a file loads exactly when the format's checks
// pass (values no table may hold included), a refusal names the first failed
// check (and the entry), and a loaded table holds the file's values bit for
// bit, saves to the same bytes (reserved field cleared) and loads back
// unchanged.
//
// Input: one control byte, then the file. Control bit 0 seals the file with a
// correct checksum first, so that mutations of the header and the entries get
// past the checksum to the checks behind it.
#include <vexalib/vexalib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kMagic[8] = {0x56, 0x58, 0x4C, 0x55, 0x54, 0x0D, 0x0A, 0x1A};
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kReservedOffset = 10;
constexpr std::uint64_t kMaxEntries = 1u << 20;
constexpr std::uint64_t kMaxFileSize = kHeaderSize + kMaxEntries * kEntrySize + kChecksumSize;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "LUT file: %s\n", what.c_str());
    std::abort();
}

// CRC-32 bit by bit (reflected polynomial 0xEDB88320), apart from the
// library's table-driven one.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::uint64_t little_endian(const Bytes& b, std::size_t at, int size)
{
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

double real_at(const Bytes& b, std::size_t at)
{
    const std::uint64_t bits = little_endian(b, at, 8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint64_t bits_of(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

void seal(Bytes& file)
{
    if (file.size() < kChecksumSize)
        return;
    const std::size_t body = file.size() - kChecksumSize;
    const std::uint32_t crc = crc32(file.data(), body);
    for (std::size_t i = 0; i < kChecksumSize; ++i)
        file[body + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// The first check of the format that the file fails, as a piece of the text
// the reader must give; empty when the file is valid.
std::string first_failed_check(const Bytes& f)
{
    if (f.size() < sizeof kMagic || std::memcmp(f.data(), kMagic, sizeof kMagic) != 0)
        return "bad magic";
    if (f.size() > kMaxFileSize)
        return "more than the largest LUT file";
    if (f.size() < kHeaderSize + kChecksumSize)
        return "truncated header";
    if (little_endian(f, 8, 2) != 1)
        return "unsupported version";
    const std::uint64_t count = little_endian(f, 12, 4);
    if (count == 0 || count > kMaxEntries)
        return "entry count";
    const std::uint64_t expected = kHeaderSize + count * kEntrySize + kChecksumSize;
    if (f.size() < expected)
        return "truncated:";
    if (f.size() > expected)
        return "unexpected data after the checksum";
    if (little_endian(f, f.size() - kChecksumSize, 4) != crc32(f.data(), f.size() - kChecksumSize))
        return "checksum mismatch";
    const double lower = real_at(f, 16);
    const double upper = real_at(f, 24);
    if (!std::isfinite(lower) || !std::isfinite(upper))
        return "frequency span";
    if (upper < lower)
        return "above the upper frequency";
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + i * kEntrySize;
        const double amplitude = real_at(f, at);
        if (std::isnan(amplitude) || amplitude < 0.0 || amplitude > 100.0)
            return "entry " + std::to_string(i) + ": amplitude";
        if (!std::isfinite(real_at(f, at + 8)))
            return "entry " + std::to_string(i) + ": phase";
    }
    return {};
}

// Files live on a memory file system where there is one: Save flushes to disk.
struct Scratch {
    std::filesystem::path dir;
    std::string input;
    std::string saved;

    Scratch()
    {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "fuzz_lut_file.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            fail("no scratch folder");
        dir = pattern;
        input = (dir / "input.lut").string();
        saved = (dir / "saved.lut").string();
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

const Scratch& scratch()
{
    static const Scratch s;
    return s;
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write " + path);
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void check_table_is_file(const vexa::CompensationTable& t, const Bytes& f)
{
    if (t.Size() != little_endian(f, 12, 4))
        fail("entry count differs from the file");
    if (bits_of(t.LowerFrequency().value) != little_endian(f, 16, 8)
        || bits_of(t.UpperFrequency().value) != little_endian(f, 24, 8))
        fail("frequency span differs from the file");
    for (std::size_t i = 0; i < t.Size(); ++i) {
        const std::size_t at = kHeaderSize + i * kEntrySize;
        if (bits_of(t[i].Amplitude().value) != little_endian(f, at, 8)
            || bits_of(t[i].Phase().value) != little_endian(f, at + 8, 8))
            fail("entry " + std::to_string(i) + " differs from the file");
    }
}

void check_loaded(const vexa::CompensationTable& table, const Bytes& file)
{
    check_table_is_file(table, file);
    if (!table.Save(scratch().saved))
        fail("a loaded table could not be saved");
    Bytes expected = file;
    expected[kReservedOffset] = 0;
    expected[kReservedOffset + 1] = 0;
    seal(expected);
    const Bytes saved = read_file(scratch().saved);
    if (saved != expected)
        fail("the saved file differs from the loaded one");
    check_table_is_file(vexa::CompensationTable::Load(scratch().saved), saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Bytes file(data + 1, data + size);
    if (data[0] & 1u)
        seal(file);
    write_file(scratch().input, file);
    const std::string problem = first_failed_check(file);
    try {
        const vexa::CompensationTable table = vexa::CompensationTable::Load(scratch().input);
        if (!problem.empty())
            fail("loaded a file with this problem: " + problem);
        check_loaded(table, file);
    } catch (const vexa::VexaError& e) {
        const std::string text = e.what();
        if (problem.empty())
            fail("refused a valid file: " + text);
        if (text.rfind("Invalid LUT file: ", 0) != 0 || text.find(problem) == std::string::npos)
            fail("refusal \"" + text + "\" does not name the first problem: " + problem);
    }
    return 0;
}
