// The simulated power meter as an instrument: the IEEE 488.2 side of its SCPI
// dialect (common commands, status registers, compound messages, header
// forms), the lightwave and PM: dialects, its fault modes, the bench setting
// items that choose them, and its silence unless asked.
#include "sim_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace vexa::testing {
namespace {

using namespace std::chrono_literals;

// A raw TCP client that keeps each reply line as it came, line end included.
class RawClient {
public:
    explicit RawClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // A failed connection is only remembered, and a test asks for it through Connected().
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool Connected() const { return connected_; }

    void Send(const std::string& message)
    {
        const std::string line = message + "\n";
        // ASSERT in a void helper leaves this helper alone, so the calling test runs on after a
        // failed send.
        ASSERT_EQ(::send(fd_, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    }

    // The next line with its line end, or "<timeout>".
    std::string RawLine(std::chrono::milliseconds limit = 3000ms)
    {
        // One deadline for the whole line, so a reply that trickles in piece by piece does not
        // extend the wait.
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The buffer is searched before the socket is touched, because one recv can bring
            // several lines. With "1\n1\n" the second call returns its line without waiting for
            // data that would never come.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The remaining time is tested first because poll takes a negative timeout as "wait
            // without limit". Less than a whole millisecond left counts as run out.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "<timeout>";
            char chunk[256];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // 0 means that the meter closed the connection, and an error is reported the same way.
            // Any part of a line still in the buffer is not returned.
            if (n <= 0)
                return "<closed>";
            // The chunk may stop in the middle of a line, so the loop goes back to search again.
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The next line without its line end.
    std::string Line(std::chrono::milliseconds limit = 3000ms)
    {
        std::string line = RawLine(limit);
        // The newline has to go first, since the carriage return stands before it: "1064\r\n"
        // becomes "1064". Markers such as "<timeout>" pass through unchanged.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    // Returns the next unread line, which is the answer to this message only if earlier replies
    // have been read. With a meter that answers twice, the second copy needs a Line() of its own.
    std::string Query(const std::string& message)
    {
        Send(message);
        return Line();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

// With the noise set to zero this gives fixed texts to compare: 2.000000E-03 in watts, and 10 *
// log10(2) = 3.0103 in dBm.
constexpr double kOffsetW = 2e-3; // every reading in the dark, without noise

class SimMeterTest : public SimBenchTest {
protected:
    void SetUp() override
    {
        // The base sets up the bench first, and the quiet optics are then laid over it.
        SimBenchTest::SetUp();
        sim::OpticsSetting quiet;
        quiet.meter_noise = 0.0;
        quiet.meter_dark_noise_w = 0.0;
        quiet.meter_offset_w = kOffsetW;
        sim::SetOptics(quiet);
    }

    void TearDown() override
    {
        // The meter stops before its behaviour and optics go back to their defaults, and the base
        // fixture is torn down last, in the reverse order of SetUp.
        sim::StopMeter();
        sim::SetMeterBehaviour({});
        sim::SetOptics(sim::OpticsSetting{});
        SimBenchTest::TearDown();
    }

    static int Start(sim::MeterBehaviour behaviour = {})
    {
        // The behaviour is set before the meter starts because some of it, such as starting in
        // dBm, concerns the start itself. Port 0 leaves the choice of a free port open, and the
        // result is the port for RawClient to connect to.
        sim::SetMeterBehaviour(behaviour);
        return sim::StartMeter(0);
    }
};

// A message sent and the line it must bring back ("" for none: the next
// query's reply must then come first).
struct Exchange {
    std::string send;
    std::string reply;
};

void RunScript(RawClient& meter, const std::vector<Exchange>& script)
{
    // The lines form one session and build on each other, so their order matters. A wrong reply
    // does not stop the script: one reply too many or too few shifts the comparisons after it, and
    // the first failure is the one to look at.
    for (const Exchange& e : script) {
        meter.Send(e.send);
        if (!e.reply.empty()) {
            EXPECT_EQ(meter.Line(), e.reply) << "after " << e.send;
        }
    }
}

TEST_F(SimMeterTest, CommonCommandsAndStatusRegistersFollowIeee4882)
{
    RawClient meter(Start());
    ASSERT_TRUE(meter.Connected());
    // The 100 is 4 for the queued error, 32 because *ESE 32 lets the command error into the
    // summary, and 64 because *SRE 32 turns that summary into a service request. SYST:ERR? then
    // takes away the 4, and reading *ESR? takes away the rest, which gives 0. *ESE 300 does not
    // fit an eight-bit register and must leave the 32 in place, as the later *ESE? shows.
    RunScript(meter, {
                         {"*ESR?", "128"}, // power on, read once
                         {"*ESR?", "0"},
                         {"*RST; *OPC?", "1"}, // how a lab's script starts
                         {"*IDN?", "VEXALIB,SIMULATED POWER METER,SIM-PM-0,1.0"},
                         {"*TST?", "0"},
                         {"*WAI;*OPC?", "1"},
                         {"*OPC", ""},
                         {"*ESR?", "1"},
                         {"SENS:FOO 3", ""}, // a command error
                         {"*STB?", "4"},     // an error is queued
                         {"*ESE 32;*SRE 32;*ESE?;*SRE?", "32;32"},
                         {"*STB?", "100"}, // queue, event summary, service request
                         {"SYST:ERR?", "-113,\"Undefined header\""},
                         {"*ESR?", "32"},
                         {"*STB?", "0"},
                         {"SENS:CORR:WAV 1e9", ""}, // an execution error
                         {"*ESR?", "16"},
                         {"*ESE 300", ""},
                         {"*CLS;*STB?", "0"}, // cleared the queue, not the enables
                         {"*ESE?;*SRE?", "32;32"},
                         {"*IDN? 3", ""},
                         {"SYST:ERR?", "-108,\"Parameter not allowed\""},
                         {"SYST:ERR?;VERS?", "0,\"No error\";1999.0"}, // VERSion under SYSTem
                     });
}

TEST_F(SimMeterTest, HeadersTakeEitherFormAndCompoundMessagesFollowThePath)
{
    RawClient meter(Start());
    const std::string reading = "2.000000E-03";
    // A header after a semicolon continues from the node of the one before it, and a leading colon
    // returns to the root. So POW:UNIT after SENS:CORR:WAV is looked up below SENS:CORR and fails,
    // while UNIT? after :SENS:POW:UNIT finds its place. The *RST line shows the unit and the
    // wavelength back at W and 633.
    RunScript(meter, {
                         {"MEAS:SCAL:POW:DC?", reading},
                         {"measure:scalar:power:dc?", reading},
                         {"MEAS?;:READ?;READ:POW?", reading + ";" + reading + ";" + reading},
                         {"SENS:CORR:WAV 1064;WAV?", "1.064000E+03"}, // relative to SENS:CORR
                         {":CORR:WAV?", "1.064000E+03"},              // SENSe is optional
                         {"SENS:CORR:WAV 532NM;POW:UNIT W", ""},      // POW is no node of CORR
                         {"SYST:ERR?", "-113,\"Undefined header\""},
                         {"SENS:CORR:WAV 532;:SENS:POW:UNIT DBM;UNIT?", "DBM"},
                         {"READ?", "3.010300E+00"}, // 2 mW in dBm
                         {"*RST;POW:UNIT?;:CORR:WAV?", "W;6.330000E+02"},
                         {"*IDN?;*OPC?", "VEXALIB,SIMULATED POWER METER,SIM-PM-0,1.0;1"},
                     });
}

TEST_F(SimMeterTest, FetchGivesTheLastReadingUntilTheMeterIsConfiguredAgain)
{
    RawClient meter(Start());
    // A refused FETC? sends no line and only queues -230, so the next line to arrive is the answer
    // to SYST:ERR?. INIT takes a reading without sending it, CONF discards it, and READ? supplies
    // a new one for the last FETCh.
    RunScript(meter, {
                         {"FETC?", ""}, // nothing measured since power-up
                         {"SYST:ERR?", "-230,\"Data corrupt or stale\""},
                         {"INIT;FETC?", "2.000000E-03"},
                         {"CONF:POW;:CONF?", "POW"},
                         {"FETC?", ""},
                         {"SYST:ERR?", "-230,\"Data corrupt or stale\""},
                         {"READ?;FETCh:POWer?", "2.000000E-03;2.000000E-03"},
                     });
}

TEST_F(SimMeterTest, TheLightwaveDialectAddressesSlotOneAndTakesWavelengthsInMetres)
{
    // Only the dialect is given, and the other fields of the behaviour keep their defaults.
    RawClient meter(Start({sim::MeterDialect::Lightwave}));
    // The unit is a number here: +1 for watts and +0 for dBm. The last FETC1 follows a change of
    // unit without a new READ1, so the reading taken as 2 mW comes back as 3.0103 dBm. A bare
    // wavelength counts as metres, so 1.55E-6 is accepted and 1064 is not.
    RunScript(meter, {
                         {"*IDN?", "VEXALIB,LIGHTWAVE MULTIMETER (SIMULATED),SIM-LW-0,1.0"},
                         {"SENS1:POW:WAV 1064NM;WAV?", "+1.06400000E-06"},
                         {"SENS1:POW:WAV 1.55E-6;WAV?", "+1.55000000E-06"},
                         {"SENS2:POW:WAV 1064NM", ""}, // no sensor in slot 2
                         {"SYST:ERR?", "-113,\"Undefined header\""},
                         {"SENS1:POW:WAV 1064", ""}, // 1064 m
                         {"SYST:ERR?", "-222,\"Data out of range\""},
                         {"SENS1:POW:UNIT?", "+1"},
                         {"SENS1:POW:RANG:AUTO 0;AUTO?", "+0"},
                         {"READ1:POW?;*OPC?", "+2.00000000E-03;1"},
                         {"SENS1:CHAN1:POW:UNIT 0;UNIT?", "+0"},
                         {"FETC1:CHAN1:POW?", "+3.01029996E+00"},
                     });
}

TEST_F(SimMeterTest, ThePmDialectEndsRepliesInCrLfAndQueuesErrorNumbers)
{
    RawClient meter(Start({sim::MeterDialect::Pm}));
    meter.Send("*IDN?");
    // RawLine is needed for this check because Line() strips the carriage return.
    EXPECT_EQ(meter.RawLine(), "VEXALIB SIM-PM-2 v1.0 SN0000\r\n");
    // Refused commands send nothing and queue a number. ERR? returns the oldest first: 103 for the
    // wavelength of 5, then 101 for the SENS header this dialect does not know, then 0 for an
    // empty queue. Unit 2 is watts and unit 6 is dBm, in which the same 2 mW reads 3.0103.
    RunScript(meter, {
                         {"PM:L 1064", ""},
                         {"PM:L?", "1064"},
                         {"pm:lambda 532.5", ""},
                         {"PM:Lambda?", "532.5"},
                         {"PM:UNITS?", "2"},
                         {"PM:P?", "2.000000E-03"},
                         {"PM:L 5", ""},
                         {"SENS:CORR:WAV 532", ""},
                         {"ERR?", "103"},
                         {"ERR?", "101"},
                         {"ERR?", "0"},
                         {"PM:UNITS 6", ""},
                         {"PM:P?", "3.010300E+00"},
                     });
}

TEST_F(SimMeterTest, FaultModesMisbehaveAsNamed)
{
    {
        // The values are positional: dialect, answering twice, starting in dBm, reading time.
        RawClient twice(Start({sim::MeterDialect::Scpi, true}));
        twice.Send("*IDN?;*OPC?");
        // The joined reply to a compound message is repeated as one whole line. Both copies are
        // read here, so the next query starts with nothing left over, and its "1" is then checked
        // by value.
        EXPECT_EQ(twice.Line(), twice.Line());
        twice.Send("*OPC?");
        EXPECT_EQ(twice.Line(), "1");
        EXPECT_EQ(twice.Line(), "1");
    }
    for (const sim::MeterDialect dialect :
         {sim::MeterDialect::Scpi, sim::MeterDialect::Lightwave, sim::MeterDialect::Pm}) {
        // Each round starts the meter anew in another dialect, with dBm as its only fault.
        RawClient dbm(Start({dialect, false, true}));
        const char* unit_query = dialect == sim::MeterDialect::Scpi        ? "SENS:POW:UNIT?"
                                 : dialect == sim::MeterDialect::Lightwave ? "SENS1:POW:UNIT?"
                                                                           : "PM:UNITS?";
        EXPECT_EQ(dbm.Query(unit_query), dialect == sim::MeterDialect::Scpi        ? "DBM"
                                         : dialect == sim::MeterDialect::Lightwave ? "+0"
                                                                                   : "6");
        // The fault affects only the unit at the start, so a reset brings back watts even while
        // the fault is set.
        dbm.Send("*RST");
        EXPECT_EQ(dbm.Query(unit_query), dialect == sim::MeterDialect::Scpi        ? "W"
                                         : dialect == sim::MeterDialect::Lightwave ? "+1"
                                                                                   : "2");
    }
    {
        RawClient slow(Start({sim::MeterDialect::Scpi, false, false, 300ms}));
        // The clock starts before the message is sent, so the time measured includes the full 300
        // ms reading.
        const auto start = std::chrono::steady_clock::now();
        slow.Send("READ?;*OPC?");
        slow.Send("*IDN?"); // waits behind the reading, as on a sequential instrument
        EXPECT_EQ(slow.Line(), "2.000000E-03;1");
        // Only a lower bound is checked, since a busy machine may make the answer later but not
        // earlier.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_EQ(slow.Line().substr(0, 8), "VEXALIB,");
    }
}

TEST_F(SimMeterTest, BenchSettingItemsChooseTheDialectAndTheFaults)
{
    // One string sets dialect, faults and port. With meter=0 the port is not known beforehand, so
    // the client asks MeterPort() for it.
    sim::ResetBenchFromSetting("meter-dialect=pm; fault=meter-twice,meter-dbm,meter-slow:40; meter=0");
    const sim::MeterBehaviour b = sim::CurrentMeterBehaviour();
    EXPECT_EQ(b.dialect, sim::MeterDialect::Pm);
    EXPECT_TRUE(b.answers_twice);
    EXPECT_TRUE(b.starts_in_dbm);
    EXPECT_EQ(b.reading_time, 40ms);
    RawClient meter(sim::MeterPort());
    EXPECT_EQ(meter.Query("PM:UNITS?"), "6");
    // The second copy of the same answer: the twice fault reaches the running meter and not just
    // the stored behaviour.
    EXPECT_EQ(meter.Line(), "6");

    sim::ClearFaults(); // ends the faults, keeps the dialect
    EXPECT_EQ(sim::CurrentMeterBehaviour().dialect, sim::MeterDialect::Pm);
    EXPECT_FALSE(sim::CurrentMeterBehaviour().answers_twice);
    EXPECT_EQ(sim::CurrentMeterBehaviour().reading_time, 0ms);

    ::testing::internal::CaptureStderr();
    sim::ResetBenchFromSetting("meter-dialect=klingon; fault=meter-slow:-5,meter-slow:x");
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    // The three bad items are looked for one by one in the captured text, so neither their order
    // nor other output matters.
    EXPECT_NE(warnings.find("unknown meter dialect 'klingon' (scpi, lightwave, pm)"), std::string::npos);
    EXPECT_NE(warnings.find("meter-slow takes a reading time of 0 to 60000 ms, not '-5'"), std::string::npos);
    EXPECT_NE(warnings.find("not 'x'"), std::string::npos);
    // An unknown dialect is skipped and does not fall back to a default: pm is still in force from
    // the first setting.
    EXPECT_EQ(sim::CurrentMeterBehaviour().dialect, sim::MeterDialect::Pm);
    // The refused -5 and x leave the reading time at the 0 to which ClearFaults had brought it.
    EXPECT_EQ(sim::CurrentMeterBehaviour().reading_time, 0ms);
}

// The meter says where it listens only when VEXALIB_SIM_VERBOSE asks.
TEST_F(SimMeterTest, TheMeterIsQuietUnlessAsked)
{
    const std::string said = "vexalib: simulated power meter listening on 127.0.0.1:";
    // Both an empty value and "0" mean quiet, so it is not enough for the variable to be set.
    for (const char* verbose : {"", "0", "1"}) {
        ::setenv("VEXALIB_SIM_VERBOSE", verbose, 1);
        ::testing::internal::CaptureStderr();
        sim::ResetBenchFromSetting("meter=0");
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The whole output is compared, so nothing may be printed beside the expected line. The
        // port is asked for after the reset, because that is when it is chosen.
        if (std::string(verbose) == "1")
            EXPECT_EQ(err, said + std::to_string(sim::MeterPort()) + "\n");
        else
            EXPECT_EQ(err, "") << "VEXALIB_SIM_VERBOSE=" << verbose;
    }
    ::unsetenv("VEXALIB_SIM_VERBOSE");
}

} // namespace
} // namespace vexa::testing
