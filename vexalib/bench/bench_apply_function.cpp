// ApplyFunction on a 1024-entry table, each style and feature, from 16 and
// from 4096 specifications. Goals: 16 specs <= 20 us, 4096 specs <= 300 us.
#include <vexalib/vexalib.h>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Times ApplyFunction alone: the specifications and the table are built before the timed loop
// starts. Arguments registers the combinations, and BM_ApplyFunction reads them back by position,
// so the order in ArgNames, Args and the state.range calls must stay the same.
vexa::CompensationFunction RandomFunction(int count, vexa::InterpolationStyle style, bool sorted)
{
    // The fixed seed repeats the same frequencies in every run, and for the sorted and shuffled
    // cases of one count.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> freq(100.0, 140.0), amp(0.0, 100.0), phase(-180.0, 180.0);
    std::vector<double> f(static_cast<std::size_t>(count));
    for (double& x : f)
        x = freq(rng);
    if (sorted)
        std::sort(f.begin(), f.end());
    vexa::CompensationFunction fn;
    for (double x : f)
        fn.append(vexa::CompensationPointSpecification(
            vexa::CompensationPoint(vexa::Percent(amp(rng)), vexa::Degrees(phase(rng))), vexa::MHz(x)));
    fn.SetAmplitudeInterpolationStyle(style);
    fn.SetPhaseInterpolationStyle(style);
    return fn;
}

// Arguments: style, number of specifications, feature, specifications given sorted (1) or shuffled (0).
void BM_ApplyFunction(benchmark::State& state)
{
    const auto style = static_cast<vexa::InterpolationStyle>(state.range(0));
    const auto feature = static_cast<vexa::CompensationFeature>(state.range(2));
    const vexa::CompensationFunction fn =
        RandomFunction(static_cast<int>(state.range(1)), style, state.range(3) != 0);
    // The table spans the range the frequencies are drawn from, so its entries lie among the
    // specifications.
    vexa::CompensationTable table(1024, vexa::MHz(100.0), vexa::MHz(140.0), vexa::CompensationPoint());
    for (auto _ : state) {
        // These two calls keep the compiler from discarding the result or the writes to the table
        // as unused.
        benchmark::DoNotOptimize(table.ApplyFunction(fn, feature));
        benchmark::ClobberMemory();
    }
}

void Arguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"style", "specs", "phase", "sorted"});
    // Styles and features are the library's enumeration values, cast back in the benchmark. This
    // makes 5 x 2 x 2 x 2 = 40 runs.
    for (int style = 0; style < 5; ++style)
        for (int specs : {16, 4096})
            for (int feature : {0, 1})
                for (int sorted : {1, 0})
                    b->Args({style, specs, feature, sorted});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ApplyFunction)->Apply(Arguments);

} // namespace
