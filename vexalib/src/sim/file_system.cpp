/*
 * Turns a set of named table images and an optional default name into plain text and back, and
 * keeps that text in one file per port. StatePath gives the file's name, SaveFileSystem serialises
 * and writes, and LoadFileSystem reads and parses. The serialiser and the parser must agree on the
 * order of the fields, so a change to one needs the same change in the other. Text that does not
 * parse is refused whole, never loaded in part.
 */
#include "sim/file_system.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

namespace vexa::sim {

namespace {

using detail::DeviceWord;

// More entries than any simulated system holds: a count beyond it is damage.
constexpr long long kMaxStoredEntries = 1 << 20;

std::string SerialiseFileSystem(const FileSystem& fs)
{
    std::ostringstream out;
    // 17 significant digits are enough for a double to read back as exactly the value written.
    out.precision(17);
    out << "vexalib-sim-state 1\n";
    // A lone dash stands for no default: the reader splits on white space and would take an empty
    // field for the next word.
    out << "default " << (fs.default_file ? *fs.default_file : "-") << "\n";
    for (const NamedImage& f : fs.files) {
        out << "file " << f.name << " " << f.image.lower_mhz << " " << f.image.upper_mhz << " "
            << f.image.words.size() << "\n";
        for (DeviceWord w : f.image.words)
            out << w.amplitude << " " << w.phase << "\n";
    }
    return out.str();
}

// Nothing when the text is not a state file this version wrote.
std::optional<FileSystem> ParseFileSystem(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    int version = 0;
    FileSystem fs;
    if (!(in >> word >> version) || word != "vexalib-sim-state" || version != 1)
        return std::nullopt;
    std::string def;
    if (!(in >> word >> def) || word != "default")
        return std::nullopt;
    if (def != "-")
        fs.default_file = def;
    // The text may end only where a new entry could start; an end inside an entry fails one of the
    // reads below.
    while (in >> word) {
        NamedImage f;
        long long count = 0;
        if (word != "file" || !(in >> f.name >> f.image.lower_mhz >> f.image.upper_mhz >> count))
            return std::nullopt;
        // Checked before any word is stored, so a damaged count is refused at once. Equal
        // frequency limits pass.
        if (count < 0 || count > kMaxStoredEntries || !std::isfinite(f.image.lower_mhz)
            || !std::isfinite(f.image.upper_mhz) || f.image.lower_mhz > f.image.upper_mhz)
            return std::nullopt;
        for (long long i = 0; i < count; ++i) {
            DeviceWord w;
            if (!(in >> w.amplitude >> w.phase))
                return std::nullopt;
            f.image.words.push_back(w);
        }
        fs.files.push_back(std::move(f));
    }
    return fs;
}

// Says once per file and process that a damaged state file was taken for a
// formatted device, so that a person finds why the stored tables are gone.
void ReportReset(const std::string& path)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    if (reported.insert(path).second)
        std::cerr << "vexalib: simulated system state file " << path
                  << " is damaged; the system starts freshly formatted\n";
}

} // namespace

std::string StatePath(const std::string& dir, const std::string& port)
{
    // A port "/dev/ttyUSB0" becomes "_dev_ttyUSB0", so its slashes cannot name directories. The
    // cast matters because isalnum is undefined for negative char values.
    std::string safe = port;
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return dir + "/" + safe + ".state";
}

FileSystem LoadFileSystem(const std::string& path)
{
    // With an error code, status does not throw. A failure other than a missing file gives a type
    // that is neither not_found nor regular, and so ends as damaged.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::not_found)
        return {};
    std::optional<FileSystem> fs;
    if (type == std::filesystem::file_type::regular) {
        try {
            const std::vector<std::uint8_t> bytes = detail::ReadFile(path);
            fs = ParseFileSystem(std::string(bytes.begin(), bytes.end()));
        } catch (const std::exception&) {
            // Unreadable: taken as damaged below.
        }
    }
    if (!fs) {
        ReportReset(path);
        return {};
    }
    return *fs;
}

void SaveFileSystem(const std::string& path, const FileSystem& fs)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string text = SerialiseFileSystem(fs);
    detail::WriteFileAtomically(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

} // namespace vexa::sim
