// Measure and flatten on the simulated bench, through its SCPI power meter on a local TCP socket:
// - one amplitude-slider step of the Tuning tab (handler, one redraw, one paint)
//   while the panel's sweep plays tones and reads the meter on its worker thread;
// - whole calibrations of 16 and 64 points at 50 ms per reading, in bench (wall-clock) time, and
//   one of 16 points on a harder bench with a noisier meter;
// - a flatness check of 16 points at 50 ms per reading, in bench time.
#include "app/compensation_tool.h"
#include "bench/bench_support.h"
#include "calibration/calibration.h"
#include "calibration/flatness_check.h"
#include "calpanel/calibration_panel.h"
#include "support/sim_bench.h"

#include <benchmark/benchmark.h>
#include <vexalib/sim.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <chrono>

namespace {

using bench::tuning_window;

// The bench's power meter on a free port, for the life of the object.
class BenchMeter {
public:
    BenchMeter()
        : address_(QStringLiteral("tcp://127.0.0.1:%1").arg(vexa::sim::StartMeter(0)))
    {
    }
    ~BenchMeter() { vexa::sim::StopMeter(); }
    const QString& address() const { return address_; }

private:
    QString address_;
};

// The settings of a pass on the bench's meter: the window's wavelength, 50 ms per reading.
cal::CalibrationSettings bench_settings(const CompensationTool& tool, const BenchMeter& meter)
{
    cal::CalibrationSettings settings;
    settings.meter_address = meter.address();
    settings.wavelength_nm = tool.spin_wl_nm->value();
    settings.settle = std::chrono::milliseconds(50);
    return settings;
}

// Runs a pass once and takes its wall-clock (bench) time as the iteration's.
template <typename Pass> auto timed(benchmark::State& state, Pass&& pass)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = pass();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return result;
}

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
    const BenchMeter meter;
    tool->findChild<QPushButton*>(QStringLiteral("btn_measure_flatten"))->click();
    auto* panel = tool->findChild<CalibrationPanel*>(QStringLiteral("_cal_panel"));
    panel->txt_meter_address->setText(meter.address());
    panel->spin_settle_ms->setValue(50);
    panel->hide();
    tool->activateWindow();

    bench::AmplitudeStepper stepper(*tool);
    for (auto _ : state) {
        if (!panel->running()) {
            state.PauseTiming();
            panel->on_start();
            state.ResumeTiming();
        }
        if (!stepper.step()) {
            state.SkipWithError("the step was not drawn exactly once");
            break;
        }
    }
    panel->on_cancel();
    if (!wait_until_idle(*panel))
        state.SkipWithError("the sweep did not end after Cancel");
}
BENCHMARK(BM_AmplitudeSliderStepDuringSweep)->Arg(16)->Unit(benchmark::kMillisecond);

// The default bench's device across 100-140 MHz at the window's start-up RF levels, measured,
// fitted, flattened and verified at 50 ms per reading, as the panel runs it, for 16 and 64
// points: the cost per point, in readings and time, stays the same.
void BM_Calibration(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto tool = tuning_window(n);
    const BenchMeter meter;
    const cal::CalibrationSettings settings = bench_settings(*tool, meter);
    cal::CalibrationObserver quiet;
    cal::Calibration calibration(tool->vexa, settings, quiet);
    vexa::sim::ClearOverdrives();
    for (auto _ : state) {
        const cal::CalibrationResult r =
            timed(state, [&] { return calibration.run(tool->_active_points()); });
        state.counters["readings"] = double(r.readings);
        state.counters["readings_per_point"] = double(r.readings) / n;
        state.counters["ramped_points"] = double(std::count_if(
            r.points.begin(), r.points.end(), [](const cal::PointResult& p) { return p.ramped; }));
        state.counters["worst_deviation_pct"] = 100.0 * r.worst_deviation.value_or(INFINITY);
        state.counters["flatness_before_pct"] = 100.0 * r.flatness_before.value_or(INFINITY);
        state.counters["flatness_after_pct"] = 100.0 * r.flatness_after.value_or(INFINITY);
    }
    state.counters["overdrives"] = double(vexa::sim::Overdrives().size());
}
BENCHMARK(BM_Calibration)->Arg(16)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The harder bench: peak +-27 % and saturation drive +-20 % across the band, a meter of 1 %
// noise. One pass and its refinement, in readings per point and the true distance of the worst
// point from the target (one draw of the meter's noise: the optics' own seed).
void BM_CalibrationNoisyUnevenBench(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto tool = tuning_window(n);
    const vexa::sim::OpticsSetting before = vexa::sim::Optics();
    vexa::sim::OpticsSetting optics = before;
    optics.transducer_elements = 16;
    optics.saturation_ripple = 0.2;
    optics.meter_noise = 0.01;
    vexa::sim::SetOptics(optics);
    const BenchMeter meter;
    cal::CalibrationSettings settings = bench_settings(*tool, meter);
    // Two readings of a settled sensor agree within a few times the noise.
    settings.ramp.agreement = 3.0 * optics.meter_noise;
    cal::CalibrationObserver quiet;
    cal::Calibration calibration(tool->vexa, settings, quiet);
    vexa::sim::ClearOverdrives();
    for (auto _ : state) {
        const LUTPoints points = tool->_active_points();
        const cal::CalibrationResult r = timed(state, [&] { return calibration.run(points); });
        state.counters["readings_per_point"] = double(r.readings) / n;
        state.counters["true_worst_pct"] = 100.0 * true_worst_deviation(tool->vexa, r);
        const cal::CalibrationResult refined = calibration.refine(points, r);
        state.counters["refined_readings_per_point"] = double(refined.readings) / n;
        state.counters["refined_true_worst_pct"] = 100.0 * true_worst_deviation(tool->vexa, refined);
    }
    state.counters["overdrives"] = double(vexa::sim::Overdrives().size());
    vexa::sim::SetOptics(before);
}
BENCHMARK(BM_CalibrationNoisyUnevenBench)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Check flatness on the same bench: one reading per point at its own amplitude, after the sensor
// check, at 50 ms per reading; nothing fitted, no point changed.
void BM_FlatnessCheck(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto tool = tuning_window(n);
    const BenchMeter meter;
    const cal::CalibrationSettings settings = bench_settings(*tool, meter);
    cal::CalibrationObserver quiet;
    for (auto _ : state) {
        const cal::FlatnessCheck c = timed(
            state, [&] { return cal::check_flatness(tool->vexa, settings, tool->_active_points(), quiet); });
        state.counters["judged_points"] =
            double(std::count_if(c.points.begin(), c.points.end(),
                                 [](const cal::CheckedPoint& p) { return p.deviation.has_value(); }));
        state.counters["flatness_pct"] = 100.0 * c.flatness.value_or(INFINITY);
    }
}
BENCHMARK(BM_FlatnessCheck)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
