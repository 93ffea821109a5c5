// Speed of the tuning session: one undo or redo step in the window (the point, its cell, sliders,
// labels, the redraw and its paint), and writing a session of 4096 points to disk (JSON, flushed
// to disk, renamed, folder flushed). The slider step of bench_tuning.cpp runs with the autosave on,
// as every window has it.
#include "app/compensation_tool.h"
#include "app/session_controller.h"
#include "bench/bench_support.h"
#include "session/session_file.h"
#include "support/session_checks.h"

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QRandomGenerator>
#include <QSlider>
#include <QTemporaryDir>
#include <QUndoStack>

namespace {

using bench::PaintCounter;
using bench::run_until_painted;
using bench::tuning_window;

// Alternates undo and redo of one drag of the selected point's amplitude.
void BM_UndoRedoStep(benchmark::State& state)
{
    auto tool = tuning_window(static_cast<int>(state.range(0)));
    // The window's Generate is a step of its own: start from an empty history
    // so that the check below sees the drag alone.
    tool->session->doc().undo_stack()->clear();
    tool->sld_ampl->setSliderDown(true);
    tool->sld_ampl->setValue(4321);
    tool->sld_ampl->setSliderDown(false);
    const PaintCounter paints(tool->canvas);
    bool undo = true;
    for (auto _ : state) {
        const int before = paints.count();
        if (undo)
            tool->session->undo();
        else
            tool->session->redo();
        undo = !undo;
        if (!run_until_painted(paints, before)) {
            state.SkipWithError("the step was not drawn");
            break;
        }
    }
    if (tool->session->doc().undo_stack()->count() != 1)
        state.SkipWithError("the drag was not one step");
}
BENCHMARK(BM_UndoRedoStep)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_WriteSession(benchmark::State& state)
{
    QRandomGenerator rng(4096);
    const session::SessionData data = random_session(rng, static_cast<int>(state.range(0)));
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.aocsession"));
    for (auto _ : state)
        session::write_session(path, data);
}
BENCHMARK(BM_WriteSession)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace
