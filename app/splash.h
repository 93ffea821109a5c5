// The launcher's splash screen, closed once when the first window of the tool appears.
#pragma once

#include <functional>

// A launcher that shows a splash screen registers how to close it.
void register_splash_closer(std::function<void()> close);

// Closes the registered splash screen, if any, and forgets it, so a second
// call does nothing. A failure to close it is ignored.
void close_splash();
