// Opening the tool: constructing the main window (its help overlay included) on the simulated
// synthesiser, and the first show of the help overlay, which starts the web engine.
#include "app/compensation_tool.h"
#include "bench/bench_support.h"
#include "helpui/help_overlay.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

namespace {

constexpr int kHelpLoadTimeoutMs = 20000;

void BM_ConstructMainWindow(benchmark::State& state)
{
    bench::silence_prompts();
    for (auto _ : state) {
        state.PauseTiming();
        vexa::VexaSystem system = connect_sim_system();
        state.ResumeTiming();
        auto tool = make_tool(std::move(system));
        state.PauseTiming();
        tool.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConstructMainWindow)->Unit(benchmark::kMillisecond);

// Waits for the overlay's page to finish loading; false on a time-out or a failed load.
bool wait_for_help_page(const HelpOverlay& overlay)
{
    QWebEngineView* view = overlay.browser();
    if (!view)
        return false;
    QEventLoop loop;
    bool loaded = false;
    QObject::connect(view, &QWebEngineView::loadFinished, &loop, [&](bool ok) {
        loaded = ok;
        loop.quit();
    });
    QTimer::singleShot(kHelpLoadTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return loaded;
}

// Only the first show in a process starts the web engine: run this benchmark in a process of its
// own (scripts/bench does, several times, offscreen and in an X window, and takes the median). The
// cold construction of the window it opens is reported beside it, and whether the window kept its
// native window.
void BM_HelpOverlayFirstShow(benchmark::State& state)
{
    bench::silence_prompts();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto tool = make_tool(connect_sim_system());
        state.counters["window_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        tool->show();
        QApplication::processEvents();
        const WId native_window = tool->winId();

        clock.restart();
        tool->btn_help->setChecked(true);
        const bool shown = wait_for_help_page(*tool->_help_overlay);
        QApplication::processEvents();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // Where the web view needs the window's OpenGL composition (a real display), Qt would
        // replace a shown window's native window for it unless the window was prepared.
        state.counters["native_window_kept"] = tool->winId() == native_window ? 1.0 : 0.0;
        if (!shown || !tool->_help_overlay->isVisible())
            state.SkipWithError("the help page did not show");
    }
}
BENCHMARK(BM_HelpOverlayFirstShow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
