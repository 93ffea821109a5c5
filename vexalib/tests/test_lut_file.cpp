// LUT files: round trip, rejection of damaged files, and atomic replacement.
#include "sim_fixture.h"

#include <csignal>
#include <fstream>
#include <random>
#include <sys/resource.h>

namespace vexa::testing {
namespace {

namespace fs = std::filesystem;

CompensationTable RandomTable(std::mt19937& rng, std::size_t size, double lower, double upper)
{
    std::uniform_real_distribution<double> amp(0.0, 100.0), phase(-180.0, 180.0);
    CompensationTable t(size, MHz(lower), MHz(upper), CompensationPoint());
    for (std::size_t i = 0; i < size; ++i)
        t.SetEntry(i, CompensationPoint(Percent(amp(rng)), Degrees(phase(rng))));
    return t;
}

void ExpectSameTable(const CompensationTable& a, const CompensationTable& b)
{
    ASSERT_EQ(a.Size(), b.Size());
    EXPECT_EQ(a.LowerFrequency().value, b.LowerFrequency().value);
    EXPECT_EQ(a.UpperFrequency().value, b.UpperFrequency().value);
    for (std::size_t i = 0; i < a.Size(); ++i) {
        ASSERT_EQ(a[i].Amplitude().value, b[i].Amplitude().value) << i;
        ASSERT_EQ(a[i].Phase().value, b[i].Phase().value) << i;
    }
}

std::vector<char> Bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::vector<char>& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string LoadError(const fs::path& p)
{
    try {
        CompensationTable::Load(p.string());
    } catch (const VexaError& e) {
        return e.what();
    }
    return "";
}

std::vector<std::string> FilesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LutFileTest : public SimBenchTest {
protected:
    fs::path Path(const std::string& name) const { return fs::path(state_dir_) / name; }
};

TEST_F(LutFileTest, TablesComeBackExactly)
{
    std::mt19937 rng(1234);
    for (const auto& [size, lower, upper] :
         {std::tuple{1, 100.0, 100.0}, {2, 10.0, 20.0}, {1024, 100.0, 140.0}, {4096, 250.0, 20.0}}) {
        const CompensationTable table = RandomTable(rng, static_cast<std::size_t>(size), lower, upper);
        ASSERT_TRUE(table.Save(Path("t.lut").string()));
        ExpectSameTable(CompensationTable::Load(Path("t.lut").string()), table);
    }
}

TEST_F(LutFileTest, AFullTableTakesAtLeast2048Bytes)
{
    ASSERT_TRUE(RampTable(1024).Save(Path("full.lut").string()));
    EXPECT_GE(fs::file_size(Path("full.lut")), 2048u);
}

TEST_F(LutFileTest, TruncatedFilesAreRejected)
{
    ASSERT_TRUE(RampTable(64).Save(Path("t.lut").string()));
    const std::vector<char> whole = Bytes(Path("t.lut"));
    const std::vector<std::pair<std::size_t, const char*>> cuts = {
        {0, "bad magic"},
        {5, "bad magic"},
        {20, "truncated"},
        {40, "truncated"},
        {whole.size() / 2, "truncated"},
        {whole.size() - 4, "truncated"},
        {whole.size() - 1, "truncated"},
    };
    for (const auto& [length, word] : cuts) {
        WriteBytes(Path("cut.lut"),
                   std::vector<char>(whole.begin(), whole.begin() + static_cast<long>(length)));
        const std::string error = LoadError(Path("cut.lut"));
        EXPECT_NE(error.find(word), std::string::npos) << "cut at " << length << ": '" << error << "'";
    }
    WriteBytes(Path("long.lut"), [&] {
        auto b = whole;
        b.push_back('x');
        return b;
    }());
    EXPECT_FALSE(LoadError(Path("long.lut")).empty());
    EXPECT_NE(LoadError(Path("missing.lut")).find("missing.lut"), std::string::npos);
}

TEST_F(LutFileTest, EveryDamagedByteIsDetected)
{
    ASSERT_TRUE(RampTable(64).Save(Path("t.lut").string()));
    const std::vector<char> whole = Bytes(Path("t.lut"));
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::size_t> position(0, whole.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<char> damaged = whole;
        // Every header field, then random places anywhere.
        const std::size_t at = trial < 32 ? static_cast<std::size_t>(trial) : position(rng);
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit(rng)));
        WriteBytes(Path("bad.lut"), damaged);
        EXPECT_FALSE(LoadError(Path("bad.lut")).empty()) << "flip at byte " << at << " went unnoticed";
    }
}

TEST_F(LutFileTest, ReplacingAFileIsAtomic)
{
    const CompensationTable old_table = RampTable(4);
    ASSERT_TRUE(old_table.Save(Path("t.lut").string()));
    const std::vector<char> old_bytes = Bytes(Path("t.lut"));

    // The disk fills up in the middle of writing the new table.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool saved_big = RampTable(1024).Save(Path("t.lut").string());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(saved_big);
    EXPECT_EQ(Bytes(Path("t.lut")), old_bytes);
    EXPECT_EQ(FilesIn(state_dir_), std::vector<std::string>{"t.lut"}) << "a partial file was left behind";

    // A target that cannot be replaced, and a folder that does not exist.
    fs::create_directory(Path("dir.lut"));
    EXPECT_FALSE(old_table.Save(Path("dir.lut").string()));
    EXPECT_FALSE(old_table.Save(Path("nowhere/t.lut").string()));
    EXPECT_EQ(FilesIn(state_dir_), (std::vector<std::string>{"dir.lut", "t.lut"}));

    const CompensationTable new_table = RampTable(8);
    ASSERT_TRUE(new_table.Save(Path("t.lut").string()));
    ExpectSameTable(CompensationTable::Load(Path("t.lut").string()), new_table);
}

TEST_F(LutFileTest, TheExporterWritesTheProvidedTableInTheSameFormat)
{
    CompensationTableExporter exporter(ConnectedSystem());
    EXPECT_FALSE(exporter.ExportGlobalLUT(Path("none.lut").string())) << "exported without a table";
    EXPECT_FALSE(fs::exists(Path("none.lut")));
    const CompensationTable table = RampTable(1024);
    exporter.ProvideGlobalTable(table);
    ASSERT_TRUE(exporter.ExportGlobalLUT(Path("x.lut").string()));
    ExpectSameTable(CompensationTable::Load(Path("x.lut").string()), table);
}

} // namespace
} // namespace vexa::testing
