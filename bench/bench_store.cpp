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
            longest_ns_ = std::max(longest_ns_, clock_.nsecsElapsed());
            clock_.restart();
            ++turns_;
        });
        clock_.start();
        timer_.start();
    }
    double longest_s() const { return double(longest_ns_) / 1e9; }
    int turns() const { return turns_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ns_ = 0;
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
        tool->on_store_default();
        state.SetIterationTime(meter.longest_s());
        state.counters["store_s"] = double(store_clock.nsecsElapsed()) / 1e9;
        state.counters["turns"] = meter.turns();
        if (!vexa::sim::State().default_file)
            state.SkipWithError("the store did not set the default");
    }
}
BENCHMARK(BM_StoreGuiStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
