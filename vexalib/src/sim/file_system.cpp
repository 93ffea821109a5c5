#include "sim/file_system.h"

#include <cctype>
#include <filesystem>
#include <sstream>

namespace vexa::sim {

namespace {

using detail::DeviceWord;

std::string SerialiseFileSystem(const FileSystem& fs)
{
    std::ostringstream out;
    out.precision(17);
    out << "vexalib-sim-state 1\n";
    out << "default " << (fs.default_file ? *fs.default_file : "-") << "\n";
    for (const NamedImage& f : fs.files) {
        out << "file " << f.name << " " << f.image.lower_mhz << " " << f.image.upper_mhz << " "
            << f.image.words.size() << "\n";
        for (DeviceWord w : f.image.words)
            out << w.amplitude << " " << w.phase << "\n";
    }
    return out.str();
}

FileSystem ParseFileSystem(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    int version = 0;
    FileSystem fs;
    if (!(in >> word >> version) || word != "vexalib-sim-state" || version != 1)
        return {};
    std::string def;
    if (!(in >> word >> def) || word != "default")
        return {};
    if (def != "-")
        fs.default_file = def;
    while (in >> word) {
        NamedImage f;
        std::size_t count = 0;
        if (word != "file" || !(in >> f.name >> f.image.lower_mhz >> f.image.upper_mhz >> count))
            return {};
        f.image.words.resize(count);
        for (DeviceWord& w : f.image.words)
            if (!(in >> w.amplitude >> w.phase))
                return {};
        fs.files.push_back(std::move(f));
    }
    return fs;
}

} // namespace

std::string StatePath(const std::string& dir, const std::string& port)
{
    std::string safe = port;
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return dir + "/" + safe + ".state";
}

FileSystem LoadFileSystem(const std::string& path)
{
    try {
        const std::vector<std::uint8_t> bytes = detail::ReadFile(path);
        return ParseFileSystem(std::string(bytes.begin(), bytes.end()));
    } catch (const VexaError&) {
        return {};
    }
}

void SaveFileSystem(const std::string& path, const FileSystem& fs)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string text = SerialiseFileSystem(fs);
    detail::WriteFileAtomically(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

} // namespace vexa::sim
