// Console lines at the 5000-line cap, the tool's plain lines and lines that need shaping: 100,000 lines
// written as redraws write them, a burst of five put into the pane at once, then the event-loop turn that
// paints it. A line's time is its log call and its share of the insert and the scroll; the paint belongs to
// the interaction that wrote the lines and is reported beside it. The time per line must stay flat and the
// memory with it: the first and the last 10,000 lines are timed apart, and the resident set size is read
// before and after.
#include "app/compensation_tool.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>

namespace {

constexpr int kCap = 5000;
constexpr int kLines = 100000;
constexpr int kBurst = 5; // the lines of one redraw
constexpr int kStretch = 10000;

using Clock = std::chrono::steady_clock;

struct Spent {
    Clock::duration writing{};
    Clock::duration painting{};
};

// The tool's own lines are plain Latin text, drawn without shaping; a line with a file name in
// another script (here Arabic) is shaped.
const QString kPlainLine = QStringLiteral("[Bench] Console line %1 of a long run, as long as a render line.");
const QString kShapedLine =
    QStringLiteral("[Save] Export requested: /home/op/\u062A\u062C\u0631\u0628\u0629 %1.lut");

// Writes `count` lines, a burst at a time, each burst put into the pane and then painted.
Spent write_lines(ConsoleLogger& log, const QString& line, int first, int count)
{
    Spent spent;
    for (int i = first; i < first + count; i += kBurst) {
        const Clock::time_point start = Clock::now();
        for (int j = i; j < i + kBurst; ++j)
            log.log(line.arg(j));
        log.show_newest();
        const Clock::time_point written = Clock::now();
        QApplication::processEvents();
        spent.writing += written - start;
        spent.painting += Clock::now() - written;
    }
    return spent;
}

double micros_per_line(Clock::duration d, int lines)
{
    return std::chrono::duration<double, std::micro>(d).count() / lines;
}

void run_console_lines(benchmark::State& state, const QString& line)
{
    auto tool = make_tool(connect_sim_system());
    tool->show();
    write_lines(*tool->log, line, 0, kCap);
    const long rss_before = bench::resident_kb();
    Spent first, middle, last;
    for (auto _ : state) {
        first = write_lines(*tool->log, line, 0, kStretch);
        middle = write_lines(*tool->log, line, kStretch, kLines - 2 * kStretch);
        last = write_lines(*tool->log, line, kLines - kStretch, kStretch);
        const Clock::duration writing = first.writing + middle.writing + last.writing;
        state.SetIterationTime(std::chrono::duration<double>(writing).count() / kLines);
    }
    state.counters["first_10k_us"] = micros_per_line(first.writing, kStretch);
    state.counters["last_10k_us"] = micros_per_line(last.writing, kStretch);
    state.counters["paint_us"] = micros_per_line(first.painting + middle.painting + last.painting, kLines);
    state.counters["rss_before_kB"] = static_cast<double>(rss_before);
    state.counters["rss_after_kB"] = static_cast<double>(bench::resident_kb());
}
void BM_ConsoleLine(benchmark::State& state)
{
    run_console_lines(state, kPlainLine);
}

void BM_ConsoleLineShaped(benchmark::State& state)
{
    run_console_lines(state, kShapedLine);
}

// One iteration is the whole run of 100,000 lines; its time is reported per line.
BENCHMARK(BM_ConsoleLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConsoleLineShaped)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
