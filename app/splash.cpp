// The launcher's splash screen hook.
#include "app/splash.h"

#include <exception>
#include <utility>

namespace {
std::function<void()>& splash_closer()
{
    static std::function<void()> closer;
    return closer;
}
} // namespace

void register_splash_closer(std::function<void()> close)
{
    splash_closer() = std::move(close);
}

void close_splash()
{
    // Taken out first, so a closer that fails is not retried either.
    const std::function<void()> close = std::exchange(splash_closer(), nullptr);
    if (!close)
        return;
    try {
        close();
    } catch (const std::exception&) {
        // The splash screen is the launcher's; the tool runs on without closing it.
    }
}
