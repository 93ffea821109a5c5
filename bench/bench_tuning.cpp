// Speed of the tuning loop: generating and rendering a starting LUT, the Generate button, one plot
// redraw with its paint, and one amplitude-slider step (handler, the step's one redraw, one
// paint). Every window is on the simulated synthesiser, offscreen.
#include "app/compensation_tool.h"
#include "bench/bench_support.h"
#include "lut/starting_lut.h"
#include "lut/table_render.h"

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QSlider>

namespace {

using bench::PaintCounter;
using bench::run_until_painted;
using bench::tuning_window;

void BM_GenerateAndRender(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const lut::RenderStyles styles =
        lut::named_render_styles(vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_LINEAR);
    for (auto _ : state) {
        const LUTPoints points =
            lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, n), 60.0, {});
        vexa::CompensationTable table = lut::render_points_to_table(points, styles, {});
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_GenerateAndRender)->Arg(16)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The whole Generate button without its information box: points, console, table refill,
// selection, the redraws and the paint.
void BM_GenerateButton(benchmark::State& state)
{
    auto tool = tuning_window(static_cast<int>(state.range(0)));
    const PaintCounter paints(tool->canvas);
    for (auto _ : state) {
        const int before = paints.count();
        tool->on_generate_LUT();
        if (!run_until_painted(paints, before)) {
            state.SkipWithError("the plot was not drawn");
            break;
        }
    }
}
BENCHMARK(BM_GenerateButton)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

// One redraw: render, rebuild, console lines, and the paint of the queued replot.
void BM_UpdatePlot(benchmark::State& state)
{
    auto tool = tuning_window(static_cast<int>(state.range(0)));
    const PaintCounter paints(tool->canvas);
    for (auto _ : state) {
        const int before = paints.count();
        tool->_update_plot();
        if (!run_until_painted(paints, before)) {
            state.SkipWithError("the plot was not drawn");
            break;
        }
    }
}
BENCHMARK(BM_UpdatePlot)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

// One value step of the amplitude slider: its handler takes the step, which the window shows with
// one redraw, and the event loop then paints the plot once.
void BM_AmplitudeSliderStep(benchmark::State& state)
{
    auto tool = tuning_window(static_cast<int>(state.range(0)));
    bench::AmplitudeStepper stepper(*tool);
    for (auto _ : state)
        if (!stepper.step()) {
            state.SkipWithError("the step was not drawn exactly once");
            break;
        }
    if (tool->lut_points_global.front().ampl_pct != stepper.value() / 100.0)
        state.SkipWithError("the slider did not move the point");
}
BENCHMARK(BM_AmplitudeSliderStep)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same step without the paint: what the handler and the redraw
// cost before the event loop draws anything. Events are run every 64 steps so that nothing piles up.
void BM_AmplitudeSliderHandlers(benchmark::State& state)
{
    auto tool = tuning_window(static_cast<int>(state.range(0)));
    int value = 3000;
    int steps = 0;
    for (auto _ : state) {
        value = value == 3000 ? 3001 : 3000;
        tool->sld_ampl->setValue(value);
        if (++steps % 64 == 0) {
            state.PauseTiming();
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_AmplitudeSliderHandlers)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace
