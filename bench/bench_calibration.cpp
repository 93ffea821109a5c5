// The window while a calibration sweep runs: one amplitude-slider step of the
// Tuning tab (handler, nested cell edit, two redraws, one paint) with the
// sweep playing tones and reading a TCP meter on its worker thread.
#include "app/compensation_tool.h"
#include "bench/bench_support.h"
#include "calpanel/calibration_panel.h"
#include "support/beam_meter.h"

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

namespace {

using bench::PaintCounter;
using bench::run_until_painted;
using bench::tuning_window;

// Runs the event loop until the panel's run has ended (at most 10 s).
bool wait_until_idle(const CalibrationPanel& panel)
{
    QElapsedTimer clock;
    clock.start();
    while (panel.running() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return !panel.running();
}

void BM_AmplitudeSliderStepDuringSweep(benchmark::State& state)
{
    auto tool = tuning_window(static_cast<int>(state.range(0)));
    BeamMeter beam;
    const auto meter = ScpiPeer::tcp([&beam](const QByteArray& c) { return beam.answer(c); });
    tool->findChild<QPushButton*>(QStringLiteral("btn_measure_flatten"))->click();
    auto* panel = tool->findChild<CalibrationPanel*>(QStringLiteral("_cal_panel"));
    panel->txt_meter_address->setText(meter->address());
    panel->spin_settle_ms->setValue(50);
    panel->hide();
    tool->activateWindow();

    const PaintCounter paints(tool->canvas);
    int replots = 0;
    QObject::connect(tool->canvas, &QCustomPlot::afterReplot, [&replots] { ++replots; });
    int value = 3000;
    for (auto _ : state) {
        if (!panel->running()) {
            state.PauseTiming();
            panel->on_start();
            state.ResumeTiming();
        }
        const int painted = paints.count();
        const int replotted = replots;
        value = value == 3000 ? 3001 : 3000;
        tool->sld_ampl->setValue(value);
        if (!run_until_painted(paints, painted) || replots != replotted + 1) {
            state.SkipWithError("the step was not drawn exactly once");
            break;
        }
    }
    panel->on_cancel();
    if (!wait_until_idle(*panel))
        state.SkipWithError("the sweep did not end after Cancel");
}
BENCHMARK(BM_AmplitudeSliderStepDuringSweep)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
