// Storing from the window on the slow simulated link: the GUI thread must keep
// turning its event loop (painting, the progress dialog, Cancel) while the
// store waits on the link.
#include "app/compensation_tool.h"
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {

// The longest time between two turns of the event loop, from a timer that
// asks for a turn every millisecond.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (clock_.nsecsElapsed() > longest_ns_) {
                longest_ns_ = clock_.nsecsElapsed();
                longest_at_ns_ = since_start_.nsecsElapsed();
            }
            clock_.restart();
            ++turns_;
        });
        clock_.start();
        since_start_.start();
        timer_.start();
    }
    double longest_s() const { return double(longest_ns_) / 1e9; }
    int turns() const { return turns_; }
    // When the longest stall ended, from the start.
    double longest_at_s() const { return double(longest_at_ns_) / 1e9; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    QElapsedTimer since_start_;
    qint64 longest_ns_ = 0;
    qint64 longest_at_ns_ = 0;
    int turns_ = 0;
};

// The slow link of the simulated bench: 250 ms + 256 entries/s, about 4.25 s
// per phase of a 1024-entry table.
constexpr vexa::sim::LinkTiming kSlowLink{std::chrono::milliseconds(250), 256.0};

void BM_StoreGuiStall(benchmark::State& state)
{
    for (auto _ : state) {
        auto tool = bench::tuning_window(16);
        tool->tabs->setCurrentIndex(2);
        vexa::sim::SetLinkTiming(kSlowLink);
        QElapsedTimer store_clock;
        store_clock.start();
        const StallMeter meter;
        if (!store_and_wait(*tool))
            state.SkipWithError("the store did not end");
        state.SetIterationTime(meter.longest_s());
        state.counters["store_s"] = double(store_clock.nsecsElapsed()) / 1e9;
        state.counters["turns"] = meter.turns();
        state.counters["stall_at_s"] = meter.longest_at_s();
        if (!vexa::sim::State().default_file)
            state.SkipWithError("the store did not set the default");
    }
}
BENCHMARK(BM_StoreGuiStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
