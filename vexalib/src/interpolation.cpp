// CompensationTable::ApplyFunction: renders a function's specifications into
// every entry of a table under one interpolation style.
//
// The table's frequencies are monotonic in the entry index, so every style
// walks the entries with a cursor over the sorted knots instead of searching
// per entry: one sort (skipped for already sorted input) plus O(entries +
// knots) work per call.
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vexa {

namespace {

struct Knots {
    std::vector<double> x;
    std::vector<double> y;
    std::size_t size() const { return x.size(); }
};

double FeatureValue(const CompensationPointSpecification& s, CompensationFeature feature)
{
    return feature == CompensationFeature_AMPLITUDE ? s.Spec().Amplitude().value : s.Spec().Phase().value;
}

struct Spec {
    double f;
    double v;
};

// Maps a double to an unsigned key with the same order (negatives flipped).
// -0.0 and 0.0 are one frequency and get one key, as they compare equal in
// the comparison sort: whichever sort runs, they keep the order given.
std::uint64_t OrderKey(double f)
{
    const double canonical = f == 0.0 ? 0.0 : f;
    std::uint64_t bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Stable sort by frequency. Thousands of specifications are sorted with an
// LSD radix sort (stable by construction, linear time); digits that all keys
// share are skipped, which for a band of frequencies is most of them.
void StableSortByFrequency(std::vector<Spec>& specs)
{
    constexpr std::size_t kRadixFrom = 256;
    if (specs.size() < kRadixFrom) {
        std::stable_sort(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) { return a.f < b.f; });
        return;
    }
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<Spec> buffer(specs.size());
    std::vector<std::size_t> start(kBuckets);
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(start.begin(), start.end(), 0);
        for (const Spec& s : specs)
            ++start[(OrderKey(s.f) >> shift) & (kBuckets - 1)];
        if (std::find(start.begin(), start.end(), specs.size()) != start.end())
            continue;
        std::size_t sum = 0;
        for (std::size_t& c : start)
            sum += std::exchange(c, sum);
        for (const Spec& s : specs)
            buffer[start[(OrderKey(s.f) >> shift) & (kBuckets - 1)]++] = s;
        specs.swap(buffer);
    }
}

// Sorted by frequency (stable), one knot per frequency: the last specification
// given at a frequency wins.
Knots SortedKnots(const CompensationFunction& function, CompensationFeature feature)
{
    std::vector<Spec> specs;
    specs.reserve(function.size());
    for (const CompensationPointSpecification& spec : function)
        specs.push_back({spec.Freq().value, FeatureValue(spec, feature)});
    if (!std::is_sorted(specs.begin(), specs.end(), [](const Spec& a, const Spec& b) { return a.f < b.f; }))
        StableSortByFrequency(specs);

    Knots k;
    k.x.reserve(specs.size());
    k.y.reserve(specs.size());
    for (const Spec& p : specs) {
        if (!k.x.empty() && k.x.back() == p.f) {
            k.y.back() = p.v;
            continue;
        }
        k.x.push_back(p.f);
        k.y.push_back(p.v);
    }
    return k;
}

// Moves each phase by whole turns to within half a turn of the one before it
// (the convention of numpy.unwrap with period 360).
void UnwrapPhases(std::vector<double>& phase)
{
    double correction = 0.0;
    double previous = phase.empty() ? 0.0 : phase.front();
    for (std::size_t i = 1; i < phase.size(); ++i) {
        const double step = phase[i] - previous;
        previous = phase[i];
        if (std::fabs(step) >= 180.0) {
            double reduced = std::fmod(step + 180.0, 360.0);
            if (reduced < 0.0)
                reduced += 360.0;
            reduced -= 180.0;
            if (reduced == -180.0 && step > 0.0)
                reduced = 180.0;
            correction += reduced - step;
        }
        phase[i] += correction;
    }
}

double WrapPhase(double degrees)
{
    if (degrees > -180.0 && degrees <= 180.0)
        return degrees;
    // Cheaper than fmod on the hot path; the error is a rounding of the input.
    double r = degrees - 360.0 * std::floor((degrees + 180.0) / 360.0);
    if (r <= -180.0)
        r += 360.0;
    else if (r > 180.0)
        r -= 360.0;
    return r;
}

// Index of the knot segment [x[j], x[j+1]] for a monotonic sequence of
// frequencies; below the first knot it stays at 0, above the last at n-2.
class SegmentCursor {
public:
    explicit SegmentCursor(const std::vector<double>& x) : x_(x), last_(x.size() - 2) {}

    std::size_t Forward(double f)
    {
        while (j_ < last_ && f > x_[j_ + 1])
            ++j_;
        return j_;
    }

    std::size_t Backward(double f)
    {
        while (j_ > 0 && f < x_[j_])
            --j_;
        return j_;
    }

    void StartAtEnd() { j_ = last_; }

private:
    const std::vector<double>& x_;
    std::size_t last_;
    std::size_t j_ = 0;
};

struct SpotStyle {
    const Knots& k;
    double operator()(std::size_t j, double f) const
    {
        return f <= (k.x[j] + k.x[j + 1]) / 2.0 ? k.y[j] : k.y[j + 1];
    }
};

struct StepStyle {
    const Knots& k;
    double operator()(std::size_t j, double f) const { return f >= k.x[j + 1] ? k.y[j + 1] : k.y[j]; }
};

struct LinearStyle {
    const Knots& k;
    bool extend;
    double operator()(std::size_t j, double f) const
    {
        if (!extend)
            f = std::clamp(f, k.x.front(), k.x.back());
        const double slope = (k.y[j + 1] - k.y[j]) / (k.x[j + 1] - k.x[j]);
        return slope * (f - k.x[j]) + k.y[j];
    }
};

// Natural cubic spline: second derivatives from the tridiagonal system with
// zero curvature at both ends.
struct SplineStyle {
    const Knots& k;
    std::vector<double> m;

    explicit SplineStyle(const Knots& knots) : k(knots), m(knots.size(), 0.0)
    {
        const std::size_t n = k.size();
        if (n < 3)
            return;
        std::vector<double> c(n, 0.0); // forward-eliminated super-diagonal
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double h0 = k.x[i] - k.x[i - 1];
            const double h1 = k.x[i + 1] - k.x[i];
            const double rhs = 6.0 * ((k.y[i + 1] - k.y[i]) / h1 - (k.y[i] - k.y[i - 1]) / h0);
            const double diag = 2.0 * (h0 + h1) - h0 * c[i - 1];
            c[i] = h1 / diag;
            m[i] = (rhs - h0 * m[i - 1]) / diag;
        }
        for (std::size_t i = n - 2; i >= 1; --i)
            m[i] -= c[i] * m[i + 1];
    }

    double operator()(std::size_t j, double f) const
    {
        f = std::clamp(f, k.x.front(), k.x.back());
        const double h = k.x[j + 1] - k.x[j];
        const double a = k.x[j + 1] - f;
        const double b = f - k.x[j];
        return (m[j] * a * a * a + m[j + 1] * b * b * b) / (6.0 * h) + (k.y[j] / h - m[j] * h / 6.0) * a
               + (k.y[j + 1] / h - m[j + 1] * h / 6.0) * b;
    }
};

// Evaluates the style at every entry frequency (computed exactly as
// FrequencyAt does), walking the knots in the direction the frequencies run.
template <class Style>
void Render(const CompensationTable& table, const Knots& k, const Style& style, std::vector<double>& out)
{
    const std::size_t n = table.Size();
    out.resize(n);
    const double lower = table.LowerFrequency().value;
    const double span = table.UpperFrequency().value - lower;
    const double last = n > 1 ? static_cast<double>(n - 1) : 1.0;
    SegmentCursor cursor(k.x);
    if (span >= 0.0) {
        for (std::size_t i = 0; i < n; ++i) {
            const double f = lower + span * (static_cast<double>(i) / last);
            out[i] = style(cursor.Forward(f), f);
        }
        return;
    }
    cursor.StartAtEnd();
    for (std::size_t i = 0; i < n; ++i) {
        const double f = lower + span * (static_cast<double>(i) / last);
        out[i] = style(cursor.Backward(f), f);
    }
}

void RenderStyle(const CompensationTable& table, const Knots& k, InterpolationStyle style,
                 std::vector<double>& out)
{
    if (k.size() == 1) {
        out.assign(table.Size(), k.y.front());
        return;
    }
    switch (style) {
    case InterpolationStyle_SPOT: Render(table, k, SpotStyle{k}, out); return;
    case InterpolationStyle_STEP: Render(table, k, StepStyle{k}, out); return;
    case InterpolationStyle_LINEAR: Render(table, k, LinearStyle{k, false}, out); return;
    case InterpolationStyle_LINEXTEND: Render(table, k, LinearStyle{k, true}, out); return;
    case InterpolationStyle_BSPLINE: Render(table, k, SplineStyle(k), out); return;
    }
    throw VexaError("ApplyFunction: invalid interpolation style " + std::to_string(static_cast<int>(style)));
}

} // namespace

bool CompensationTable::ApplyFunction(const CompensationFunction& function, CompensationFeature feature,
                                      CompensationModifier modifier)
{
    if (feature != CompensationFeature_AMPLITUDE && feature != CompensationFeature_PHASE)
        throw VexaError("ApplyFunction: invalid compensation feature "
                        + std::to_string(static_cast<int>(feature)));
    if (modifier != CompensationModifier_REPLACE)
        throw VexaError("ApplyFunction: invalid compensation modifier "
                        + std::to_string(static_cast<int>(modifier)));
    if (function.empty())
        return false;

    const bool phase = feature == CompensationFeature_PHASE;
    Knots knots = SortedKnots(function, feature);
    if (phase)
        UnwrapPhases(knots.y);
    std::vector<double> values;
    RenderStyle(*this, knots,
                phase ? function.PhaseInterpolationStyle() : function.AmplitudeInterpolationStyle(), values);

    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const CompensationPoint& old = entries_[i];
        entries_[i] = phase ? CompensationPoint(old.Amplitude(), Degrees(WrapPhase(values[i])))
                            : CompensationPoint(Percent(std::clamp(values[i], 0.0, 100.0)), old.Phase());
    }
    return true;
}

} // namespace vexa
