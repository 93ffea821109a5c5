// CompensationTable::ApplyFunction against references computed by SciPy
// (refs/make_refs.py), and the angle and range rules on top of them.
#include <vexalib/vexalib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace vexa {
namespace {

// One case of the reference file. Feature and style stay as the words read there; StyleNamed and
// the comparison with "phase" turn them into library values.
struct RefCase {
    std::string name;
    std::string feature;
    std::string style;
    std::size_t size = 0;
    double lower = 0.0;
    double upper = 0.0;
    std::vector<std::pair<double, double>> specs;
    std::vector<double> expected;
};

// googletest finds this through the namespace of RefCase and uses it to print a failing parameter;
// without it the struct would appear as raw bytes.
void PrintTo(const RefCase& c, std::ostream* os)
{
    *os << c.name << " " << c.feature << " " << c.style;
}

// Parses a header line, then two blocks made of a word, a count and that many entries: frequency
// and value pairs first, expected table values second. If the file cannot be opened the result is
// empty, which CoversEveryStyleWithBothFeatures reports.
std::vector<RefCase> ReadRefs()
{
    std::ifstream in(VEXALIB_REFS_DIR "/interpolation.txt");
    std::vector<RefCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines, # comments and the "end" that closes a case all fall between headers.
        if (line.empty() || line[0] == '#' || line == "end")
            continue;
        std::istringstream head(line);
        std::string word;
        RefCase c;
        head >> word >> c.name >> c.feature >> c.style >> c.size >> c.lower >> c.upper;
        // A header that does not begin with "case" means the reader has lost its place, so it
        // stops rather than pair values with the wrong case.
        if (word != "case")
            throw std::runtime_error("reference file: expected a case, got: " + line);
        // The word before each count is read and dropped; the order of the blocks alone decides
        // their meaning.
        std::size_t n = 0;
        in >> word >> n;
        c.specs.resize(n);
        for (auto& [f, v] : c.specs)
            in >> f >> v;
        in >> word >> n;
        c.expected.resize(n);
        for (double& v : c.expected)
            in >> v;
        // Extraction with >> stops before the newline, so the rest of that line is consumed here
        // and the loop resumes on a fresh one.
        std::getline(in, line);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Turns a style word into the enumerator whose value is the word's position in the array, so the
// array must keep the order of InterpolationStyle: LINEAR at index 2 becomes the enumerator with
// value 2.
InterpolationStyle StyleNamed(const std::string& name)
{
    static const char* names[] = {"SPOT", "STEP", "LINEAR", "LINEXTEND", "BSPLINE"};
    for (int i = 0; i < 5; ++i)
        if (name == names[i])
            return static_cast<InterpolationStyle>(i);
    throw std::runtime_error("unknown style " + name);
}

// Smallest turn between two angles, from 0 to 180 degrees, whatever whole turns separate them. For
// 179.5 and -179.5 the difference is 359, and min(359, 1) gives 1.
double AngleBetween(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// Builds a function from frequency and value pairs in the order given, which matters because the
// last specification at a frequency wins. The values go to one feature, the other is set to zero,
// and the style is set for the chosen feature alone.
CompensationFunction FunctionOf(const std::vector<std::pair<double, double>>& specs, bool phase,
                                InterpolationStyle style)
{
    CompensationFunction fn;
    for (const auto& [f, v] : specs) {
        const CompensationPoint p =
            phase ? CompensationPoint(Percent(0.0), Degrees(v)) : CompensationPoint(Percent(v), Degrees(0.0));
        fn.append(CompensationPointSpecification(p, MHz(f)));
    }
    if (phase)
        fn.SetPhaseInterpolationStyle(style);
    else
        fn.SetAmplitudeInterpolationStyle(style);
    return fn;
}

// Starting entry for tables where a stray write must show: neither value is zero, which is what
// FunctionOf puts in the unused feature. Both are exact in binary, so they can be compared with
// EXPECT_EQ.
const CompensationPoint kUntouched(Percent(37.5), Degrees(-12.25));

class ReferenceTables : public ::testing::TestWithParam<RefCase> {};

// Applies one reference case to a table full of kUntouched and checks two things: the chosen
// feature agrees with SciPy, and the other feature has not moved at all.
TEST_P(ReferenceTables, MatchSciPyWithin1e9)
{
    const RefCase& c = GetParam();
    const bool phase = c.feature == "phase";
    CompensationTable table(c.size, MHz(c.lower), MHz(c.upper), kUntouched);
    ASSERT_TRUE(table.ApplyFunction(FunctionOf(c.specs, phase, StyleNamed(c.style)),
                                    phase ? CompensationFeature_PHASE : CompensationFeature_AMPLITUDE));
    // Fatal, because the loop indexes both the table and the expected values by the same counter.
    ASSERT_EQ(table.Size(), c.expected.size());
    for (std::size_t i = 0; i < table.Size(); ++i) {
        if (phase) {
            const double got = table[i].Phase().value;
            // Compared as angles: either side of +-180 may round differently.
            EXPECT_LT(AngleBetween(got, c.expected[i]), 1e-9) << "entry " << i << " got " << got;
            // Phases are stored in the half-open range from -180 to 180 with -180 left out, so
            // each angle has one representation.
            EXPECT_GT(got, -180.0) << "entry " << i;
            EXPECT_LE(got, 180.0) << "entry " << i;
            EXPECT_EQ(table[i].Amplitude().value, kUntouched.Amplitude().value);
        } else {
            EXPECT_NEAR(table[i].Amplitude().value, c.expected[i], 1e-9) << "entry " << i;
            EXPECT_EQ(table[i].Phase().value, kUntouched.Phase().value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SciPy, ReferenceTables, ::testing::ValuesIn(ReadRefs()),
                         [](const ::testing::TestParamInfo<RefCase>& info) {
                             // googletest needs a distinct name for each instance; joining all
                             // three fields lets cases of one name differ by feature or style.
                             return info.param.name + "_" + info.param.feature + "_" + info.param.style;
                         });

TEST(ReferenceFile, CoversEveryStyleWithBothFeatures)
{
    // Guards the ten combinations of five styles and two features: if the reference file lost one,
    // the parameterized suite would simply run fewer cases and still pass.
    const std::vector<RefCase> cases = ReadRefs();
    for (const char* style : {"SPOT", "STEP", "LINEAR", "LINEXTEND", "BSPLINE"})
        for (const char* feature : {"amplitude", "phase"})
            EXPECT_TRUE(
                std::any_of(cases.begin(), cases.end(),
                            [&](const RefCase& c) { return c.style == style && c.feature == feature; }))
                << style << " " << feature;
}

// Phase is an angle: a step across +-180 is the short way round, whatever the style.
TEST(PhaseUnwrapping, InterpolatesTheShortWayAcross180)
{
    // Covers LINEAR, LINEXTEND and BSPLINE. With two specifications all three must give the same
    // straight line.
    for (int s = InterpolationStyle_LINEAR; s <= InterpolationStyle_BSPLINE; ++s) {
        // Eleven entries over 10 MHz put one on each whole megahertz, so the phase moves 2 degrees
        // per entry.
        CompensationTable table(11, MHz(100.0), MHz(110.0), CompensationPoint());
        const auto style = static_cast<InterpolationStyle>(s);
        ASSERT_TRUE(table.ApplyFunction(FunctionOf({{100.0, 170.0}, {110.0, -170.0}}, true, style),
                                        CompensationFeature_PHASE));
        for (std::size_t i = 0; i < table.Size(); ++i) {
            // Entry 6 expects 182, which the table holds as -178; AngleBetween treats the two as
            // equal. Interpolating the raw numbers 170 and -170 would give 0 at entry 5 instead of
            // 180.
            const double expected = 170.0 + 2.0 * static_cast<double>(i); // 170 .. 190, wrapped
            EXPECT_LT(AngleBetween(table[i].Phase().value, expected), 1e-9)
                << "style " << s << " entry " << i;
        }
        EXPECT_DOUBLE_EQ(table[5].Phase().value, 180.0) << "180 wraps to +180, not -180";
    }
}

TEST(PhaseUnwrapping, WholeTurnsInTheSpecificationsDoNotChangeTheTable)
{
    // The fixed seed makes each run draw the same sequence, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> freq(100.0, 140.0), angle(-180.0, 180.0);
    std::uniform_int_distribution<int> turns(-3, 3);
    std::vector<std::pair<double, double>> base, turned;
    for (int i = 0; i < 20; ++i) {
        const double f = freq(rng), p = angle(rng);
        base.emplace_back(f, p);
        // The same angle at the same frequency, moved by up to three turns either way: 40 degrees
        // with two turns is given as 760.
        turned.emplace_back(f, p + 360.0 * turns(rng));
    }
    for (int s = InterpolationStyle_SPOT; s <= InterpolationStyle_BSPLINE; ++s) {
        const auto style = static_cast<InterpolationStyle>(s);
        // The table reaches 5 MHz past the range of the specifications on both sides, so the
        // values beyond the outermost knots are compared too.
        CompensationTable a(512, MHz(95.0), MHz(145.0), CompensationPoint());
        CompensationTable b = a;
        a.ApplyFunction(FunctionOf(base, true, style), CompensationFeature_PHASE);
        b.ApplyFunction(FunctionOf(turned, true, style), CompensationFeature_PHASE);
        // Looser than the 1e-9 used elsewhere, because adding up to 1080 degrees rounds away low
        // bits of the angle before the interpolation begins.
        for (std::size_t i = 0; i < a.Size(); ++i)
            ASSERT_LT(AngleBetween(a[i].Phase().value, b[i].Phase().value), 1e-7)
                << "style " << s << " entry " << i;
    }
}

// Many specifications at few frequencies, shuffled: the table must be that of
// one specification per frequency, the last one given.
TEST(SpecificationOrder, OnlyTheLastSpecificationAtAFrequencyCountsHoweverManyThereAre)
{
    std::mt19937 rng(2024);
    // Fifty slots give frequencies from -42.5 to 40.8 MHz, so 3000 specifications put about sixty
    // on each.
    std::uniform_int_distribution<int> slot(-25, 24);
    std::uniform_real_distribution<double> value(-170.0, 170.0);
    for (std::size_t count : {40u, 3000u}) {
        std::vector<std::pair<double, double>> given;
        std::map<double, double> last;
        for (std::size_t i = 0; i < count; ++i) {
            // Equal slots give the same double bit for bit, so repeats really do share a frequency
            // and a key in the map.
            const double f = 1.7 * slot(rng); // negative frequencies too
            const double v = value(rng);
            given.emplace_back(f, v);
            // Assignment overwrites, so the map ends with the last value given at each frequency.
            last[f] = v;
        }
        // Map order makes this list ascending and free of repeats, the plain form that the
        // shuffled list must be equivalent to.
        const std::vector<std::pair<double, double>> unique(last.begin(), last.end());
        for (int s = InterpolationStyle_SPOT; s <= InterpolationStyle_BSPLINE; ++s) {
            for (bool phase : {false, true}) {
                const auto style = static_cast<InterpolationStyle>(s);
                const auto feature = phase ? CompensationFeature_PHASE : CompensationFeature_AMPLITUDE;
                CompensationTable a(300, MHz(-50.0), MHz(50.0), CompensationPoint());
                CompensationTable b = a;
                a.ApplyFunction(FunctionOf(given, phase, style), feature);
                b.ApplyFunction(FunctionOf(unique, phase, style), feature);
                for (std::size_t i = 0; i < a.Size(); ++i) {
                    // Exact equality, not nearness: once repeats are dropped and the rest sorted,
                    // both runs interpolate the same knots and must take the same arithmetic path.
                    // Negative amplitudes in the input are clamped alike in both.
                    ASSERT_EQ(a[i].Amplitude().value, b[i].Amplitude().value)
                        << count << " style " << s << " " << i;
                    ASSERT_EQ(a[i].Phase().value, b[i].Phase().value) << count << " style " << s << " " << i;
                }
            }
        }
    }
}

// 0.0 and -0.0 MHz are one frequency: among specifications at either, the
// last appended counts, however many specifications there are (the sort
// differs with the count) and in whatever order they come.
TEST(SpecificationOrder, ZeroAndNegativeZeroAreOneFrequency)
{
    std::mt19937 rng(31337);
    std::uniform_real_distribution<double> freq(-50.0, 50.0), value(0.0, 100.0);
    std::bernoulli_distribution coin;
    // 255 and 256 are neighbours, so a change of sorting method between them is covered on both
    // sides.
    for (std::size_t count : {40u, 255u, 256u, 300u, 3000u}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::pair<double, double>> given;
            double last_at_zero = 0.0;
            for (std::size_t i = 0; i < count; ++i) {
                // One specification in eight sits at zero, starting with the first: 5 of 40, or
                // 375 of 3000. So there is always a value to expect, and other frequencies lie
                // between the competing ones.
                const bool at_zero = i % 8 == 0;
                const double f = at_zero ? (coin(rng) ? -0.0 : 0.0) : freq(rng);
                const double v = value(rng);
                given.emplace_back(f, v);
                // Tests the frequency rather than at_zero: -0.0 == 0.0 holds, and a random
                // frequency that happened to be zero would count as well.
                if (f == 0.0)
                    last_at_zero = v;
            }
            // Entry 1 of three from -1 to 1 MHz sits on the zero knot, so
            // SPOT gives that knot's value.
            CompensationTable table(3, MHz(-1.0), MHz(1.0), CompensationPoint());
            // The rest relies on this entry lying exactly on the knot; a slightly different
            // frequency would make the test depend on how SPOT treats its surroundings.
            ASSERT_EQ(table.FrequencyAt(1).value, 0.0);
            ASSERT_TRUE(table.ApplyFunction(FunctionOf(given, false, InterpolationStyle_SPOT),
                                            CompensationFeature_AMPLITUDE));
            ASSERT_EQ(table[1].Amplitude().value, last_at_zero)
                << count << " specifications, trial " << trial;
        }
    }
}

TEST(AmplitudeRange, ResultsAreClampedTo0Through100)
{
    // Values beyond the range as given, and reached by extension beyond the ends.
    const std::vector<std::pair<double, double>> specs = {{100.0, -20.0}, {110.0, 50.0}, {120.0, 130.0}};
    // The table runs 10 MHz past both end knots. Extending the end slopes of 7 and 8 per MHz would
    // give -90 at 90 MHz and 210 at 130 MHz, while holding the end values would give -20 and 130;
    // either way the clamp must yield 0 and 100.
    for (int s = InterpolationStyle_SPOT; s <= InterpolationStyle_BSPLINE; ++s) {
        CompensationTable table(101, MHz(90.0), MHz(130.0), CompensationPoint());
        table.ApplyFunction(FunctionOf(specs, false, static_cast<InterpolationStyle>(s)),
                            CompensationFeature_AMPLITUDE);
        EXPECT_EQ(table[0].Amplitude().value, 0.0) << "style " << s;
        EXPECT_EQ(table[100].Amplitude().value, 100.0) << "style " << s;
        for (std::size_t i = 0; i < table.Size(); ++i) {
            EXPECT_GE(table[i].Amplitude().value, 0.0);
            EXPECT_LE(table[i].Amplitude().value, 100.0);
        }
    }
}

TEST(ApplyFunction, WithoutSpecificationsReturnsFalseAndChangesNothing)
{
    // Starts from kUntouched so that a table reset to default entries would not pass for an
    // unchanged one.
    CompensationTable table(16, MHz(1.0), MHz(2.0), kUntouched);
    EXPECT_FALSE(table.ApplyFunction(CompensationFunction(), CompensationFeature_AMPLITUDE));
    EXPECT_FALSE(table.ApplyFunction(CompensationFunction(), CompensationFeature_PHASE));
    for (std::size_t i = 0; i < table.Size(); ++i) {
        EXPECT_EQ(table[i].Amplitude().value, kUntouched.Amplitude().value);
        EXPECT_EQ(table[i].Phase().value, kUntouched.Phase().value);
    }
}

TEST(ApplyFunction, RefusesFeaturesAndModifiersOutsideTheirEnumerations)
{
    CompensationTable table(4, MHz(1.0), MHz(2.0), kUntouched);
    // A valid function with one specification, so the enumeration argument is the sole reason for
    // a refusal.
    const CompensationFunction fn = FunctionOf({{1.5, 10.0}}, false, InterpolationStyle_LINEAR);
    EXPECT_THROW(table.ApplyFunction(fn, static_cast<CompensationFeature>(2)), VexaError);
    EXPECT_THROW(table.ApplyFunction(fn, CompensationFeature_AMPLITUDE, static_cast<CompensationModifier>(1)),
                 VexaError);
    // The refusal must come before anything is written.
    EXPECT_EQ(table[0].Amplitude().value, kUntouched.Amplitude().value);
}

TEST(ApplyFunction, OneEntryTableSitsAtTheLowerFrequency)
{
    // With one entry there is no step between entries, so the upper frequency plays no part. 105
    // MHz is halfway from 100 to 110, hence 50 percent.
    CompensationTable table(1, MHz(105.0), MHz(200.0), CompensationPoint());
    ASSERT_TRUE(
        table.ApplyFunction(FunctionOf({{100.0, 0.0}, {110.0, 100.0}}, false, InterpolationStyle_LINEAR),
                            CompensationFeature_AMPLITUDE));
    EXPECT_NEAR(table[0].Amplitude().value, 50.0, 1e-12);
}

} // namespace
} // namespace vexa
