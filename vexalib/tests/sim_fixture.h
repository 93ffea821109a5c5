// Shared helpers of the library tests: a fresh simulated bench per test and an
// event handler that records what the library delivers.
#pragma once

#include <vexalib/sim.h>
#include <vexalib/vexalib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::testing {

// Each test gets its own state folder, an instant link and no faults.
class SimBenchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexalib-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and pattern holds
        // the real folder name afterwards. If it fails, the assertion leaves SetUp and the test
        // body does not run.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        state_dir_ = pattern;
        sim::SetStateDir(state_dir_);
        sim::ClearFaults();
        // The reset comes after SetStateDir, so it runs with this test's own folder in force.
        sim::ResetBench();
        sim::SetLinkTiming(InstantLink());
    }

    void TearDown() override
    {
        // Faults and bench are reset here too, so nothing set by this test carries over, and the
        // folder is removed only after the reset.
        sim::ClearFaults();
        sim::ResetBench();
        std::filesystem::remove_all(state_dir_);
    }

    static sim::LinkTiming InstantLink() { return {std::chrono::microseconds(0), 1e12}; }

    // at(0) throws if the scan finds nothing, which fails the test instead of reading past the
    // end. The bench driver is first in the registry, so its devices come first.
    static VexaSystem FirstSystem() { return ConnectionList().Scan().at(0); }

    static VexaSystem ConnectedSystem()
    {
        VexaSystem s = FirstSystem();
        s.Connect();
        return s;
    }

    std::string state_dir_;
};

// A table whose entries all differ, so that any lost or moved entry shows.
inline CompensationTable RampTable(std::size_t size = 1024, double lower = 100.0, double upper = 140.0)
{
    CompensationTable t(size, MHz(lower), MHz(upper), CompensationPoint());
    // Multiplying by a double first avoids integer division. With 1024 entries, entry 512 is 50 %
    // and 0 degrees. Amplitude stays below 100 % and phase within 179 degrees of zero, so encoding
    // neither clamps nor folds a value onto another.
    for (std::size_t i = 0; i < size; ++i)
        t.SetEntry(i, CompensationPoint(Percent(100.0 * i / size), Degrees(-179.0 + 358.0 * i / size)));
    return t;
}

// One recorded call. thread and at are taken inside the handler, so they tell which thread
// delivered the event and when.
struct Received {
    void* sender = nullptr;
    int code = 0;
    std::vector<sim::EventParam> params;
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
};

// Every overload ends in Add, so the number and types of params show which one was called. Calls
// may come from a library thread while the test thread reads, hence the mutex.
class RecordingHandler : public IEventHandler {
public:
    void EventAction(void* sender, int message) override { Add(sender, message, {}); }
    void EventAction(void* sender, int message, int param) override { Add(sender, message, {param}); }
    void EventAction(void* sender, int message, int p1, int p2) override { Add(sender, message, {p1, p2}); }
    void EventAction(void* sender, int message, double param) override { Add(sender, message, {param}); }
    void EventAction(void* sender, int message, int param, const std::vector<std::uint8_t>& data) override
    {
        Add(sender, message, {param, data});
    }

    // Waits (with a generous safety limit) until n events have arrived.
    std::vector<Received> WaitFor(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        // On timeout this returns normally with fewer than n events, and it may also return more,
        // so a test must check the size before indexing.
        changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
        return events_;
    }

    // A snapshot without waiting, for instance to check that nothing has arrived.
    std::vector<Received> Events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void Add(void* sender, int code, std::vector<sim::EventParam> params)
    {
        {
            // The time is read under the lock, so times never decrease along events_. The lock
            // ends before the notify, so a woken waiter does not block on it.
            std::lock_guard lock(mutex_);
            events_.push_back({sender, code, std::move(params), std::this_thread::get_id(),
                               std::chrono::steady_clock::now()});
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> events_;
};

// SubscribeAll and UnsubscribeAll both walk this list; a new compensation event must be added here
// to be recorded.
inline constexpr int kAllEvents[] = {CompensationEvents_DOWNLOAD_FINISHED, CompensationEvents_DOWNLOAD_ERROR,
                                     CompensationEvents_VERIFY_SUCCESS, CompensationEvents_VERIFY_FAIL};

// The handler is entered once per code, yet each event reaches it once. It must outlive its
// subscriptions.
inline void SubscribeAll(CompensationTableDownload& d, IEventHandler* h)
{
    for (int code : kAllEvents)
        d.CompensationTableDownloadEventSubscribe(code, h);
}

// Unsubscribing waits for a call to the handler that is running on another thread, so after this
// returns d makes no further calls to h.
inline void UnsubscribeAll(CompensationTableDownload& d, IEventHandler* h)
{
    for (int code : kAllEvents)
        d.CompensationTableDownloadEventUnsubscribe(code, h);
}

} // namespace vexa::testing
