// The benchmarks' one entry point: an application object as the program makes it, offscreen.
#include "helpui/help_page.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The web engine refuses to start as root inside its sandbox.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("AOC_RESOURCE_DIR"))
        qputenv("AOC_RESOURCE_DIR", AOC_BENCH_RESOURCE_DIR);
    // As the program starts: the web view shares the window's graphics context, and the help
    // scheme is known before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    register_help_url_scheme();
    QApplication app(argc, argv);
    // The windows' autosaves go to a folder of this run, not to the operator's state folder.
    const QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
