// The simulated system behaves like hardware where hardware draws lines: a
// damaged state file reads as a formatted device, tones and tables outside
// the reported range are refused, every bad bench setting item is reported,
// and one process at a time holds a system.
#include "sim_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

// POSIX leaves it to the program to declare this variable. OtherProcess walks it to pass the
// parent's environment on to its child, without the VEXALIB_SIM_ settings.
extern char** environ;

namespace vexa::testing {
namespace {

using namespace std::chrono_literals;

// A final newline adds no empty element, so "a\n" gives one line and "" gives none. The tests rely
// on this to count warnings by the size of the result.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class DeviceRulesTest : public SimBenchTest {};

// ---------------------------------------------------------------- damaged state files

struct Damage {
    const char* name;
    // A function rather than a text, because one case puts a folder at the path instead of a file.
    std::function<void(const std::string& path)> make;
};

void Write(const std::string& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
    // closed before a later call reads the file. Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<Damage> Damages()
{
    // A well-formed start that also names LUTDFLT as the default. In the cases built on it the
    // damage therefore lies in the file record, and the default must be dropped along with it.
    const std::string head = "vexalib-sim-state 1\ndefault LUTDFLT\n";
    // The inner lambda holds its own copy of the text, since the returned functions run after this
    // one has ended.
    const auto text = [](std::string t) { return [t](const std::string& p) { Write(p, t); }; };
    return {
        {"negative entry count", text(head + "file LUTDFLT 100 140 -5\n")},
        {"huge entry count", text(head + "file LUTDFLT 100 140 99999999999999\n")},
        {"fewer entries than counted", text(head + "file LUTDFLT 100 140 3\n1 2\n3 4\n")},
        {"word out of range", text(head + "file LUTDFLT 100 140 1\n70000 2\n")},
        {"span upside down", text(head + "file LUTDFLT 140 100 1\n1 2\n")},
        {"another format", text("PK\x03\x04 not a state file")},
        {"empty", text("")},
        {"a folder in its place",
         [](const std::string& p) { std::filesystem::create_directories(p + "/x"); }},
    };
}

TEST_F(DeviceRulesTest, ADamagedStateFileReadsAsAFormattedDeviceAndIsNamedOnce)
{
    int round = 0;
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.name);
        // Each round gets a folder of its own (0, 1, 2 and so on), so nothing written for one kind
        // of damage is there for the next.
        const std::string dir = state_dir_ + "/" + std::to_string(round++);
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/SIM0.state";
        damage.make(path);

        ::testing::internal::CaptureStderr();
        // The capture spans both this call and the reset. A warning repeated by the second would
        // make two lines and fail the count below.
        EXPECT_NO_THROW(sim::SetStateDir(dir));
        EXPECT_NO_THROW(sim::ResetBench());
        const std::vector<std::string> said = Lines(::testing::internal::GetCapturedStderr());
        // This must be an ASSERT because said[0] is read next. A failure ends the whole test, so
        // later kinds of damage are then not tried.
        ASSERT_EQ(said.size(), 1u) << "one line, once";
        EXPECT_NE(said[0].find(path), std::string::npos) << said[0];

        const std::vector<VexaSystem> systems = ConnectionList().Scan();
        ASSERT_EQ(systems.size(), 1u);
        VexaSystem s = systems[0];
        EXPECT_NO_THROW(s.Connect());
        // The state is taken after Connect, the point at which a stored default would become the
        // live table. All three checks together mean that nothing of the damaged file got through.
        const sim::DeviceState st = sim::State();
        EXPECT_TRUE(st.files.empty());
        EXPECT_FALSE(st.default_file);
        EXPECT_FALSE(st.live_table);
        s.Disconnect();
    }
}

TEST_F(DeviceRulesTest, AStoreReplacesADamagedStateFile)
{
    Write(state_dir_ + "/SIM0.state", "vexalib-sim-state 1\ndefault A\nfile A 100 140 -5\n");
    ::testing::internal::CaptureStderr();
    // The warning is expected here and checked by the test above. The capture just keeps it out of
    // the test output.
    sim::ResetBench();
    ::testing::internal::GetCapturedStderr();
    VexaSystem s = ConnectedSystem();
    CompensationTableDownload d(s, RampTable(8));
    EXPECT_EQ(d.Store(FileDefault_DEFAULT, "LUTDFLT"), 0);
    // The reset makes the simulator read the folder again. Had Store left the damaged text in
    // place, the device would come up formatted and the count would be 0 instead of 1.
    sim::ResetBench();
    EXPECT_EQ(sim::State().files.size(), 1u) << "read back after a power cycle";
}

// ---------------------------------------------------------------- the reported range

TEST_F(DeviceRulesTest, TonesOutsideTheReportedRangeAreRefused)
{
    VexaSystem s = ConnectedSystem();
    SignalPath sp(s);
    const Capabilities cap = s.Synth().GetCap();
    // Both limits belong to the range. The loop ends with the upper one playing, and the refusals
    // below are measured against that tone.
    for (double f : {cap.lower_frequency.value, cap.upper_frequency.value}) {
        sp.SetCalibrationTone(FAP(MHz(f), Percent(10.0), Degrees(0.0)));
        EXPECT_EQ(sim::State().tone->freq.value, f);
    }
    // 0.5 and 500.5 lie just outside 1 to 500. NaN needs its own case: it compares false with both
    // limits, so a check of the form "below lower or above upper" would let it pass.
    for (double f : {0.0, 0.5, 500.5, 1e308, -1.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(f);
        try {
            sp.SetCalibrationTone(FAP(MHz(f), Percent(10.0), Degrees(0.0)));
            ADD_FAILURE() << "accepted";
        } catch (const VexaError& e) {
            EXPECT_NE(std::string(e.what()).find("outside the range of SIM0 (1 to 500 MHz)"),
                      std::string::npos)
                << e.what();
        }
        // A refusal must come before any change to the device, so the 500 MHz tone set by the last
        // good call has to be there after each bad one.
        EXPECT_EQ(sim::State().tone->freq.value, cap.upper_frequency.value) << "the tone played on";
    }
}

TEST_F(DeviceRulesTest, TablesWhoseSpanLeavesTheRangeAreNeitherTakenNorStored)
{
    VexaSystem s = ConnectedSystem();
    // Each span breaks the range in its own way: far above it, below it at the lower end, just
    // above it at the upper end, and wholly below it.
    const struct {
        double lower, upper;
    } spans[] = {{100.0, 1e308}, {0.5, 140.0}, {100.0, 500.5}, {0.0, 0.0}};
    for (const auto& span : spans) {
        SCOPED_TRACE(span.upper);
        CompensationTableDownload d(s, RampTable(16, span.lower, span.upper));
        try {
            d.StartDownload();
            ADD_FAILURE() << "download started";
        } catch (const VexaError& e) {
            EXPECT_NE(std::string(e.what()).find("SIM0 works from 1 to 500 MHz"), std::string::npos)
                << e.what();
        }
        // The same download object goes on to verify and store after its refused start, so each of
        // the three operations has to apply the range itself.
        EXPECT_THROW(d.StartVerify(), VexaError);
        EXPECT_THROW(d.Store(FileDefault_DEFAULT, "LUTDFLT"), VexaError);
    }
    // Taken after all four spans, so it covers twelve refused calls: none may have left a file or
    // a live table behind.
    const sim::DeviceState st = sim::State();
    EXPECT_TRUE(st.files.empty());
    EXPECT_FALSE(st.live_table);
    // The limits are inclusive for tables as they are for tones: a span of exactly 1 to 500 MHz is
    // stored.
    CompensationTableDownload whole(s, RampTable(16, 1.0, 500.0));
    EXPECT_EQ(whole.Store(FileDefault_DEFAULT, "LUTDFLT"), 0) << "the whole range is fine";
}

// ---------------------------------------------------------------- the bench setting

TEST_F(DeviceRulesTest, EveryBadItemOfTheBenchSettingIsReportedAndSkipped)
{
    const struct {
        const char* setting;
        // The quote marks are part of the text searched for. That makes an empty value visible as
        // '' and keeps '3x' from matching a report that names only 3. An unknown key is quoted as
        // the whole item.
        const char* named; // what the report must quote
    } cases[] = {
        {"systems=abc", "'abc'"},
        {"systems=3x", "'3x'"},
        {"systems=17", "'17'"},
        {"systems=", "''"},
        {"fault=verify-fail:-5", "'-5'"},
        {"fault=verify-fail:x", "'x'"},
        {"fault=subscribe:abc", "'abc'"},
        {"fault=subscribe:7", "'7'"},
        {"fault=scan:3", "'3'"},
        {"fault=bogus", "'bogus'"},
        {"link=fast", "'fast'"},
        {"meter=99999", "'99999'"},
        {"meter=", "''"},
        {"wavelength=green", "'green'"},
        {"colour=red", "'colour=red'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Starts each round without faults, so an item from an earlier round cannot disturb the
        // connection tried at the end of this one.
        sim::ClearFaults();
        ::testing::internal::CaptureStderr();
        sim::ResetBenchFromSetting(c.setting);
        const std::vector<std::string> said = Lines(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("VEXALIB_SIM_BENCH"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(c.named), std::string::npos) << said[0];
        // The bad item is skipped: one system that works as usual.
        ASSERT_EQ(ConnectionList().Scan().size(), 1u);
        VexaSystem s = FirstSystem();
        EXPECT_NO_THROW(s.Connect());
        s.Disconnect();
    }
    // Leaves the instant link timing in force after the settings tried above, one of which was
    // about the link.
    sim::SetLinkTiming(InstantLink());
}

TEST_F(DeviceRulesTest, GoodItemsBesideABadOneStillApply)
{
    ::testing::internal::CaptureStderr();
    // Three items are bad: verify-fail:-5, subscribe:abc and the second systems. The bad systems=x
    // must not undo systems=2, and connect-once must survive between two bad neighbours in the
    // same list.
    sim::ResetBenchFromSetting("systems=2; fault=verify-fail:-5,connect-once,subscribe:abc; systems=x");
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStderr()).size(), 3u);
    std::vector<VexaSystem> systems = ConnectionList().Scan();
    ASSERT_EQ(systems.size(), 2u);
    // The fault is used up by the first attempt, so the same call succeeds on the next line. Using
    // the second system also shows that it is a working one.
    EXPECT_THROW(systems[1].Connect(), VexaError) << "connect-once applies";
    EXPECT_NO_THROW(systems[1].Connect());
}

// ---------------------------------------------------------------- one process holds a system

// Another process of this test program that holds SIM0 of a state folder on
// command: "connect" and "disconnect" lines in, "held", "freed" or
// "error ..." lines out, over the socket on fd 3. It runs only when spawned
// by the test below.
TEST(SimHolder, DISABLED_HoldsTheSystemOnCommand)
{
    // Reading and writing get separate streams, each with its own descriptor, because one stdio
    // stream cannot switch freely between the two on a socket.
    FILE* commands = ::fdopen(3, "r");
    FILE* answers = ::fdopen(::dup(3), "w");
    ASSERT_TRUE(commands && answers);
    VexaSystem s = ConnectionList().Scan().at(0);
    char line[64];
    // The loop ends when the parent closes its end of the socket. fgets keeps the newline, which
    // is why the comparison below includes it.
    while (std::fgets(line, sizeof line, commands)) {
        try {
            if (std::string(line) == "connect\n") {
                s.Connect();
                std::fputs("held\n", answers);
            } else {
                // Whatever is not "connect" counts as a disconnect.
                s.Disconnect();
                std::fputs("freed\n", answers);
            }
        } catch (const VexaError& e) {
            // A refusal is sent back as an answer and the loop goes on, so the parent can compare
            // the message and ask again later.
            std::fprintf(answers, "error %s\n", e.what());
        }
        // A stream on a socket is buffered in full. Without the flush the answer would stay here
        // while the parent waits for it.
        std::fflush(answers);
    }
}

// Starts this same executable again as the holder and talks to it in step: one command, one
// answer. Since Ask waits for the answer, the child has finished its connect or disconnect before
// the test goes on. The object owns the process and the parent's end of the socket.
class OtherProcess {
public:
    explicit OtherProcess(const std::string& state_dir)
    {
        int ends[2];
        // Close-on-exec keeps the parent's end out of the child. If the child had a copy, closing
        // the channel here would never show it an end of file.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // Far from fd 3, so that moving it there is a real dup2 (which clears
        // close-on-exec) and clobbers nothing.
        const int child_end = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 100);
        ::close(ends[1]);
        channel_ = ends[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, child_end, 3);
        std::vector<std::string> env = {"VEXALIB_SIM_STATE_DIR=" + state_dir, "VEXALIB_SIM_BENCH=meter=off"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VEXALIB_SIM_", 12) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        // The pointers lead into the strings of env, so they are collected once env is complete.
        // Adding to it afterwards could move the strings.
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=SimHolder.DISABLED_HoldsTheSystemOnCommand";
        // The filter alone is not enough: GoogleTest skips names that start with DISABLED_ unless
        // this flag is given.
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(child_end);
    }

    ~OtherProcess()
    {
        ::close(channel_);
        Kill();
    }

    // Sends a command and waits for the answer line ("" when none comes).
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        // If the child has died, MSG_NOSIGNAL makes send fail with an error instead of ending the
        // test program with SIGPIPE.
        if (::send(channel_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "";
        std::string answer;
        char c = 0;
        pollfd p{channel_, POLLIN, 0};
        // Reads byte by byte, so nothing after the newline is taken from the socket. The 30
        // seconds apply to each byte, and a timeout or a closed socket returns what has come so
        // far.
        while (::poll(&p, 1, 30000) == 1 && ::recv(channel_, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        return answer;
    }

    // Ends the process as a crash would: no disconnect, no clean-up.
    void Kill()
    {
        // Covers a failed start and a second call. It matters because kill with -1 would signal
        // every process this user may signal.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // The destructor calls Kill again after a test has done so, and must then find nothing to
        // end.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int channel_ = -1;
};

TEST_F(DeviceRulesTest, OneProcessHoldsASystemUntilItDisconnectsOrDies)
{
    OtherProcess other(state_dir_);
    ASSERT_EQ(other.Ask("connect"), "held");
    VexaSystem s = FirstSystem();
    try {
        s.Connect();
        ADD_FAILURE() << "connected a system another process holds";
    } catch (const VexaError& e) {
        EXPECT_EQ(std::string(e.what()), "System SIM0 is in use by another process");
    }
    EXPECT_THROW(s.Open(), VexaError);
    // The refused Connect and Open must leave no half-made connection in this process.
    EXPECT_FALSE(sim::State().connected);

    ASSERT_EQ(other.Ask("disconnect"), "freed");
    EXPECT_NO_THROW(s.Connect());
    // The roles are now reversed: this process holds the system and the child is refused. The
    // child puts "error " in front of the same message.
    EXPECT_EQ(other.Ask("connect"), "error System SIM0 is in use by another process");
    s.Connect(); // connecting twice in one process is no conflict
    // One Disconnect has to undo both Connects above, or the child could not take the system on
    // the next line.
    s.Disconnect();

    ASSERT_EQ(other.Ask("connect"), "held");
    EXPECT_THROW(s.Connect(), VexaError);
    // Kill returns after the child has been waited for, so the Connect that follows cannot race
    // with its death.
    other.Kill();
    EXPECT_NO_THROW(s.Connect()) << "the system is free once its holder has died";
}

} // namespace
} // namespace vexa::testing
