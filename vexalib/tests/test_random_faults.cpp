// The bench's random fault mode: how often and which calls fail, the ways
// they fail, the record of what was made, and its place after scripted faults.
#include "sim_fixture.h"

#include <set>

namespace vexa::testing {
namespace {

using sim::Call;
using sim::Fault;

class RandomFaultTest : public SimBenchTest {};

// Calls UpdateDDSPowerLevel n times; the indices of the calls that threw, with their texts.
std::vector<std::pair<int, std::string>> FailingDdsCalls(SignalPath& sp, int n)
{
    // A call that throws does not end the loop, so the list comes out in rising call order and its
    // k-th entry belongs to the k-th fault made.
    std::vector<std::pair<int, std::string>> failed;
    for (int i = 0; i < n; ++i) {
        try {
            // The remainder keeps the level within 0 to 99 (call 250 sends 50), so the device does
            // not refuse the value and a throw comes from the fault mode.
            sp.UpdateDDSPowerLevel(Percent(i % 100));
        } catch (const VexaError& e) {
            failed.emplace_back(i, e.what());
        }
    }
    return failed;
}

// Drops the texts and keeps the order, so two runs can be compared purely by which calls failed.
std::vector<int> Indices(const std::vector<std::pair<int, std::string>>& calls)
{
    std::vector<int> out;
    for (const auto& c : calls)
        out.push_back(c.first);
    return out;
}

TEST_F(RandomFaultTest, AboutTheGivenShareOfCallsFailAndTheRecordNamesEach)
{
    VexaSystem system = ConnectedSystem();
    SignalPath sp(system);
    sim::SetRandomFaults(0.1, 7);

    const auto failed = FailingDdsCalls(sp, 10000);

    // Binomial(10000, 0.1): the standard deviation is 30, so this holds for any honest generator.
    EXPECT_GT(failed.size(), 850u);
    // At a share of 0.1, 10000 calls should give about 1000 failures. The bounds 850 and 1150 lie
    // five standard deviations of 30 to either side.
    EXPECT_LT(failed.size(), 1150u);
    // Calls that went through count as draws too, so the count is that of the calls made and not
    // of the faults.
    EXPECT_EQ(sim::RandomFaultDraws(), 10000u);
    const std::vector<sim::RandomFault> record = sim::TakeRandomFaults();
    // The sizes must match before the loop, because it uses one index for both lists.
    ASSERT_EQ(record.size(), failed.size());
    for (std::size_t k = 0; k < record.size(); ++k) {
        // Serials count from 1 while k counts from 0, so record[0] carries serial 1 and the text
        // "Random fault #1 in UpdateDDSPowerLevel".
        EXPECT_EQ(record[k].serial, k + 1);
        EXPECT_EQ(record[k].call, Call::UpdateDDSPowerLevel);
        EXPECT_EQ(record[k].kind, Fault::Kind::Throw);
        EXPECT_EQ(record[k].text, "Random fault #" + std::to_string(k + 1) + " in UpdateDDSPowerLevel");
        EXPECT_EQ(failed[k].second, record[k].text);
    }
    EXPECT_TRUE(sim::TakeRandomFaults().empty()) << "taking empties the record";
    // A failed call changes nothing: the level is the one of the last call that worked.
    const std::vector<int> indices = Indices(failed);
    const std::set<int> failed_at(indices.begin(), indices.end());
    // Walks back from the last index to the last call that worked. If 9999 failed and 9998 worked,
    // the level must be 98.
    int last_ok = 9999;
    while (failed_at.count(last_ok))
        --last_ok;
    EXPECT_EQ(sim::State().dds_power_pct, last_ok % 100);
}

TEST_F(RandomFaultTest, TheSameSeedFailsTheSameCalls)
{
    VexaSystem system = ConnectedSystem();
    SignalPath sp(system);
    sim::SetRandomFaults(0.1, 2024);
    const auto first = Indices(FailingDdsCalls(sp, 2000));
    // Setting the same seed again restarts the sequence, so the second run does not carry on where
    // the first one stopped.
    sim::SetRandomFaults(0.1, 2024);
    const auto again = Indices(FailingDdsCalls(sp, 2000));
    sim::SetRandomFaults(0.1, 2025);
    const auto other = Indices(FailingDdsCalls(sp, 2000));

    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(sim::TakeRandomFaults().front().serial, 1u) << "a new seed numbers its faults afresh";
}

TEST_F(RandomFaultTest, OnlyTheNamedCallsDraw)
{
    VexaSystem system = ConnectedSystem();
    SignalPath sp(system);
    // A share of 1.0 makes the two listed calls certain to fail, so the calls that pass below do
    // so because they are not listed.
    sim::SetRandomFaults(1.0, 1, {Call::SetCalibrationTone, Call::PhaseResync});

    EXPECT_NO_THROW(sp.UpdateDDSPowerLevel(Percent(10.0)));
    EXPECT_NO_THROW(sp.ClearTone());
    EXPECT_THROW(sp.SetCalibrationTone(FAP(MHz(100.0), Percent(50.0), Degrees(0.0))), VexaError);
    EXPECT_THROW(sp.PhaseResync(), VexaError);

    // Four calls were made, but the two unlisted ones took no draw.
    EXPECT_EQ(sim::RandomFaultDraws(), 2u);
    const auto record = sim::TakeRandomFaults();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].call, Call::SetCalibrationTone);
    EXPECT_EQ(record[1].call, Call::PhaseResync);
    EXPECT_FALSE(sim::State().tone.has_value());
    EXPECT_EQ(sim::State().phase_resyncs, 0);
}

TEST_F(RandomFaultTest, CallsThatReportByTheirResultFailBothWays)
{
    VexaSystem system = ConnectedSystem();
    const CompensationTable table = RampTable(64);
    const std::string lut = state_dir_ + "/random.lut";
    sim::SetRandomFaults(1.0, 99, {Call::StartDownload, Call::ExportGlobalLUT, Call::Store});

    std::set<std::string> outcomes;
    // Each call is certain to fail, but the way it fails is drawn. Forty rounds with a fixed seed
    // give both ways of each call room to turn up, repeatably.
    for (int i = 0; i < 40; ++i) {
        CompensationTableDownload download(system, table);
        CompensationTableExporter exporter(system);
        exporter.ProvideGlobalTable(table);
        try {
            outcomes.insert(download.StartDownload() ? "download true" : "download false");
        } catch (const VexaError&) {
            outcomes.insert("download threw");
        }
        try {
            outcomes.insert(exporter.ExportGlobalLUT(lut) ? "export true" : "export false");
        } catch (const VexaError&) {
            outcomes.insert("export threw");
        }
        try {
            const int index = download.Store(FileDefault_DEFAULT, "LUTDFLT");
            // A drawn Store result must be one of three negative codes, so it cannot be mistaken
            // for an index of zero or more.
            EXPECT_TRUE(index == -1 || index == -2 || index == -3) << index;
            outcomes.insert("store negative");
        } catch (const VexaError&) {
            outcomes.insert("store threw");
        }
    }

    // The sets must be equal, so a way of failing that did not turn up breaks the test just as a
    // stray "download true" would.
    EXPECT_EQ(outcomes, (std::set<std::string>{"download false", "download threw", "export false",
                                               "export threw", "store negative", "store threw"}));
    // Nothing that failed did its work.
    EXPECT_FALSE(std::filesystem::exists(lut));
    EXPECT_TRUE(sim::State().files.empty());
    EXPECT_FALSE(sim::State().live_table.has_value());
    for (const sim::RandomFault& f : sim::TakeRandomFaults()) {
        // A text goes with a thrown fault and with no other kind; the two conditions must agree
        // for each entry.
        EXPECT_EQ(f.text.empty(), f.kind != Fault::Kind::Throw);
        if (f.kind == Fault::Kind::ReturnValue) {
            EXPECT_EQ(f.call, Call::Store);
            EXPECT_LT(f.value, 0);
        }
    }
}

TEST_F(RandomFaultTest, ScriptedFaultsComeFirstAndClearingEndsTheMode)
{
    VexaSystem system = ConnectedSystem();
    SignalPath sp(system);
    Fault scripted;
    scripted.text = "scripted";
    // One use is enough for the first ClearTone; the second then falls through to the random mode.
    scripted.times = 1;
    sim::InjectFault(Call::ClearTone, scripted);
    sim::SetRandomFaults(1.0, 5);

    try {
        sp.ClearTone();
        ADD_FAILURE() << "the scripted fault did not apply";
    } catch (const VexaError& e) {
        EXPECT_STREQ(e.what(), "scripted");
    }
    EXPECT_EQ(sim::RandomFaultDraws(), 0u) << "a call that a scripted fault took draws nothing";
    EXPECT_THROW(sp.ClearTone(), VexaError);
    EXPECT_EQ(sim::RandomFaultDraws(), 1u);

    // Clearing also sets the draw count back to zero, and the call that follows adds nothing to
    // it.
    sim::ClearFaults();
    EXPECT_NO_THROW(sp.ClearTone());
    EXPECT_EQ(sim::RandomFaultDraws(), 0u);

    sim::SetRandomFaults(1.0, 5);
    // A share of 0.0 replaces the 1.0 set just before, which turns the mode off without
    // ClearFaults.
    sim::SetRandomFaults(0.0, 5);
    EXPECT_NO_THROW(sp.ClearTone());
    // The share is a probability, so values above 1 or below 0 are refused with an exception.
    EXPECT_THROW(sim::SetRandomFaults(1.5, 5), VexaError);
    EXPECT_THROW(sim::SetRandomFaults(-0.1, 5), VexaError);
}

} // namespace
} // namespace vexa::testing
