// The simulated optics and power meter: the textbook response of the AO
// device, the drive chain from the synthesiser, overdrive records, the SCPI
// meter over a real TCP socket, and the meter's three faults (a slow sensor,
// a clipping range, a beam that walks off the sensor).
#include "sim_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexa::testing {
namespace {

using namespace std::chrono_literals;

// A line-based SCPI client over TCP, as a LAN power meter's driver talks.
class MeterClient {
public:
    // A constructor cannot use the ASSERT macros, which need a function returning void, so the
    // outcome of connect() is kept for the test to check through Connected(). The descriptor stays
    // owned by the object either way and the destructor closes it.
    explicit MeterClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Address and port go into the structure in network byte order. The client reaches only a
        // meter on this machine.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~MeterClient() { ::close(fd_); }

    bool Connected() const { return connected_; }

    // A failed ASSERT returns from Send alone, so the calling test runs on. No newline is added
    // here, which lets a test send half a command or several at once.
    void Send(const std::string& text)
    {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), 0), (ssize_t)text.size());
    }

    // The next reply line, or "<timeout>" when none comes in time.
    std::string Line(std::chrono::milliseconds limit = 2000ms)
    {
        // The deadline is fixed once for the whole line, so a reply arriving in many small pieces
        // cannot extend the wait.
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The buffer is searched before the socket is touched: one recv may have brought
            // several replies, and polling for a line already held could time out. The newline is
            // dropped and whatever follows it stays for the next call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // The cast truncates to whole milliseconds, so a remainder below 1 ms counts as no
            // time left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The test for time left must come before poll(), which takes a negative timeout as a
            // wait without end. A poll() error also ends here as "<timeout>".
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "<timeout>";
            char chunk[256];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // 0 means that the meter closed the connection, a negative value that the socket
            // failed. Part of a line received before that stays in the buffer and is not returned.
            if (n <= 0)
                return "<closed>";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string Query(const std::string& command)
    {
        Send(command + "\n");
        return Line();
    }

    // The markers "<timeout>" and "<closed>" are not numbers, so std::stod throws on them and the
    // test fails instead of going on with a false reading.
    double Power() { return std::stod(Query("MEAS:POW?")); }

private:
    int fd_ = -1;
    bool connected_ = false;
    // Bytes received but not yet handed out by Line(); may hold part of a line or several lines.
    std::string buffer_;
};

// Optics and meter are reached through free functions and outlive a test, so each test starts from
// the default setting without overdrives and puts the default back at its end. A test calls
// Drive() before Tone(), which needs the signal path made there.
class OpticsTest : public SimBenchTest {
protected:
    void SetUp() override
    {
        SimBenchTest::SetUp();
        sim::SetOptics(sim::OpticsSetting{});
        sim::ClearOverdrives();
    }

    void TearDown() override
    {
        sim::StopMeter();
        sim::SetOptics(sim::OpticsSetting{});
        SimBenchTest::TearDown();
    }

    // Connected, amplifier on, DDS and channel 1 at the given levels.
    void Drive(double dds = 50.0, double wiper = 50.0)
    {
        system_ = ConnectedSystem();
        sp_ = std::make_unique<SignalPath>(system_);
        SystemFunc(system_).EnableAmplifier(true);
        sp_->SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl_INDEPENDENT);
        sp_->UpdateDDSPowerLevel(Percent(dds));
        sp_->UpdateRFAmplitude(SignalPath::AmplitudeControl_WIPER_1, Percent(wiper), RFChannel(1));
    }

    void Tone(double mhz, double pct) { sp_->SetCalibrationTone(FAP(MHz(mhz), Percent(pct), Degrees(0.0))); }

    // The tone amplitude (%) that drives the device at `ratio` x A_sat(f), at DDS and wiper 50 %.
    static double TonePercentAt(double mhz, double ratio)
    {
        // Inverts the drive chain: drive = tone/100 * 0.5 * 0.5, so tone = ratio * A_sat / 0.25 *
        // 100. With A_sat = 0.2 and ratio 1 this gives 80 %. The result is right only for the
        // default levels of Drive() and may exceed 100, which no tone can reach.
        return ratio * sim::Response(MHz(mhz)).saturation_drive / 0.25 * 100.0;
    }

    // Declared before the signal path built on it, so it is destroyed after it.
    VexaSystem system_;
    std::unique_ptr<SignalPath> sp_;
};

TEST_F(OpticsTest, PowerFollowsTheSineSquaredLawOfTheDrive)
{
    Drive();
    const double f = 120.0;
    const double peak = sim::Response(MHz(f)).peak_power_w;
    // With a peak of zero every comparison below would hold without showing anything.
    ASSERT_GT(peak, 0.0);
    // sin^2(pi/2 * r) at these drive ratios, as a textbook table.
    const struct {
        // For example, ratio 1/3 gives sin(30°) = 0.5, squared 0.25; ratio 1.5 gives sin(135°),
        // squared 0.5 again, on the falling side of the peak.
        double ratio, fraction;
    } cases[] = {{0.0, 0.0}, {1.0 / 3.0, 0.25}, {0.5, 0.5}, {2.0 / 3.0, 0.75},
                 {1.0, 1.0}, {1.5, 0.5},        {2.0, 0.0}};
    // Ratios above 1 drive the device past its peak on purpose; with a hold time of an hour they
    // do not last long enough to be recorded as overdrives.
    sim::OpticsSetting long_hold;
    long_hold.overdrive_hold = std::chrono::hours(1);
    sim::SetOptics(long_hold);
    for (const auto& c : cases) {
        const double pct = TonePercentAt(f, c.ratio);
        // At these levels the drive ends at 0.25, so a ratio needing more than a 100 % tone is
        // skipped.
        if (pct > 100.0)
            continue;
        Tone(f, pct);
        EXPECT_NEAR(sim::RfDrive(), pct / 100.0 * 0.25, 1e-12) << c.ratio;
        EXPECT_NEAR(sim::OpticalPower(), c.fraction * peak, 1e-9 * peak) << c.ratio;
    }
}

TEST_F(OpticsTest, NoToneOrNoAmplifierOrNoLevelGivesNoLight)
{
    Drive();
    EXPECT_EQ(sim::OpticalPower(), 0.0) << "no tone";
    Tone(120.0, 50.0);
    EXPECT_GT(sim::OpticalPower(), 0.0);
    SystemFunc(system_).EnableAmplifier(false);
    EXPECT_EQ(sim::OpticalPower(), 0.0) << "amplifier off";
    EXPECT_EQ(sim::RfDrive(), 0.0);
    // The amplifier comes back on so that the next darkness can only be due to the wiper.
    SystemFunc(system_).EnableAmplifier(true);
    sp_->UpdateRFAmplitude(SignalPath::AmplitudeControl_WIPER_1, Percent(0.0), RFChannel(1));
    EXPECT_EQ(sim::OpticalPower(), 0.0) << "channel 1 at 0 %";
    sp_->SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl_OFF);
    // The wiper is still at 0 % from the step before, yet the drive is tone 0.5 times DDS 0.5 =
    // 0.25: with the source OFF the wiper no longer counts.
    EXPECT_NEAR(sim::RfDrive(), 0.5 * 0.5, 1e-12) << "without amplitude control the level is full";
    sp_->SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl_EXTERNAL);
    EXPECT_EQ(sim::RfDrive(), 0.0) << "nothing is wired to the external input";
    sp_->ClearTone();
    EXPECT_EQ(sim::OpticalPower(), 0.0);
}

TEST_F(OpticsTest, BraggEnvelopeIsOneAtTheCentreAndItsWidthIsTheTextbookBandwidth)
{
    // VXD-TL110 (TeO2, v = 4200 m/s, f_c = 110 MHz, pitch 900 um) at 532 nm,
    // n_o = 2.3006 (Uchida). A longer transducer narrows the envelope so that
    // both half-power points lie inside the band.
    sim::OpticsSetting s;
    s.transducer_elements = 60;
    sim::SetOptics(s);
    const double peak = s.input_power_w * s.peak_efficiency;
    EXPECT_NEAR(sim::Response(MHz(110.0)).peak_power_w, peak, 1e-12);
    // Walks from the centre in 1 kHz steps to the first frequency at or below half power; a
    // negative step finds the lower point. The walk ends at the band edge at the latest, since the
    // power is zero outside it.
    const auto half_point = [&](double from, double step) {
        double f = from;
        while (sim::Response(MHz(f)).peak_power_w > peak / 2)
            f += step;
        return f;
    };
    const double width = half_point(110.0, 0.001) - half_point(110.0, -0.001);
    // FWHM of sinc^2 in the small-angle limit: 1.772 n v^2 / (lambda L f_c).
    const double length = 60 * 900e-6;
    // With L = 60 * 900 um = 0.054 m this comes to about 22.8 MHz, so the half-power points lie
    // near 98.6 and 121.4 MHz. The 5 % tolerance below covers the small-angle approximation.
    const double expected = 1.772 * 2.3006 * 4200.0 * 4200.0 / (532e-9 * length * 110e6) / 1e6;
    EXPECT_NEAR(width, expected, 0.05 * expected);
    EXPECT_EQ(sim::Response(MHz(60.0)).peak_power_w, 0.0) << "outside the device's band";
}

TEST_F(OpticsTest, TheDefaultBenchIsNotFlatAcrossTheTuningBand)
{
    double lo_peak = 1e9, hi_peak = 0.0, lo_sat = 1e9, hi_sat = 0.0;
    // A step of 0.5 is exact in binary, so the loop reaches 140.0 itself.
    for (double f = 100.0; f <= 140.0; f += 0.5) {
        const sim::BeamResponse r = sim::Response(MHz(f));
        lo_peak = std::min(lo_peak, r.peak_power_w);
        hi_peak = std::max(hi_peak, r.peak_power_w);
        lo_sat = std::min(lo_sat, r.saturation_drive);
        hi_sat = std::max(hi_sat, r.saturation_drive);
    }
    // Half the span relative to the middle value: a swing of 0.25 means that the highest peak is
    // 5/3 of the lowest, and 0.20 that the highest A_sat is 1.5 times the lowest.
    const auto swing = [](double lo, double hi) { return (hi - lo) / (hi + lo); };
    EXPECT_NEAR(swing(lo_peak, hi_peak), 0.25, 0.03);
    EXPECT_NEAR(swing(lo_sat, hi_sat), 0.20, 0.02);
    EXPECT_LT(TonePercentAt(140.0, 1.0), 100.0) << "every peak is reachable from the tool's default drive";
}

TEST_F(OpticsTest, DriveAbovePeakHeldPastTheHoldTimeIsRecordedAsOverdrive)
{
    sim::OpticsSetting s;
    s.overdrive_hold = 100ms;
    sim::SetOptics(s);
    Drive();
    Tone(120.0, TonePercentAt(120.0, 1.2));
    std::this_thread::sleep_for(20ms);
    // Dropping below the peak after 20 ms ends the excursion well before the 100 ms hold time.
    Tone(120.0, TonePercentAt(120.0, 0.9));
    EXPECT_TRUE(sim::Overdrives().empty()) << "a short excursion past the peak";
    Tone(120.0, TonePercentAt(120.0, 1.0));
    // Longer than the hold time, so the empty list shows that a ratio of exactly 1 does not count
    // as over.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(sim::Overdrives().empty()) << "holding exactly at the peak";

    Tone(125.0, TonePercentAt(125.0, 1.1));
    Tone(130.0, TonePercentAt(130.0, 1.3)); // still over: one episode
    std::this_thread::sleep_for(150ms);
    std::vector<sim::Overdrive> seen = sim::Overdrives();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].ongoing);
    // The record keeps the frequency at which the episode began, 125 and not 130 MHz, but the
    // ratio is the higher one reached later, 1.3 and not 1.1.
    EXPECT_EQ(seen[0].frequency_mhz, 125.0);
    EXPECT_NEAR(seen[0].drive_ratio, 1.3, 1e-9);
    EXPECT_GE(seen[0].held, 150ms);

    // Without a tone the episode ends, but its record stays until ClearOverdrives().
    sp_->ClearTone();
    seen = sim::Overdrives();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].ongoing);
    sim::ClearOverdrives();
    EXPECT_TRUE(sim::Overdrives().empty());
}

TEST_F(OpticsTest, TheMeterSpeaksScpiOverTcp)
{
    const int port = sim::StartMeter(0);
    ASSERT_GT(port, 0);
    EXPECT_EQ(sim::MeterPort(), port);
    MeterClient meter(port);
    // Stops the test here, since without a connection every query below would fail for the same
    // reason.
    ASSERT_TRUE(meter.Connected());
    EXPECT_NE(meter.Query("*IDN?").find("SIMULATED"), std::string::npos);
    EXPECT_EQ(meter.Query("SYST:ERR?"), "0,\"No error\"");
    // An unknown command answers nothing and queues an error; so does a bad number.
    meter.Send("SENS:FOO 3\nSENS:CORR:WAV abc\n");
    // Errors leave the queue oldest first and each query removes one, so the unknown header (-113)
    // comes before the bad number (-104). The two spellings also check long, short and lower-case
    // headers.
    EXPECT_EQ(meter.Query("SYSTem:ERRor?").substr(0, 4), "-113");
    EXPECT_EQ(meter.Query("syst:err?").substr(0, 4), "-104");
    EXPECT_EQ(meter.Query("SYST:ERR?"), "0,\"No error\"");
    // Commands may arrive split across packets and several in one.
    meter.Send("SENS:CORR:");
    // The first packet ended in mid-header, so the meter must keep it until a newline completes
    // the command. Only the query answers, so one line is read.
    meter.Send("WAV 1064\nSENS:CORR:WAV?\n");
    EXPECT_DOUBLE_EQ(std::stod(meter.Line()), 1064.0);
    meter.Send("sense:correction:wavelength 532\n");
    EXPECT_DOUBLE_EQ(std::stod(meter.Query("SENS:CORR:WAV?")), 532.0);
    sim::StopMeter();
    EXPECT_EQ(sim::MeterPort(), 0);
    // Stopping the meter also ends connections already open: the client sees the close, not a
    // timeout.
    EXPECT_EQ(meter.Line(), "<closed>");
}

TEST_F(OpticsTest, MeterReadingsShowTheLiveToneAfterTheSettlingTime)
{
    sim::OpticsSetting s;
    s.meter_noise = 0.0;
    s.meter_dark_noise_w = 0.0;
    s.meter_settling = 150ms;
    s.meter_offset_w = 1e-4;
    sim::SetOptics(s);
    MeterClient meter(sim::StartMeter(0));
    meter.Send("SENS:CORR:WAV 532\n");
    // Readings come with seven significant digits.
    const auto near = [](double reading, double expected) {
        // Rounding to seven significant digits shifts a value by at most 5e-7 of itself, within
        // the 1e-6 allowed here.
        return std::fabs(reading - expected) < 1e-6 * expected;
    };
    Drive();
    Tone(120.0, 40.0);
    std::this_thread::sleep_for(200ms);
    const double first = sim::OpticalPower();
    EXPECT_TRUE(near(meter.Power(), first + 1e-4));
    Tone(130.0, 55.0);
    // Asked at once, well within the 150 ms settling time, the meter still reports the light of
    // the first tone.
    EXPECT_TRUE(near(meter.Power(), first + 1e-4)) << "the meter has not settled yet";
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(near(meter.Power(), sim::OpticalPower() + 1e-4));
    EXPECT_FALSE(near(sim::OpticalPower(), first)) << "the second tone gives other light";
    meter.Send("SENS:CORR:WAV 1064\n");
    // The factor is 532/1064 = 0.5. It applies to the light alone; the offset is added unscaled.
    EXPECT_TRUE(near(meter.Power(), sim::OpticalPower() * 0.5 + 1e-4))
        << "a sensor set for another wavelength reads the light with the wrong responsivity";
}

TEST_F(OpticsTest, MeterNoiseHasTheSetRelativeSpreadAndDarkReadingsOnlyDarkNoise)
{
    MeterClient meter(sim::StartMeter(0));
    meter.Send("SENS:CORR:WAV 532\n");
    // Returns the sample standard deviation (divisor n - 1) of n readings and leaves their mean in
    // `mean`.
    const auto spread = [&](int n, double& mean) {
        std::vector<double> r;
        for (int i = 0; i < n; ++i)
            r.push_back(meter.Power());
        mean = 0.0;
        for (double v : r)
            mean += v / n;
        double var = 0.0;
        for (double v : r)
            var += (v - mean) * (v - mean) / (n - 1);
        return std::sqrt(var);
    };
    double dark_mean = 0.0;
    // Nothing has been driven yet, so the readings hold dark noise only. An estimate from 200
    // readings scatters by about 5 %, so the 25 % allowed is some five standard deviations.
    const double dark_sd = spread(200, dark_mean);
    EXPECT_NEAR(dark_sd, sim::Optics().meter_dark_noise_w, 0.25 * sim::Optics().meter_dark_noise_w);
    Drive();
    Tone(120.0, TonePercentAt(120.0, 1.0));
    std::this_thread::sleep_for(sim::Optics().meter_settling + 20ms);
    double mean = 0.0;
    const double sd = spread(400, mean);
    // The mean of 400 readings scatters by 0.003/20 = 0.00015 of itself; four times that is
    // allowed.
    EXPECT_NEAR(mean, sim::OpticalPower(), 4 * 0.003 / std::sqrt(400.0) * mean);
    EXPECT_NEAR(sd / mean, 0.003, 0.0006);
}

// A meter without noise, settling delay or offset, so that its faults show alone.
sim::OpticsSetting ExactMeter()
{
    sim::OpticsSetting s;
    s.meter_noise = 0.0;
    s.meter_dark_noise_w = 0.0;
    s.meter_settling = 0ms;
    return s;
}

TEST_F(OpticsTest, ASlowSensorFollowsTheBeamWithAFirstOrderLag)
{
    sim::OpticsSetting s = ExactMeter();
    s.meter_lag = 200ms;
    sim::SetOptics(s);
    MeterClient meter(sim::StartMeter(0));
    meter.Send("SENS:CORR:WAV 532\n");
    Drive();
    // A reading lies between the lag's response at the shortest time since
    // the change (from the end of its call to the query) and the longest
    // (from its start to the answer), whatever the load of the machine.
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // Call with the times just before and after the change and the power before and after it. The
    // clock is read before the query for the shortest time and after the reply for the longest, so
    // the true age of the reading lies between.
    const auto expect_between = [&](Clock::time_point change_from, Clock::time_point change_to, double from,
                                    double to) {
        const double shortest = seconds(Clock::now() - change_to);
        const double reading = meter.Power();
        const double longest = seconds(Clock::now() - change_from);
        // The step response of a first-order lag; 0.2 is the meter_lag set above, in seconds.
        const auto at = [&](double t) { return to + (from - to) * std::exp(-t / 0.2); };
        const double slack = 1e-3 * std::fabs(to - from);
        // The curve rises after a tone and falls after ClearTone(), so which end is the lower
        // bound depends on the direction.
        EXPECT_GE(reading, std::min(at(shortest), at(longest)) - slack);
        EXPECT_LE(reading, std::max(at(shortest), at(longest)) + slack);
        return reading;
    };
    const auto on_from = Clock::now();
    Tone(120.0, 40.0);
    const auto on_to = Clock::now();
    const double lit = sim::OpticalPower();
    std::this_thread::sleep_for(100ms);
    // After 100 ms the lag has let through 1 - exp(-0.5) = 0.39 of the light. The limit of 0.7 is
    // reached only after about 240 ms, which leaves room for a slow machine.
    EXPECT_LT(expect_between(on_from, on_to, 0.0, lit), 0.7 * lit) << "not settled half a lag after the step";
    std::this_thread::sleep_for(1200ms);
    const double seen = expect_between(on_from, on_to, 0.0, lit);
    // At least 1.3 s, or 6.5 lags, have passed: 1 - exp(-6.5) = 0.998.
    EXPECT_GT(seen, 0.99 * lit);
    const auto off_from = Clock::now();
    sp_->ClearTone();
    const auto off_to = Clock::now();
    std::this_thread::sleep_for(100ms);
    // After 100 ms exp(-0.5) = 0.61 of the light remains in the reading.
    EXPECT_GT(expect_between(off_from, off_to, lit, 0.0), 0.3 * lit)
        << "the light is still seen after the tone";
}

TEST_F(OpticsTest, AClippingRangeShowsItsTopForAnyMoreLight)
{
    sim::OpticsSetting s = ExactMeter();
    Drive();
    Tone(120.0, TonePercentAt(120.0, 1.0));
    const double peak = sim::OpticalPower();
    // The range is set from the measured peak, so the tone has to be playing before the setting is
    // made.
    s.meter_range_w = 0.5 * peak;
    sim::SetOptics(s);
    MeterClient meter(sim::StartMeter(0));
    meter.Send("SENS:CORR:WAV 532\n");
    EXPECT_EQ(meter.Query("MEAS:POW?"), meter.Query("READ?"));
    EXPECT_DOUBLE_EQ(meter.Power(), std::stod(meter.Query("MEAS:POW?")));
    EXPECT_NEAR(meter.Power(), 0.5 * peak, 1e-6 * peak);
    // sin^2(pi/2 * 0.8) = 0.90 of the peak, still above the range of 0.5; the ratio 0.3 below
    // gives 0.21, which fits.
    Tone(120.0, TonePercentAt(120.0, 0.8));
    EXPECT_NEAR(meter.Power(), 0.5 * peak, 1e-6 * peak) << "still above the range";
    Tone(120.0, TonePercentAt(120.0, 0.3));
    EXPECT_NEAR(meter.Power(), sim::OpticalPower(), 1e-6 * peak) << "within the range";
    EXPECT_LT(sim::OpticalPower(), 0.5 * peak);
}

TEST_F(OpticsTest, ABeamThatWalksOffLeavesTheSensorAboveItsFrequency)
{
    sim::OpticsSetting s = ExactMeter();
    s.walk_off_mhz = 120.0;
    s.meter_offset_w = 2e-6; // background light
    sim::SetOptics(s);
    MeterClient meter(sim::StartMeter(0));
    meter.Send("SENS:CORR:WAV 532\n");
    Drive();
    // The share on the sensor is 0.5 * erfc(2 * (f - 120)) with f in MHz: 0.998 at 119, half at
    // 120, 0.002 at 121 and practically nothing at 125.
    const struct {
        double mhz, share;
    } cases[] = {{110.0, 1.0},
                 {119.0, 0.5 * std::erfc(-2.0)},
                 {120.0, 0.5},
                 {121.0, 0.5 * std::erfc(2.0)},
                 {125.0, 0.0}};
    for (const auto& c : cases) {
        Tone(c.mhz, 50.0);
        const double light = sim::OpticalPower();
        ASSERT_GT(light, 1e-3) << c.mhz;
        // The background is not scaled by the share, so at 125 MHz the reading is the 2e-6 W
        // alone.
        EXPECT_NEAR(meter.Power(), c.share * light + 2e-6, 1e-6 * light) << c.mhz;
    }
}

// A resonance lowers A_sat in a notch at its frequency and leaves the rest
// of the band as it was; the peak power stays.
TEST_F(OpticsTest, AResonanceIsANotchInTheSaturationDrive)
{
    sim::OpticsSetting plain = ExactMeter();
    sim::SetOptics(plain);
    std::vector<sim::BeamResponse> before;
    // The notch centre, one width to either side, and two points 20 widths away where the notch
    // has died out.
    const double mhz[] = {110.0, 119.5, 120.0, 120.5, 130.0};
    for (double f : mhz)
        before.push_back(sim::Response(MHz(f)));
    sim::OpticsSetting notched = plain;
    notched.resonance_mhz = 120.0;
    notched.resonance_depth = 0.3;
    notched.resonance_width_mhz = 0.5;
    sim::SetOptics(notched);
    // The factor is 1 - depth * exp(-((f - f0) / width)^2): 0.7 at the centre and 1 - 0.3 * 0.368
    // = 0.89 one width away.
    const double share[] = {1.0, 1.0 - 0.3 * std::exp(-1.0), 0.7, 1.0 - 0.3 * std::exp(-1.0), 1.0};
    for (std::size_t i = 0; i < std::size(mhz); ++i) {
        const sim::BeamResponse r = sim::Response(MHz(mhz[i]));
        EXPECT_NEAR(r.saturation_drive, share[i] * before[i].saturation_drive, 1e-12) << mhz[i];
        EXPECT_EQ(r.peak_power_w, before[i].peak_power_w) << mhz[i];
    }
    notched.resonance_depth = 0.95;
    EXPECT_THROW(sim::SetOptics(notched), VexaError);
}

TEST_F(OpticsTest, TheBenchSettingNamesTheOpticsAndTheMeter)
{
    sim::ResetBenchFromSetting("aod=VXD-FS80; wavelength=1064; power=0.5; meter-noise=0.01; meter=0");
    EXPECT_EQ(sim::Optics().aod_model, "VXD-FS80");
    EXPECT_EQ(sim::Optics().wavelength_nm, 1064.0);
    EXPECT_EQ(sim::Optics().input_power_w, 0.5);
    EXPECT_EQ(sim::Optics().meter_noise, 0.01);
    // At the centre the Bragg envelope is 1, which leaves input power times the default peak
    // efficiency of 0.8.
    EXPECT_NEAR(sim::Response(MHz(80.0)).peak_power_w, 0.5 * 0.8, 1e-12) << "the model's centre";
    const int port = sim::MeterPort();
    ASSERT_GT(port, 0);
    MeterClient meter(port);
    EXPECT_NE(meter.Query("*IDN?").find("SIMULATED"), std::string::npos);
    sim::ResetBenchFromSetting("meter=off");
    EXPECT_EQ(sim::MeterPort(), 0);
    EXPECT_THROW(sim::SetOptics(sim::OpticsSetting{"VXD-NONE"}), VexaError);

    // The lag is given in milliseconds, the range in watts and the frequencies in MHz. A negative
    // resonance depth is accepted.
    sim::ResetBenchFromSetting(
        "meter-lag=150; meter-range=0.02; walk-off=130; resonance=121; resonance-depth=-0.1");
    EXPECT_EQ(sim::Optics().resonance_mhz, 121.0);
    EXPECT_EQ(sim::Optics().resonance_depth, -0.1);
    EXPECT_EQ(sim::Optics().meter_lag, 150ms);
    EXPECT_EQ(sim::Optics().meter_range_w, 0.02);
    EXPECT_EQ(sim::Optics().walk_off_mhz, 130.0);
    // Each refused setting differs from the default in one field, so the exception can only come
    // from that field.
    sim::OpticsSetting too_slow;
    too_slow.meter_lag = 2500ms;
    EXPECT_THROW(sim::SetOptics(too_slow), VexaError);
    sim::OpticsSetting negative_range;
    negative_range.meter_range_w = -1.0;
    EXPECT_THROW(sim::SetOptics(negative_range), VexaError);
}

} // namespace
} // namespace vexa::testing
