// The image path of the simulated synthesiser: with amplitude compensation
// ACTIVE a tone goes through the live table (the stored default after
// Connect, a table after its download), in BYPASS it plays raw.
#include "sim_fixture.h"

#include <cmath>
#include <numbers>

namespace vexa::testing {
namespace {

constexpr double kToneAmplitude = 40.0; // percent

// Amplitude 20 % at 100 MHz rising linearly to 80 % at 140 MHz.
CompensationTable SlopeTable()
{
    CompensationTable t(401, MHz(100.0), MHz(140.0), CompensationPoint());
    for (std::size_t i = 0; i < t.Size(); ++i)
        t.SetEntry(i, CompensationPoint(Percent(20.0 + 60.0 * i / (t.Size() - 1)), Degrees(0.0)));
    return t;
}

double SlopeAt(double f_mhz)
{
    return (20.0 + 60.0 * std::clamp((f_mhz - 100.0) / 40.0, 0.0, 1.0)) / 100.0;
}

class ImagePathTest : public SimBenchTest {
protected:
    // Full DDS power and wiper, amplifier on, the image path in `mode`, and a
    // tone at `f_mhz`: the drive is the tone's amplitude through the path.
    static double DriveThrough(VexaSystem& s, Compensation mode, double f_mhz)
    {
        SignalPath sp(s);
        sp.UpdateDDSPowerLevel(Percent(100.0));
        sp.UpdateRFAmplitude(SignalPath::AmplitudeControl_WIPER_1, Percent(100.0), RFChannel(1));
        sp.SwitchRFAmplitudeControlSource(SignalPath::AmplitudeControl_INDEPENDENT);
        SystemFunc(s).EnableAmplifier(true);
        sp.SetCalibrationTone(FAP(MHz(f_mhz), Percent(kToneAmplitude), Degrees(0.0)));
        sp.EnableImagePathCompensation(mode, mode);
        return sim::RfDrive();
    }

    // The slope table stored as the power-up default and the system connected again.
    static VexaSystem WithStoredDefault()
    {
        VexaSystem s = ConnectedSystem();
        EXPECT_GE(CompensationTableDownload(s, SlopeTable()).Store(FileDefault_DEFAULT, "SLOPE"), 0);
        s.Disconnect();
        s.Connect();
        return s;
    }
};

TEST_F(ImagePathTest, AnActiveStoredDefaultScalesTheToneByItsAmplitudeThere)
{
    VexaSystem s = WithStoredDefault();
    const struct {
        Compensation mode;
        double f_mhz;
        double table_factor;
    } cases[] = {
        {Compensation_ACTIVE, 100.0, SlopeAt(100.0)},
        {Compensation_ACTIVE, 120.0, SlopeAt(120.0)},
        {Compensation_ACTIVE, 131.23, SlopeAt(131.23)}, // between two entries
        {Compensation_ACTIVE, 90.0, SlopeAt(100.0)},    // below the span: the first entry
        {Compensation_ACTIVE, 150.0, SlopeAt(140.0)},   // above it: the last
        {Compensation_BYPASS, 120.0, 1.0},
        {Compensation_BYPASS, 90.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " at " << c.f_mhz << " MHz");
        // Device words keep amplitudes to 1/65535.
        EXPECT_NEAR(DriveThrough(s, c.mode, c.f_mhz), kToneAmplitude / 100.0 * c.table_factor, 2e-5);
    }
}

TEST_F(ImagePathTest, TheBeamFollowsTheModeAtOnce)
{
    VexaSystem s = WithStoredDefault();
    const double f = 110.0;
    const sim::BeamResponse r = sim::Response(MHz(f));
    const auto power_of = [&](double drive) {
        const double x = std::sin(std::numbers::pi / 2.0 * drive / r.saturation_drive);
        return r.peak_power_w * x * x;
    };
    DriveThrough(s, Compensation_BYPASS, f);
    const double raw = sim::OpticalPower();
    SignalPath(s).EnableImagePathCompensation(Compensation_ACTIVE, Compensation_ACTIVE);
    const double through_table = sim::OpticalPower();
    EXPECT_NEAR(raw, power_of(kToneAmplitude / 100.0), 1e-9);
    EXPECT_NEAR(through_table, power_of(kToneAmplitude / 100.0 * SlopeAt(f)), 1e-6);
    EXPECT_GT(std::fabs(through_table - raw), 0.1 * raw); // a difference a meter sees
}

TEST_F(ImagePathTest, WithoutALiveTableAnActivePathPlaysTheToneRaw)
{
    VexaSystem s = ConnectedSystem();
    ASSERT_FALSE(sim::State().live_table);
    EXPECT_DOUBLE_EQ(DriveThrough(s, Compensation_ACTIVE, 120.0), kToneAmplitude / 100.0);
}

TEST_F(ImagePathTest, ADownloadedTableReplacesTheOneTheToneGoesThrough)
{
    VexaSystem s = WithStoredDefault();
    const double f = 120.0;
    ASSERT_NEAR(DriveThrough(s, Compensation_ACTIVE, f), kToneAmplitude / 100.0 * SlopeAt(f), 2e-5);
    CompensationTable flat(64, MHz(100.0), MHz(140.0), CompensationPoint(Percent(50.0), Degrees(0.0)));
    CompensationTableDownload download(s, flat);
    RecordingHandler handler;
    SubscribeAll(download, &handler);
    ASSERT_TRUE(download.StartDownload());
    const std::vector<Received> events = handler.WaitFor(1);
    UnsubscribeAll(download, &handler);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].code, CompensationEvents_DOWNLOAD_FINISHED);
    EXPECT_NEAR(sim::RfDrive(), kToneAmplitude / 100.0 * 0.5, 2e-5);
}

} // namespace
} // namespace vexa::testing
