// Start-up and shutdown of the tool: application object, device dialog, main window, exit status.
#pragma once

#include <vexalib/vexalib.h>

#include <functional>
#include <memory>

class QWidget;

// The whole program: builds the application object from the command line
// (only the toolkit's own options apply) and runs the tool on it.
int run_program(int& argc, char** argv);

// Builds the main window around a device handle.
using MainWindowFactory = std::function<std::unique_ptr<QWidget>(const vexa::VexaSystem& handle)>;
std::unique_ptr<QWidget> make_main_window(const vexa::VexaSystem& handle);

// Everything after the application object exists. Returns the exit status:
// 0 when the device dialog closes without a choice, otherwise the event
// loop's status, or 1 (with the failure's text on standard error) when
// building or showing the main window fails. A handle, once chosen, is
// always left safe (its tone cleared) and disconnected before returning,
// after the main window is gone.
int run_tool(const MainWindowFactory& make_window = make_main_window);

// The main window's first size: asks for 1000 x 700, then sets a minimum of
// 600 x 750, which wins, so the window opens 1000 x 750.
void size_main_window(QWidget& window);
