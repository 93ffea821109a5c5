// Ends the process when a long test makes no progress for too long, naming
// the step it hung in, instead of leaving it to CTest's time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class HangWatchdog {
public:
    explicit HangWatchdog(std::chrono::seconds limit);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    // Step `step` (of kind `kind`, a string that outlives the watchdog) begins now.
    void progress(int step, const char* kind);

private:
    void watch();

    std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int step_ = -1;
    const char* kind_ = "start";
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::thread thread_;
};
