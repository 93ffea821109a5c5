// LUT files: round trip, rejection of damaged files and of values no table
// may hold, and atomic, durable replacement (through links, with the right
// permissions, leaving no temporary file behind, reporting its cause).
#include "failing_folders.h"
#include "sim_fixture.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test binary stands in for the C library's fsync and umask (the
// library's calls bind to these), to see what a save asks of the system.
namespace {

// What one fsync saw: the file being flushed, and what the watched path named at the same moment.
// Keeping both in one record lets a test tell whether a flush came before or after a rename.
struct Synced {
    struct stat file;
    struct stat watched_at_that_time; // st_ino 0: the watched path did not exist
};

// Shared by the fsync and umask replacements below and the tests that read them. The mutex guards
// all the other fields, since saves may run on several threads. Recording is off by default, so
// calls outside a test's window leave no trace.
struct SystemCallLog {
    std::mutex mutex;
    bool recording = false;
    std::string watched;
    std::vector<Synced> syncs;
    int umask_changes = 0;
};

SystemCallLog& system_calls()
{
    // Built on first use, so a call to fsync or umask during static initialization would still
    // find a constructed log.
    static SystemCallLog log;
    return log;
}

} // namespace

// Notes which file is being flushed when recording is on, then performs the real flush. Tests
// therefore see the order of calls without losing their effect.
extern "C" int fsync(int fd)
{
    SystemCallLog& log = system_calls();
    {
        // The inner block releases the lock before the system call, so a slow flush does not hold
        // up other threads.
        std::lock_guard lock(log.mutex);
        if (log.recording) {
            // Zeroed first, so a failed stat of the watched path leaves st_ino at 0, the mark for
            // a path that did not exist.
            Synced s{};
            ::fstat(fd, &s.file);
            ::stat(log.watched.c_str(), &s.watched_at_that_time);
            log.syncs.push_back(s);
        }
    }
    // Goes straight to the kernel, since calling fsync here would call this function again.
    // syscall returns -1 and sets errno on failure, as fsync's callers expect.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Counts calls that change the mask. The standard call can read the mask only by setting it, so a
// reader that sets 0 and then restores 027 would count as two changes.
extern "C" mode_t umask(mode_t mask) noexcept
{
    const auto old = static_cast<mode_t>(::syscall(SYS_umask, mask));
    SystemCallLog& log = system_calls();
    std::lock_guard lock(log.mutex);
    if (log.recording && mask != old)
        ++log.umask_changes;
    return old;
}

namespace vexa::testing {
namespace {

namespace fs = std::filesystem;

// Fills all entries with random values inside the ranges a file may hold. The order of the two
// draws within an entry is up to the compiler, which is harmless because tests compare the table
// with its own reloaded copy.
CompensationTable RandomTable(std::mt19937& rng, std::size_t size, double lower, double upper)
{
    std::uniform_real_distribution<double> amp(0.0, 100.0), phase(-180.0, 180.0);
    CompensationTable t(size, MHz(lower), MHz(upper), CompensationPoint());
    for (std::size_t i = 0; i < size; ++i)
        t.SetEntry(i, CompensationPoint(Percent(amp(rng)), Degrees(phase(rng))));
    return t;
}

// Compares with exact equality, because a save must keep each real bit for bit. It returns void
// because the fatal ASSERT macros need that, and they leave this helper alone, not the calling
// test. It treats -0.0 and 0.0 as equal.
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

// Whole content of a file, or an empty vector if it cannot be opened.
std::vector<char> Bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::vector<char>& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the file is complete on return.
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The message of the VexaError that Load throws, or an empty string if the file loads. Exceptions
// of other types pass through and fail the test.
std::string LoadError(const fs::path& p)
{
    try {
        CompensationTable::Load(p.string());
    } catch (const VexaError& e) {
        return e.what();
    }
    return "";
}

// Lists hidden names too, so a leftover temporary file shows whatever it is called. Directory
// order is unspecified, hence the sort that lets tests compare whole lists.
std::vector<std::string> FilesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The format's figures (docs/lut-format.md).
constexpr std::size_t kMaxEntries = 1u << 20;
// A 32-byte header, 16 bytes per entry and a 4-byte checksum: 16,777,252 bytes for 1,048,576
// entries.
constexpr std::size_t kMaxFileSize = 36 + 16 * kMaxEntries;
// Two reals of 8 bytes start here: the lower frequency at 16 and the upper at 24.
constexpr std::size_t kSpanOffset = 16;
std::size_t EntryOffset(std::size_t i)
{
    // An entry is two reals, amplitude then phase. Entry 7 starts at 144, so its phase is at 152.
    return 32 + 16 * i;
}

// CRC-32 bit by bit, apart from the library's table-driven one.
std::uint32_t Crc32(const std::vector<char>& bytes, std::size_t size)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= static_cast<std::uint8_t>(bytes[i]);
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in exactly when a one is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Puts a real at a byte offset of a LUT file and seals it with a correct checksum.
void PutReal(std::vector<char>& file, std::size_t at, double v)
{
    std::memcpy(file.data() + at, &v, sizeof v); // little-endian host
    // The checksum covers everything but its own last 4 bytes, so it can be computed only after
    // the value is in place.
    const std::uint32_t crc = Crc32(file, file.size() - 4);
    std::memcpy(file.data() + file.size() - 4, &crc, sizeof crc);
}

int SaveErrno(const CompensationTable& table, const fs::path& path)
{
    // Cleared first, so an error left by an earlier call cannot be taken for this save's cause. A
    // result of 0 stands for success.
    errno = 0;
    const bool saved = table.Save(path.string());
    return saved ? 0 : errno;
}

mode_t ModeOf(const fs::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type and keeps the permission bits with the set-id and sticky bits.
    return st.st_mode & 07777;
}

class LutFileTest : public SimBenchTest {
protected:
    // Puts the files of a test into state_dir_, the folder whose listing shows whether a save left
    // anything behind.
    fs::path Path(const std::string& name) const { return fs::path(state_dir_) / name; }
};

TEST_F(LutFileTest, TablesComeBackExactly)
{
    std::mt19937 rng(1234);
    // Includes a single entry whose lower and upper frequencies are equal. All sizes use the same
    // file name, so from the second on a save also replaces a longer or shorter file.
    for (const auto& [size, lower, upper] :
         {std::tuple{1, 100.0, 100.0}, {2, 10.0, 20.0}, {1024, 100.0, 140.0}, {4096, 20.0, 250.0}}) {
        const CompensationTable table = RandomTable(rng, static_cast<std::size_t>(size), lower, upper);
        ASSERT_TRUE(table.Save(Path("t.lut").string()));
        ExpectSameTable(CompensationTable::Load(Path("t.lut").string()), table);
    }
}

TEST_F(LutFileTest, AFullTableTakesAtLeast2048Bytes)
{
    ASSERT_TRUE(RampTable(1024).Save(Path("full.lut").string()));
    // By the format's figures 1024 entries take 36 + 16 * 1024 = 16,420 bytes.
    EXPECT_GE(fs::file_size(Path("full.lut")), 2048u);
}

TEST_F(LutFileTest, TruncatedFilesAreRejected)
{
    ASSERT_TRUE(RampTable(64).Save(Path("t.lut").string()));
    const std::vector<char> whole = Bytes(Path("t.lut"));
    // The whole file has 36 + 16 * 64 = 1060 bytes. The cuts leave nothing, part of the magic,
    // part of the header, half of the first entry, half the file, everything but the checksum, and
    // everything but its last byte.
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
    // One byte too many must be refused as well: the length has to match the entry count exactly.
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
        // Flips a single bit, which a CRC-32 always detects, so even a flip that leaves a
        // plausible value must be refused.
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
    // The file size limit stands in for the full disk. SIGXFSZ is ignored above because by default
    // it would kill the process; with it ignored, the write fails with an error.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The new table needs 16,420 bytes, so writing breaks off after 1000. Lowering just the soft
    // limit lets the process raise it again afterwards.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked after the limit is restored, because the limit applies to all
    // files this process writes.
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

    // The earlier failures must not stand in the way of an ordinary save to the same path.
    const CompensationTable new_table = RampTable(8);
    ASSERT_TRUE(new_table.Save(Path("t.lut").string()));
    ExpectSameTable(CompensationTable::Load(Path("t.lut").string()), new_table);
}

TEST_F(LutFileTest, TheExporterWritesTheProvidedTableInTheSameFormat)
{
    CompensationTableExporter exporter(ConnectedSystem());
    // errno is cleared before each refused export, so the value checked afterwards must come from
    // that call.
    errno = 0;
    EXPECT_FALSE(exporter.ExportGlobalLUT(Path("none.lut").string())) << "exported without a table";
    EXPECT_EQ(errno, ENODATA);
    EXPECT_FALSE(fs::exists(Path("none.lut")));
    const CompensationTable table = RampTable(1024);
    exporter.ProvideGlobalTable(table);
    ASSERT_TRUE(exporter.ExportGlobalLUT(Path("x.lut").string()));
    ExpectSameTable(CompensationTable::Load(Path("x.lut").string()), table);

    // Makes the simulated system answer the export with false. The exporter must then report EIO
    // and leave no file.
    sim::Fault refused;
    refused.kind = sim::Fault::Kind::ReturnFalse;
    sim::InjectFault(sim::Call::ExportGlobalLUT, refused);
    errno = 0;
    EXPECT_FALSE(exporter.ExportGlobalLUT(Path("refused.lut").string()));
    EXPECT_EQ(errno, EIO) << "the system's refusal, not a file system's";
    EXPECT_FALSE(fs::exists(Path("refused.lut")));
}

// Whatever the path names, a failure is a VexaError that names the path and
// the cause; nothing blocks or reads without end.
TEST_F(LutFileTest, LoadRefusesWhatIsNoFileWithAVexaError)
{
    fs::create_directory(Path("folder.lut"));
    // No process writes to this fifo, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(Path("fifo.lut").c_str(), 0600), 0);
    // mkfifo's mode is reduced by the umask. Full read and write access makes sure the refusal is
    // about the kind of file and not its permissions.
    fs::permissions(Path("fifo.lut"), static_cast<fs::perms>(0666));
    ASSERT_TRUE(RampTable(4).Save(Path("locked.lut").string()));
    fs::permissions(Path("locked.lut"), fs::perms::none);
    ::chmod(state_dir_.c_str(), 0755);
    const std::vector<std::pair<std::string, const char*>> cases = {
        {Path("folder.lut").string(), "Is a directory"},
        {Path("fifo.lut").string(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {Path("missing.lut").string(), "No such file or directory"},
        {Path("locked.lut").string(), "Permission denied"},
    };
    // Root passes permission checks, so the locked file would open for it. This comes after the
    // setup, which needs the test's own rights, and the folder was opened to others above so that
    // its files can still be reached.
    const Unprivileged as_an_operator;
    for (const auto& [path, cause] : cases) {
        try {
            CompensationTable::Load(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const VexaError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(path), std::string::npos) << text;
            EXPECT_NE(text.find(cause), std::string::npos) << text;
        } catch (const std::exception& e) {
            // Kept apart from the handler above so that an escaping standard library exception is
            // reported as the wrong type, with its path.
            ADD_FAILURE() << path << ": not a VexaError: " << e.what();
        }
    }
}

// A file is refused by its first bytes and its size, before it is read: a
// huge file costs nothing. (The files are sparse: they take no disk space.)
TEST_F(LutFileTest, LoadChecksTheMagicAndTheSizeBeforeReading)
{
    ASSERT_TRUE(RampTable(1).Save(Path("one.lut").string()));
    // The complete file of a one-entry table, whose valid header is what the larger cases borrow.
    const std::vector<char> header = Bytes(Path("one.lut"));
    struct Case {
        const char* name;
        bool lut_header;
        std::uint64_t size;
        const char* refusal;
    };
    const Case cases[] = {
        {"not a LUT file, 1 TiB", false, std::uint64_t{1} << 40, "bad magic"},
        {"a LUT header, 1 TiB", true, std::uint64_t{1} << 40, "more than the largest LUT file"},
        {"a LUT header, one byte over the largest file", true, kMaxFileSize + 1,
         "more than the largest LUT file"},
    };
    for (const Case& c : cases) {
        const fs::path path = Path("big.lut");
        WriteBytes(path, c.lut_header ? header : std::vector<char>{'P', 'K', 3, 4, 0, 0, 0, 0});
        // Extends the small file with a hole. WriteBytes truncates it again on the next pass, so
        // each case starts from its own first bytes.
        fs::resize_file(path, c.size);
        EXPECT_NE(LoadError(path).find(c.refusal), std::string::npos) << c.name << ": " << LoadError(path);
    }
}

TEST_F(LutFileTest, TheLargestTableSavesAndLoadsAndALargerOneIsRefused)
{
    const CompensationTable largest = RampTable(kMaxEntries);
    ASSERT_TRUE(largest.Save(Path("largest.lut").string()));
    EXPECT_EQ(fs::file_size(Path("largest.lut")), kMaxFileSize);
    ExpectSameTable(CompensationTable::Load(Path("largest.lut").string()), largest);
    // One entry over the limit must fail with EFBIG before any file appears under the target name
    // or a temporary one.
    EXPECT_EQ(SaveErrno(RampTable(kMaxEntries + 1), Path("larger.lut")), EFBIG);
    EXPECT_EQ(FilesIn(state_dir_), std::vector<std::string>{"largest.lut"});
}

// A file whose checksum is right may still hold values that no table can:
// they are refused, naming the entry. Save refuses to write them.
TEST_F(LutFileTest, ValuesNoTableMayHoldAreRefusedWithTheirEntry)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    ASSERT_TRUE(RampTable(16).Save(Path("t.lut").string()));
    const std::vector<char> whole = Bytes(Path("t.lut"));
    struct Case {
        std::size_t at;
        double value;
        const char* refusal;
    };
    // EntryOffset(i) is an amplitude and 8 bytes further its phase; kSpanOffset is the lower
    // frequency and 8 bytes further the upper. The last case lifts the lower frequency to 150,
    // above the table's upper 140.
    const Case cases[] = {
        {EntryOffset(7), nan, "entry 7: amplitude nan is not a percentage from 0 to 100"},
        {EntryOffset(0), inf, "entry 0: amplitude inf is not a percentage from 0 to 100"},
        {EntryOffset(15), -0.5, "entry 15: amplitude -0.5 is not a percentage from 0 to 100"},
        {EntryOffset(3), 100.5, "entry 3: amplitude 100.5 is not a percentage from 0 to 100"},
        {EntryOffset(9) + 8, nan, "entry 9: phase nan is not a finite angle"},
        {EntryOffset(15) + 8, -inf, "entry 15: phase -inf is not a finite angle"},
        {kSpanOffset, nan, "frequency span is not finite"},
        {kSpanOffset + 8, -inf, "frequency span is not finite"},
        {kSpanOffset, 150.0, "lower frequency 150 MHz is above the upper frequency 140 MHz"},
    };
    for (const Case& c : cases) {
        std::vector<char> file = whole;
        // The checksum is made right again, so the file passes that test and the value itself has
        // to cause the refusal.
        PutReal(file, c.at, c.value);
        WriteBytes(Path("bad.lut"), file);
        const std::string error = LoadError(Path("bad.lut"));
        // The full text is compared, so the entry number and the printed value must be right as
        // well.
        EXPECT_EQ(error, std::string("Invalid LUT file: ") + c.refusal)
            << "value " << c.value << " at " << c.at;
    }

    const CompensationTable descending(4, MHz(140.0), MHz(100.0), CompensationPoint());
    CompensationTable nan_amplitude = RampTable(16), loud = RampTable(16), infinite_phase = RampTable(16);
    nan_amplitude.SetEntry(7, CompensationPoint(Percent(nan), Degrees(0.0)));
    loud.SetEntry(3, CompensationPoint(Percent(100.5), Degrees(0.0)));
    infinite_phase.SetEntry(9, CompensationPoint(Percent(50.0), Degrees(inf)));
    // Pointers, so the tables are not copied into the list. The first has its frequencies in the
    // wrong order; the others hold one bad entry each.
    for (const CompensationTable* table : std::initializer_list<const CompensationTable*>{
             &descending, &nan_amplitude, &loud, &infinite_phase}) {
        // Each save aims at the good file from the start of the test, which must survive the
        // refusal byte for byte.
        EXPECT_EQ(SaveErrno(*table, Path("t.lut")), EINVAL);
        EXPECT_EQ(Bytes(Path("t.lut")), whole) << "the old file was touched";
    }
    EXPECT_EQ(FilesIn(state_dir_), (std::vector<std::string>{"bad.lut", "t.lut"}));
}

TEST_F(LutFileTest, ValuesAtTheEdgesComeBackExactly)
{
    // Equal ends are allowed, and both carry the sign of zero.
    CompensationTable table(6, MHz(-0.0), MHz(-0.0), CompensationPoint());
    table.SetEntry(0, CompensationPoint(Percent(0.0), Degrees(-0.0)));
    table.SetEntry(1, CompensationPoint(Percent(-0.0), Degrees(1e308)));
    // 5e-324 is the smallest positive double, so a detour through text or a narrower type would be
    // likely to lose it.
    table.SetEntry(2, CompensationPoint(Percent(5e-324), Degrees(-1e308)));
    table.SetEntry(3, CompensationPoint(Percent(100.0), Degrees(180.0)));
    table.SetEntry(4, CompensationPoint(Percent(std::nextafter(100.0, 0.0)), Degrees(-180.0)));
    table.SetEntry(5, CompensationPoint(Percent(50.0), Degrees(5e-324)));
    ASSERT_TRUE(table.Save(Path("edges.lut").string()));
    const CompensationTable back = CompensationTable::Load(Path("edges.lut").string());
    ExpectSameTable(back, table);
    // ExpectSameTable cannot tell -0.0 from 0.0, so the sign is checked on its own.
    EXPECT_TRUE(std::signbit(back[1].Amplitude().value));
    EXPECT_TRUE(std::signbit(back.LowerFrequency().value));
}

// Every name the file system takes can be saved: the temporary file's name
// does not grow with the target's.
TEST_F(LutFileTest, NamesOfUpTo255BytesSave)
{
    const CompensationTable table = RampTable(8);
    // 255 bytes is the usual limit for one name. A temporary name made by adding a suffix to the
    // target's would still fit at 200 but not at 255.
    for (std::size_t length : {200u, 250u, 254u, 255u}) {
        const fs::path path = Path(NameOfLength(length));
        EXPECT_EQ(SaveErrno(table, path), 0) << length << " bytes";
        ExpectSameTable(CompensationTable::Load(path.string()), table);
        fs::remove(path);
    }
    // A name the file system itself refuses must fail with its own error.
    EXPECT_EQ(SaveErrno(table, Path(NameOfLength(256))), ENAMETOOLONG);
    EXPECT_TRUE(FilesIn(state_dir_).empty());
}

// A save through a symbolic link writes the file at the end of the links and
// keeps the links, as editors do; a link to nowhere yet makes its file.
TEST_F(LutFileTest, SavingThroughALinkWritesItsTarget)
{
    fs::create_directory(Path("sub"));
    const CompensationTable old_table = RampTable(4), new_table = RampTable(8);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link name, what it holds
        std::string file;                                       // where the table must land
    };
    // A relative link is resolved from the folder holding the link, not from the one the save was
    // given: sub/hop.lut holds ../real.lut, which leads back to state_dir_.
    const Case cases[] = {
        {"relative", {{"link.lut", "real.lut"}}, "real.lut"},
        {"absolute", {{"link.lut", Path("real.lut").string()}}, "real.lut"},
        {"into a folder", {{"link.lut", "sub/real.lut"}}, "sub/real.lut"},
        {"a chain", {{"link.lut", "sub/hop.lut"}, {"sub/hop.lut", "../real.lut"}}, "real.lut"},
        {"dangling", {{"link.lut", "sub/new.lut"}}, "sub/new.lut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases but the dangling one start with an old table at the end of the links, so there
        // is something to replace.
        if (std::string(c.name) != "dangling") {
            ASSERT_TRUE(old_table.Save(Path(c.file).string()));
        }
        for (const auto& [link, target] : c.links)
            fs::create_symlink(target, Path(link));

        ASSERT_TRUE(new_table.Save(Path("link.lut").string()));

        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(Path(link))) << link << " was replaced";
            // The link must hold the same text as before, so a relative link must not come back as
            // an absolute one.
            EXPECT_EQ(fs::read_symlink(Path(link)).string(), target);
        }
        ExpectSameTable(CompensationTable::Load(Path(c.file).string()), new_table);
        for (const auto& [link, target] : c.links)
            fs::remove(Path(link));
        fs::remove(Path(c.file));
        // With the case's own files gone, an empty listing here and in sub shows that no temporary
        // file stayed beside the link or beside its target.
        EXPECT_EQ(FilesIn(state_dir_), std::vector<std::string>{"sub"});
        EXPECT_TRUE(FilesIn(Path("sub")).empty());
    }

    // Two links that name each other never reach a file, so the save must give up with ELOOP.
    fs::create_symlink("loop2.lut", Path("loop1.lut"));
    fs::create_symlink("loop1.lut", Path("loop2.lut"));
    EXPECT_EQ(SaveErrno(new_table, Path("loop1.lut")), ELOOP);
}

// A new file gets 0666 less the umask, as any new file; a replaced file keeps
// its permissions. The process's umask never changes meanwhile, not even for a
// moment (another thread creating a file would get the wrong permissions).
TEST_F(LutFileTest, PermissionsFollowTheUmaskWhichNeverChanges)
{
    // Set before recording starts, so the test's own change is not counted. With 027 a new file
    // gets 0666 & ~027 = 0640, which differs from both kept modes.
    const mode_t saved_mask = ::umask(027);
    const CompensationTable table = RampTable(8);
    ASSERT_TRUE(table.Save(Path("kept-0600.lut").string()));
    fs::permissions(Path("kept-0600.lut"), static_cast<fs::perms>(0600));
    ASSERT_TRUE(table.Save(Path("kept-0664.lut").string()));
    fs::permissions(Path("kept-0664.lut"), static_cast<fs::perms>(0664));
    {
        // Released before the saves begin: the fsync and umask replacements take the same mutex,
        // and holding it across Save would deadlock.
        std::lock_guard lock(system_calls().mutex);
        system_calls().recording = true;
        system_calls().umask_changes = 0;
    }
    const bool saved = table.Save(Path("new.lut").string()) && table.Save(Path("kept-0600.lut").string())
                       && table.Save(Path("kept-0664.lut").string());
    // Recording stops and the count is taken before the old mask is restored below, since that
    // call would be counted too.
    int changes = 0;
    {
        std::lock_guard lock(system_calls().mutex);
        system_calls().recording = false;
        changes = system_calls().umask_changes;
    }
    ::umask(saved_mask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ModeOf(Path("new.lut")), 0640u);
    EXPECT_EQ(ModeOf(Path("kept-0600.lut")), 0600u);
    EXPECT_EQ(ModeOf(Path("kept-0664.lut")), 0664u);
    EXPECT_EQ(changes, 0) << "a save changed the process's umask";
}

// When Save returns true the table is on the disk: the file's data, and the
// folder after the rename (else a power loss may bring the old file back).
TEST_F(LutFileTest, ASaveFlushesTheFileAndThenTheFolder)
{
    // Gives the name an old file, so a rename can be seen as the name passing from one inode to
    // another.
    ASSERT_TRUE(RampTable(4).Save(Path("t.lut").string()));
    {
        std::lock_guard lock(system_calls().mutex);
        system_calls().recording = true;
        system_calls().watched = Path("t.lut").string();
        system_calls().syncs.clear();
    }
    const bool saved = RampTable(8).Save(Path("t.lut").string());
    std::vector<Synced> syncs;
    {
        std::lock_guard lock(system_calls().mutex);
        system_calls().recording = false;
        syncs = system_calls().syncs;
    }
    ASSERT_TRUE(saved);
    struct stat file {
    }, folder{};
    // Taken after the save, so these are the identities of the new file and its folder, to be
    // looked for in the recorded flushes.
    ASSERT_EQ(::stat(Path("t.lut").c_str(), &file), 0);
    ASSERT_EQ(::stat(state_dir_.c_str(), &folder), 0);
    // Device and inode together identify a file, whatever name it had when it was flushed.
    const auto is = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    // The new file's inode flushed while the name still led elsewhere: the data reached the disk
    // before the rename.
    const auto file_synced = std::find_if(syncs.begin(), syncs.end(), [&](const Synced& s) {
        return is(s.file, file) && !is(s.watched_at_that_time, file);
    });
    EXPECT_NE(file_synced, syncs.end()) << "the new file was not flushed before it took the name";
    // The folder flushed while the name already led to the new file: the rename itself was made
    // durable.
    EXPECT_TRUE(std::any_of(syncs.begin(), syncs.end(), [&](const Synced& s) {
        return is(s.file, folder) && is(s.watched_at_that_time, file);
    })) << "the folder was not flushed after the rename";
}

// A save killed at a random moment leaves the old or the new table, and the
// next save of the same target removes any temporary file it left.
TEST_F(LutFileTest, ASaveKilledMidwayLeavesNoTemporaryFileForTheNext)
{
#if defined(__SANITIZE_THREAD__)
    // A child forked under ThreadSanitizer spends the whole kill window in the
    // sanitizer's own start-up, so no kill lands inside a save. The case
    // checks files, not threads: the plain and AddressSanitizer runs hold it.
    GTEST_SKIP() << "fork timing is not representative under ThreadSanitizer";
#endif
    // The two tables differ in their lower frequency, 100 against 20, which is enough to tell
    // which one a killed save left.
    const CompensationTable old_table = RampTable(4096, 100.0, 140.0);
    const CompensationTable new_table = RampTable(4096, 20.0, 60.0);
    const std::string target = Path("t.lut").string();
    ASSERT_TRUE(old_table.Save(target));
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    int kills_midway = 0;
    for (int round = 0; round < 16; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child saves without pause until it is killed, so it never returns into the test
        // framework.
        if (child == 0) {
            for (;;)
                new_table.Save(target);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(child, SIGKILL);
        // Waits until the child is really gone; until then it could still be changing the folder
        // that is listed next.
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        // Anything beside the target is a temporary file, which proves that this kill landed
        // inside a save.
        if (FilesIn(state_dir_).size() > 1)
            ++kills_midway;
        // Throws if the target is torn, which fails the test.
        const CompensationTable left = CompensationTable::Load(target);
        EXPECT_TRUE(left.LowerFrequency().value == 100.0 || left.LowerFrequency().value == 20.0);

        // One ordinary save must clear whatever the dead child left.
        ASSERT_TRUE(old_table.Save(target));
        ASSERT_EQ(FilesIn(state_dir_), std::vector<std::string>{"t.lut"}) << "round " << round;
        ExpectSameTable(CompensationTable::Load(target), old_table);
    }
    // Without a kill inside a save the checks above would pass trivially, so at least one in 16
    // rounds is required.
    EXPECT_GT(kills_midway, 0) << "no kill landed in the middle of a save: the test showed nothing";
}

// Saves of one target running at once all succeed: a save removes only the
// temporary files of saves that died, never one still being written.
TEST_F(LutFileTest, ConcurrentSavesOfOneTargetAllSucceed)
{
    const std::string target = Path("t.lut").string();
    // Both threads add to it, hence atomic; it is checked once they have been joined.
    std::atomic<int> failures{0};
    const auto saver = [&](double lower) {
        const CompensationTable table = RampTable(256, lower, lower + 10.0);
        for (int i = 0; i < 40; ++i)
            if (!table.Save(target))
                ++failures;
    };
    std::thread a(saver, 100.0), b(saver, 200.0);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Which thread saved last is open, so the test asks for one file that loads and not for a
    // particular table.
    EXPECT_EQ(FilesIn(state_dir_), std::vector<std::string>{"t.lut"});
    EXPECT_NO_THROW(CompensationTable::Load(target));
}

// A failed save says why in errno, and leaves nothing behind. The saves run
// as an operator would, in a folder open to them.
TEST_F(LutFileTest, AFailedSaveLeavesItsCauseInErrno)
{
    ::chmod(state_dir_.c_str(), 0777);
    fs::create_directory(Path("read-only"));
    MakeReadOnly(Path("read-only").string());
    fs::create_directory(Path("folder.lut"));
    // The last path names the same folder with a trailing slash and must give the same cause.
    const std::vector<std::pair<fs::path, int>> cases = {
        {Path("read-only/t.lut"), EACCES}, {Path(NameOfLength(256)), ENAMETOOLONG},
        {Path("folder.lut"), EISDIR},      {Path("nowhere/t.lut"), ENOENT},
        {Path("folder.lut/"), EISDIR},
    };
    const CompensationTable table = RampTable(16);
    for (const auto& [path, cause] : cases) {
        // Lives for one pass of the loop, so the listings after the loop run with the test's own
        // rights again.
        const Unprivileged as_an_operator;
        const int got = SaveErrno(table, path);
        EXPECT_EQ(got, cause) << path << ": " << std::strerror(got);
    }
    EXPECT_TRUE(FilesIn(Path("read-only")).empty());
    EXPECT_EQ(FilesIn(state_dir_), (std::vector<std::string>{"folder.lut", "read-only"}));
}

TEST_F(LutFileTest, ASaveOntoAFullDiskLeavesENOSPC)
{
    fs::create_directory(Path("disk"));
    // The table's 16,420 bytes cannot fit into 8192, so the disk fills while the file is being
    // written.
    const FullDisk disk(Path("disk").string(), 8192);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    EXPECT_EQ(SaveErrno(RampTable(1024), Path("disk/t.lut")), ENOSPC);
    // The unfinished temporary file must be gone too, or it would keep the disk full.
    EXPECT_TRUE(FilesIn(Path("disk")).empty());
}

} // namespace
} // namespace vexa::testing
