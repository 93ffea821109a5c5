// Start-up and shutdown: application object, device dialog, main window, safe disconnect, exit status.
#include "app/entry.h"

#include "app/compensation_tool.h"
#include "app/device_select_dialog.h"
#include "app/signal_quit.h"
#include "common/prompts.h"
#include "common/resource_path.h"
#include "helpui/help_page.h"
#include "synth/device_state.h"

#include <QApplication>
#include <QIcon>

#include <exception>
#include <iostream>
#include <optional>
#include <string>

int run_program(int& argc, char** argv)
{
    // The help overlay's web view shares the window's graphics context; this
    // must be said before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Links between help pages reach the overlay's navigation policy only when
    // the help scheme is known before the application object exists.
    register_help_url_scheme();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("com.korvane.AOCompensationTool"));
    return run_tool();
}

std::unique_ptr<QWidget> make_main_window(const vexa::VexaSystem& handle)
{
    return std::make_unique<CompensationTool>(handle);
}

void size_main_window(QWidget& window)
{
    window.resize(1000, 700);
    window.setMinimumSize(600, 750);
}

int run_tool(const MainWindowFactory& make_window)
{
    if (const QIcon icon = tool_icon(); !icon.isNull())
        QApplication::setWindowIcon(icon);

    // A termination signal from here on ends the event loop, and the shutdown below runs; the
    // status then says which signal it was, as the shell's own (128 + the signal's number).
    const SignalQuit termination;
    std::optional<vexa::VexaSystem> handle = DeviceSelectDialog::get_connected_system(nullptr);
    if (!handle)
        return termination.caught() ? 128 + termination.caught() : 0;
    if (!handle->IsSystem())
        prompts().information(nullptr, QStringLiteral("Mode"), QStringLiteral("Trial mode selected."));

    // The window goes before the link closes, and whatever it runs on the device with it (a run
    // still going when the event loop ends is cancelled and waited for); then the tone is cleared
    // and the link closed.
    std::unique_ptr<QWidget> window;
    int status = 0;
    std::optional<std::string> failure;
    try {
        window = make_window(*handle);
        size_main_window(*window);
        window->show();
        status = QApplication::exec();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure while opening the main window";
    }
    window.reset();
    leave_safe_and_disconnect(*handle);
    if (failure) {
        std::cerr << "ao-compensation-tool: " << *failure << std::endl;
        return 1;
    }
    return termination.caught() ? 128 + termination.caught() : status;
}
