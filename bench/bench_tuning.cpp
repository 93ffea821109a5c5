// Speed of the tuning loop: generating and rendering a starting LUT, one plot redraw with its
// paint, and one amplitude-slider step (handler, nested cell edit, two redraws, one paint).
#include "app/compensation_tool.h"
#include "common/prompts.h"
#include "lut/starting_lut.h"
#include "lut/table_render.h"

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <memory>

namespace {

// A shown main window (no device) over n starting points with row 0 selected; informs no one.
std::unique_ptr<CompensationTool> tool_with_points(int n)
{
    prompts().information = [](QWidget*, const QString&, const QString&) {};
    auto tool = std::make_unique<CompensationTool>(vexa::VexaSystem::NoDevice());
    tool->resize(1200, 800);
    tool->tabs->setCurrentIndex(1);
    tool->show();
    tool->spin_points->setValue(n);
    tool->on_generate_LUT();
    QApplication::processEvents();
    return tool;
}

// Runs the queued replot and the paint it asks for; false when nothing was drawn.
bool paint(const int& replots, int before)
{
    QApplication::processEvents();
    QApplication::processEvents();
    return replots > before;
}

void BM_GenerateAndRender(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const lut::RenderStyles styles{vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_LINEAR,
                                   QStringLiteral("Linear"), QStringLiteral("Linear")};
    for (auto _ : state) {
        const LUTPoints points =
            lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, n), 60.0, {});
        vexa::CompensationTable table = lut::render_points_to_table(points, styles, {});
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_GenerateAndRender)->Arg(16)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The whole Generate button: points, console, table refill, selection, two redraws.
void BM_GenerateButton(benchmark::State& state)
{
    auto tool = tool_with_points(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tool->on_generate_LUT();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_GenerateButton)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_UpdatePlot(benchmark::State& state)
{
    auto tool = tool_with_points(static_cast<int>(state.range(0)));
    int replots = 0;
    QObject::connect(tool->canvas, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    for (auto _ : state) {
        const int before = replots;
        tool->_update_plot();
        if (!paint(replots, before)) {
            state.SkipWithError("the plot was not drawn");
            break;
        }
    }
}
BENCHMARK(BM_UpdatePlot)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_AmplitudeSliderStep(benchmark::State& state)
{
    auto tool = tool_with_points(static_cast<int>(state.range(0)));
    int replots = 0;
    QObject::connect(tool->canvas, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    int value = 3000;
    for (auto _ : state) {
        const int before = replots;
        value = value == 3000 ? 3001 : 3000;
        tool->sld_ampl->setValue(value);
        if (!paint(replots, before)) {
            state.SkipWithError("the plot was not drawn");
            break;
        }
    }
    if (tool->lut_points_global.front().ampl_pct != value / 100.0)
        state.SkipWithError("the slider did not move the point");
}
BENCHMARK(BM_AmplitudeSliderStep)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same step without the paint: what the handlers, the nested cell edit and the two redraws
// cost before the event loop draws anything. Events are run every 64 steps so that nothing piles up.
void BM_AmplitudeSliderHandlers(benchmark::State& state)
{
    auto tool = tool_with_points(static_cast<int>(state.range(0)));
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

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
