// Console lines at the 5000-line cap: 100,000 lines written as redraws write them (a burst of
// five, then the event-loop turn that puts them in the pane and paints it). The time per line must
// stay flat and the memory with it: the first and the last 10,000 lines are timed apart, and the
// resident set size is read before and after.
#include "app/compensation_tool.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>

namespace {

constexpr int kCap = 5000;
constexpr int kLines = 100000;
constexpr int kBurst = 5;  // the lines of one redraw
constexpr int kStretch = 10000;

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Writes `count` lines, a burst at a time, each burst followed by one turn of the event loop.
void write_lines(ConsoleLogger& log, int first, int count)
{
    for (int i = first; i < first + count; i += kBurst) {
        for (int j = i; j < i + kBurst; ++j)
            log.log(QStringLiteral("[Bench] Console line %1 of a long run, as long as a render line.").arg(j));
        QApplication::processEvents();
    }
}

void BM_ConsoleLine(benchmark::State& state)
{
    auto tool = bench::make_tool(bench::connect_sim_system());
    tool->show();
    write_lines(*tool->log, 0, kCap);
    const long rss_before = bench::resident_kb();
    double first_us = 0.0;
    double last_us = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        write_lines(*tool->log, 0, kStretch);
        const Clock::time_point after_first = Clock::now();
        write_lines(*tool->log, kStretch, kLines - 2 * kStretch);
        const Clock::time_point before_last = Clock::now();
        write_lines(*tool->log, kLines - kStretch, kStretch);
        const Clock::time_point end = Clock::now();
        first_us = micros(after_first - start) / kStretch;
        last_us = micros(end - before_last) / kStretch;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() / kLines);
    }
    state.counters["first_10k_us"] = first_us;
    state.counters["last_10k_us"] = last_us;
    state.counters["rss_before_kB"] = static_cast<double>(rss_before);
    state.counters["rss_after_kB"] = static_cast<double>(bench::resident_kb());
}
// One iteration is the whole run of 100,000 lines; its time is reported per line.
BENCHMARK(BM_ConsoleLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
