// Unit values, tables, functions and the no-device handle.
#include <vexalib/vexalib.h>

#include <gtest/gtest.h>

#include <functional>

namespace vexa {
namespace {

TEST(RFChannel, AcceptsOnlyChannelsOneAndTwo)
{
    EXPECT_EQ(RFChannel(1).value(), 1);
    EXPECT_EQ(RFChannel(2).value(), 2);
    // 0 and 3 sit directly on either side of the accepted values. The braces matter:
    // `RFChannel(bad);` as a statement would declare a new variable named bad instead of
    // constructing from the loop value.
    for (int bad : {0, 3, -1, 100})
        EXPECT_THROW(RFChannel{bad}, VexaError) << bad;
}

TEST(CompensationTable, EntriesAreEvenlySpacedFromLowerToUpper)
{
    // 1024 entries leave 1023 gaps. Index 341 is a third of the way, so about 113.333 MHz, and
    // gets a rounding tolerance, while both end points must match exactly.
    const CompensationTable t(1024, MHz(100.0), MHz(140.0), CompensationPoint());
    EXPECT_EQ(t.FrequencyAt(0).value, 100.0);
    EXPECT_EQ(t.FrequencyAt(1023).value, 140.0);
    EXPECT_NEAR(t.FrequencyAt(341).value, 100.0 + 40.0 * 341 / 1023, 1e-12);
    // A lower bound above the upper one gives a descending table: the step is (10 - 50) / 2 = -20,
    // so the middle entry is 30.
    const CompensationTable down(3, MHz(50.0), MHz(10.0), CompensationPoint());
    EXPECT_EQ(down.FrequencyAt(1).value, 30.0);
    // With one entry there are no gaps to divide the range by; the entry takes the lower frequency
    // and the upper one has no effect.
    const CompensationTable single(1, MHz(77.0), MHz(90.0), CompensationPoint());
    EXPECT_EQ(single.FrequencyAt(0).value, 77.0);
}

TEST(CompensationTable, StartsFromTheInitialPointAndReplacesEntriesByIndex)
{
    CompensationTable t(8, MHz(1.0), MHz(2.0), CompensationPoint(Percent(12.0), Degrees(-30.0)));
    t.SetEntry(5, CompensationPoint(Percent(99.0), Degrees(45.0)));
    for (std::size_t i = 0; i < t.Size(); ++i) {
        EXPECT_EQ(t[i].Amplitude().value, i == 5 ? 99.0 : 12.0);
        EXPECT_EQ(t[i].Phase().value, i == 5 ? 45.0 : -30.0);
    }
}

TEST(CompensationTable, IndexesAreBoundsChecked)
{
    CompensationTable t(4, MHz(1.0), MHz(2.0), CompensationPoint());
    EXPECT_THROW(t[4], VexaError);
    EXPECT_THROW(t.FrequencyAt(4), VexaError);
    EXPECT_THROW(t.SetEntry(4, CompensationPoint()), VexaError);
    EXPECT_THROW(CompensationTable(0, MHz(1.0), MHz(2.0), CompensationPoint()), VexaError);
    CompensationFunction fn;
    // One appended point makes index 0 valid and index 1 the first past the end.
    fn.append(CompensationPointSpecification(CompensationPoint(), MHz(1.0)));
    EXPECT_NO_THROW(fn[0]);
    EXPECT_THROW(fn[1], VexaError);
}

TEST(CompensationFunction, RefusesAStyleOutsideTheEnumerationAndKeepsTheOldOne)
{
    CompensationFunction fn;
    EXPECT_EQ(fn.AmplitudeInterpolationStyle(), InterpolationStyle_LINEAR);
    EXPECT_EQ(fn.PhaseInterpolationStyle(), InterpolationStyle_LINEAR);
    // Both styles leave the LINEAR default and differ from each other, so a refused call that
    // reset a style or wrote to the wrong one would show in the final checks.
    fn.SetAmplitudeInterpolationStyle(InterpolationStyle_BSPLINE);
    fn.SetPhaseInterpolationStyle(InterpolationStyle_SPOT);
    for (int bad : {-1, 5, 42}) {
        EXPECT_THROW(fn.SetAmplitudeInterpolationStyle(static_cast<InterpolationStyle>(bad)), VexaError);
        EXPECT_THROW(fn.SetPhaseInterpolationStyle(static_cast<InterpolationStyle>(bad)), VexaError);
    }
    EXPECT_EQ(fn.AmplitudeInterpolationStyle(), InterpolationStyle_BSPLINE);
    EXPECT_EQ(fn.PhaseInterpolationStyle(), InterpolationStyle_SPOT);
}

TEST(NoDevice, EveryOperationThrowsSayingThereIsNoDevice)
{
    const VexaSystem none = VexaSystem::NoDevice();
    EXPECT_FALSE(none.IsSystem());
    EXPECT_TRUE(none == VexaSystem());
    const CompensationTable table(4, MHz(1.0), MHz(2.0), CompensationPoint());
    // The lambdas capture by reference, so none and table must outlive this list. Braces in
    // `SignalPath{none}` force construction from the handle; with parentheses the statement would
    // declare a local called none.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Connect", [&] { VexaSystem(none).Connect(); }},
        {"Open", [&] { VexaSystem(none).Open(); }},
        {"Disconnect", [&] { VexaSystem(none).Disconnect(); }},
        {"ConnPort", [&] { none.ConnPort(); }},
        {"Synth", [&] { none.Synth(); }},
        {"SignalPath", [&] { SignalPath{none}; }},
        {"SystemFunc", [&] { SystemFunc{none}; }},
        {"VCO", [&] { VCO{none}; }},
        {"CompensationTableDownload", [&] { CompensationTableDownload(none, table); }},
        {"CompensationTableDownload(channel)", [&] { CompensationTableDownload(none, table, RFChannel(1)); }},
        {"CompensationTableExporter", [&] { CompensationTableExporter{none}; }},
    };
    for (const auto& [name, op] : operations) {
        try {
            op();
            // Reached only when the operation returns normally. The failure is non-fatal, so the
            // remaining operations are still tried.
            ADD_FAILURE() << name << " did not throw";
        } catch (const VexaError& e) {
            // Only part of the message has to match, so the wording around it may vary. An
            // exception of another type is not caught here and ends the test.
            EXPECT_NE(std::string(e.what()).find("No device"), std::string::npos) << name << ": " << e.what();
        }
    }
}

} // namespace
} // namespace vexa
