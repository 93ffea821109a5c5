// The AO device catalogue: each model's beam-steer phases against the formula
// from its physical description, and the errors for names and wavelengths.
#include <vexalib/vexalib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace vexa {
namespace {

// The catalogue as docs/ao-models.md describes it (Sellmeier poles in um^2).
struct ModelData {
    // Handed to AODevice as the model name, looked up in AODeviceList::GetList(), and printed with
    // failures.
    const char* name;
    double v;          // m/s
    double fc;         // MHz
    double lo, hi;     // RF band, MHz
    double pitch;      // um
    double lmin, lmax; // transparency, um
    // Sellmeier terms for Index: a is the constant, each b a strength and each c its pole. A model
    // with fewer terms sets b to 0, which drops the term for any wavelength above zero.
    double a, b1, c1, b2, c2, b3, c3;
    double probe_um; // a wavelength at which the handbook index is known
    double handbook_index;
};

const ModelData kModels[] = {
    {"VXD-TL110", 4200.0, 110.0, 70.0, 150.0, 900.0, 0.35, 5.0, 1.0, 2.5844, 0.1342 * 0.1342, 1.1557,
     0.2638 * 0.2638, 0.0, 0.0, 0.6328, 2.2597},
    {"VXD-TS35", 617.0, 35.0, 25.0, 45.0, 200.0, 0.35, 5.0, 1.0, 2.5844, 0.1342 * 0.1342, 1.1557,
     0.2638 * 0.2638, 0.0, 0.0, 0.6328, 2.2597},
    {"VXD-FS80", 5960.0, 80.0, 60.0, 100.0, 1500.0, 0.21, 3.71, 1.0, 0.6961663, 0.0684043 * 0.0684043,
     0.4079426, 0.1162414 * 0.1162414, 0.8974794, 9.896161 * 9.896161, 0.5876, 1.4585},
    {"VXD-CQ100", 5720.0, 100.0, 70.0, 130.0, 1000.0, 0.198, 2.05, 1.28604141, 1.07044083, 1.00585997e-2,
     1.10202242, 100.0, 0.0, 0.0, 0.5893, 1.5443},
    {"VXD-GE40", 5500.0, 40.0, 30.0, 50.0, 2500.0, 2.0, 12.0, 9.28156, 6.72880, 0.44105, 0.21307, 3870.1, 0.0,
     0.0, 10.6, 4.0035},
};

double Index(const ModelData& m, double l)
{
    // For VXD-TL110 at 0.6328 um, l2 is 0.40044, the terms are 1 + 2.7061 + 1.3988 = 5.1049, and
    // the root is 2.2594, against a handbook value of 2.2597.
    const double l2 = l * l;
    return std::sqrt(m.a + m.b1 * l2 / (l2 - m.c1) + m.b2 * l2 / (l2 - m.c2) + m.b3 * l2 / (l2 - m.c3));
}

// delta-phi(f) = 360 deg * (s f / v) * sin[asin(lambda f / 2 n v) - asin(lambda f_c / 2 n v)]
double ExpectedPhase(const ModelData& m, double lambda_um, double f_mhz)
{
    // Lengths go to metres and frequencies to hertz, so that lambda f / v has no unit, as asin
    // needs.
    const double n = Index(m, lambda_um), l = lambda_um * 1e-6, f = f_mhz * 1e6, fc = m.fc * 1e6;
    // At f = fc both terms are the same, so the steer and the phase vanish there; the steer is
    // negative below fc and positive above.
    const double steer = std::asin(l * f / (2 * n * m.v)) - std::asin(l * fc / (2 * n * m.v));
    // VXD-TL110 at 0.6328 um and 150 MHz: the pitch spans 32.14 acoustic wavelengths and the steer
    // is about 0.00133 rad, which gives about 15.4 degrees.
    return 360.0 * (m.pitch * 1e-6 * f / m.v) * std::sin(steer);
}

TEST(AOModels, TheCatalogueListsEveryDescribedModel)
{
    const std::vector<std::string> names = AODeviceList::GetList();
    // A lower bound, so the catalogue can gain models without failing here.
    EXPECT_GE(names.size(), 5u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "names repeat";
    for (const ModelData& m : kModels)
        EXPECT_NE(std::find(names.begin(), names.end(), m.name), names.end()) << m.name;
    // A listed name must also construct a device, and that device must report the same name.
    for (const std::string& name : names)
        EXPECT_EQ(AODevice(name).Name(), name);
}

TEST(AOModels, SellmeierFitsGiveTheHandbookIndices)
{
    // Checks the constants in kModels rather than the library: a mistyped coefficient would
    // otherwise surface as a wrong phase in the next test.
    for (const ModelData& m : kModels)
        EXPECT_NEAR(Index(m, m.probe_um), m.handbook_index, 1.5e-3) << m.name;
}

TEST(AOModels, PhasesFollowTheBeamSteerFormulaAcrossTheBand)
{
    for (const ModelData& m : kModels) {
        // Both ends of the transparency range must be accepted, along with their geometric mean,
        // about 1.32 um for 0.35 to 5 um.
        for (double lambda : {m.lmin, std::sqrt(m.lmin * m.lmax), m.lmax}) {
            const CompensationFunction fn = AODevice(m.name).GetCompensationFunction(Micrometre(lambda));
            // Fatal, because the checks below index the first and last points.
            ASSERT_GE(fn.size(), 2u) << m.name;
            EXPECT_DOUBLE_EQ(fn[0].Freq().value, m.lo) << m.name;
            EXPECT_NEAR(fn[fn.size() - 1].Freq().value, m.hi, 1e-9) << m.name;
            for (std::size_t i = 0; i < fn.size(); ++i) {
                const double f = fn[i].Freq().value;
                // Frequencies must rise strictly with gaps of at most 0.5 MHz, so the 70 to 150
                // MHz band needs at least 161 points.
                if (i > 0) {
                    EXPECT_GT(f, fn[i - 1].Freq().value) << m.name;
                    EXPECT_LE(f - fn[i - 1].Freq().value, 0.5 + 1e-12) << m.name;
                }
                const double expected = ExpectedPhase(m, lambda, f);
                // The tolerance is absolute up to one degree and relative beyond it: 1e-9 at 0.2
                // degrees, 1e-7 at 100 degrees.
                EXPECT_NEAR(fn[i].Spec().Phase().value, expected, 1e-9 * std::max(1.0, std::fabs(expected)))
                    << m.name << " at " << lambda << " um, " << f << " MHz";
            }
        }
    }
}

TEST(AOModels, PhaseIsZeroAtTheCentreFrequencyAndChangesSignAcrossIt)
{
    for (const ModelData& m : kModels) {
        // Twice the lower limit lies inside the transparency range of all the models in kModels.
        const CompensationFunction fn = AODevice(m.name).GetCompensationFunction(Micrometre(m.lmin * 2));
        for (const auto& spec : fn) {
            const double f = spec.Freq().value, p = spec.Spec().Phase().value;
            // Rounding may leave either sign at the centre itself, so the sign is compared only
            // away from it.
            if (std::fabs(f - m.fc) < 1e-9)
                EXPECT_NEAR(p, 0.0, 1e-9) << m.name;
            else
                EXPECT_EQ(p > 0.0, f > m.fc) << m.name << " at " << f << " MHz";
        }
    }
}

TEST(AOModels, UnknownNamesAndWavelengthsOutsideTheTransparencyRangeAreRefused)
{
    try {
        // If the constructor throws, ADD_FAILURE is skipped; an exception of another type leaves
        // the try block and fails the test.
        AODevice("NO-SUCH-MODEL");
        ADD_FAILURE() << "unknown name accepted";
    } catch (const VexaError& e) {
        EXPECT_NE(std::string(e.what()).find("NO-SUCH-MODEL"), std::string::npos) << e.what();
    }
    for (const ModelData& m : kModels) {
        const AODevice device(m.name);
        // One percent beyond either end, for example 0.3465 and 5.05 um for VXD-TL110, then zero
        // and a negative wavelength.
        for (double lambda : {m.lmin * 0.99, m.lmax * 1.01, 0.0, -1.0}) {
            try {
                device.GetCompensationFunction(Micrometre(lambda));
                ADD_FAILURE() << m.name << " accepted " << lambda << " um";
            } catch (const VexaError& e) {
                const std::string text = e.what();
                // The message must give both the reason and the model, so a caller using several
                // devices can tell which one refused.
                EXPECT_NE(text.find("transparency range"), std::string::npos) << text;
                EXPECT_NE(text.find(m.name), std::string::npos) << text;
            }
        }
    }
}

} // namespace
} // namespace vexa
