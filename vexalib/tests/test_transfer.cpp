// Download, verify and store against the simulated synthesiser, and the
// delivery of their events from library threads.
#include "sim_fixture.h"

#include <atomic>
#include <fstream>

namespace vexa::testing {
namespace {

using Clock = std::chrono::steady_clock;

class TransferTest : public SimBenchTest {};

TEST_F(TransferTest, DownloadThenVerifyEndWithEventsFromALibraryThread)
{
    VexaSystem system = ConnectedSystem();
    const CompensationTable table = RampTable();
    CompensationTableDownload download(system, table);
    RecordingHandler handler;
    // Subscribing comes before the start, since events are raised on another thread and may arrive
    // at once.
    SubscribeAll(download, &handler);

    ASSERT_TRUE(download.StartDownload());
    std::vector<Received> events = handler.WaitFor(1);
    // Stops the test here if the event did not come, because the lines below index into the list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CompensationEvents_DOWNLOAD_FINISHED);
    EXPECT_EQ(events[0].params, std::vector<sim::EventParam>{1024});
    EXPECT_EQ(events[0].sender, &download);
    EXPECT_NE(events[0].thread, std::this_thread::get_id());

    ASSERT_TRUE(download.StartVerify());
    events = handler.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, CompensationEvents_VERIFY_SUCCESS);
    EXPECT_NE(events[1].thread, std::this_thread::get_id());
    // The handler is declared after the download and so is destroyed before it. Without this call
    // the download would be left with a pointer to a dead handler.
    UnsubscribeAll(download, &handler);

    const sim::DeviceState state = sim::State();
    ASSERT_TRUE(state.live_table.has_value());
    ASSERT_EQ(state.live_table->entries.size(), table.Size());
    for (std::size_t i = 0; i < table.Size(); ++i) {
        // 16-bit device words: within half a step of the host value.
        EXPECT_NEAR(state.live_table->entries[i].Amplitude().value, table[i].Amplitude().value,
                    100.0 / 65535);
        // A full turn is divided into 65536 steps because 360 degrees is the same phase as 0,
        // whereas 100 % amplitude is itself the top word, 65535. The tolerances are one whole
        // step: about 0.0015 % and 0.0055 degrees.
        EXPECT_NEAR(state.live_table->entries[i].Phase().value, table[i].Phase().value, 360.0 / 65536);
    }
}

std::vector<int> Codes(const std::vector<Received>& events)
{
    std::vector<int> codes;
    for (const Received& e : events)
        codes.push_back(e.code);
    return codes;
}

// Runs one whole download and verification and returns the verify event.
Received DownloadAndVerify(CompensationTableDownload& d)
{
    RecordingHandler h;
    SubscribeAll(d, &h);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(d.StartDownload());
    // The download has to end before the verification starts, or the check would race the
    // transfer. WaitFor counts from the handler's creation, so the 2 further down means the
    // download's event plus the verification's.
    EXPECT_EQ(h.WaitFor(1).size(), 1u);
    EXPECT_TRUE(d.StartVerify());
    std::vector<Received> events = h.WaitFor(2);
    UnsubscribeAll(d, &h);
    // If the second event never came, an empty Received goes back, so events[1] is not read beyond
    // the end and the caller's check of the code can report the failure.
    return events.size() == 2 ? events[1] : Received{};
}

TEST_F(TransferTest, APhaseLastsAtLeastTheLinkTimeForItsTable)
{
    // A fixed 5000 us per phase plus 20000 entries per second. 256 entries need 5000 + 12800 =
    // 17800 us and 2048 need 5000 + 102400 = 107400 us.
    sim::SetLinkTiming({std::chrono::microseconds(5000), 20000.0});
    VexaSystem system = ConnectedSystem();
    for (std::size_t size : {256u, 2048u}) {
        CompensationTableDownload download(system, RampTable(size));
        RecordingHandler handler;
        SubscribeAll(download, &handler);
        // Taken before the start, so the measured time can only come out longer than the transfer
        // itself.
        const auto t0 = Clock::now();
        ASSERT_TRUE(download.StartDownload());
        const std::vector<Received> events = handler.WaitFor(1);
        ASSERT_EQ(events.size(), 1u);
        const auto minimum = std::chrono::microseconds(5000 + static_cast<long>(size * 1e6 / 20000.0));
        // Only the lower bound is checked; how much later the event arrives depends on the load of
        // the machine.
        EXPECT_GE(events[0].at - t0, minimum) << size << " entries";
        UnsubscribeAll(download, &handler);
    }
}

TEST_F(TransferTest, ACorruptedDownloadFailsVerificationWithTheNumberOfBadEntries)
{
    VexaSystem system = ConnectedSystem();
    // The fault is armed on the simulator for one download. The object `second` below sends the
    // same table over the same connection and verifies.
    sim::CorruptNextDownload(5);
    CompensationTableDownload first(system, RampTable());
    const Received failed = DownloadAndVerify(first);
    EXPECT_EQ(failed.code, CompensationEvents_VERIFY_FAIL);
    EXPECT_EQ(failed.params, std::vector<sim::EventParam>{5});
    // The count is available both as the event's parameter and from the object afterwards.
    EXPECT_EQ(first.GetVerifyError(), 5);

    CompensationTableDownload second(system, RampTable());
    EXPECT_EQ(DownloadAndVerify(second).code, CompensationEvents_VERIFY_SUCCESS) << "only the next download";
}

TEST_F(TransferTest, AFailedDownloadEndsWithAnErrorAndLeavesNoTable)
{
    VexaSystem system = ConnectedSystem();
    sim::FailNextDownload();
    CompensationTableDownload download(system, RampTable(1000));
    RecordingHandler handler;
    SubscribeAll(download, &handler);
    ASSERT_TRUE(download.StartDownload());
    const std::vector<Received> events = handler.WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CompensationEvents_DOWNLOAD_ERROR);
    // The error event reports 500 for a table of 1000 entries: the simulated transfer breaks off
    // halfway.
    EXPECT_EQ(events[0].params, std::vector<sim::EventParam>{500});
    EXPECT_FALSE(sim::State().live_table.has_value());
    // Verification may be started although the download failed. With no table on the device, each
    // of the 1000 host entries counts as wrong.
    ASSERT_TRUE(download.StartVerify());
    // at() throws if the second event is missing, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(handler.WaitFor(2).at(1).code, CompensationEvents_VERIFY_FAIL);
    EXPECT_EQ(download.GetVerifyError(), 1000);
    UnsubscribeAll(download, &handler);
}

TEST_F(TransferTest, VerificationComparesTheDevicesCopyWithTheHostTable)
{
    VexaSystem system = ConnectedSystem();
    // This object puts the reference table on the device and proves it arrived intact, so the two
    // differences found later can only come from the host side.
    CompensationTableDownload sent(system, RampTable(64));
    ASSERT_EQ(DownloadAndVerify(sent).code, CompensationEvents_VERIFY_SUCCESS);
    CompensationTable other = RampTable(64);
    other.SetEntry(3, CompensationPoint(Percent(1.0), Degrees(2.0)));
    other.SetEntry(40, CompensationPoint(Percent(3.0), Degrees(4.0)));
    CompensationTableDownload check(system, other);
    RecordingHandler handler;
    SubscribeAll(check, &handler);
    // `check` never downloads anything. Its verification reads what the other object sent, so the
    // device's table belongs to the device and not to the object that sent it.
    ASSERT_TRUE(check.StartVerify());
    EXPECT_EQ(handler.WaitFor(1).at(0).params, std::vector<sim::EventParam>{2});
    EXPECT_EQ(check.GetVerifyError(), 2);
    UnsubscribeAll(check, &handler);
}

TEST_F(TransferTest, TransfersNeedAConnectionAndATableTheDeviceCanHold)
{
    sim::SystemSpec small;
    small.max_table_entries = 512;
    sim::ResetBench({small});
    // FirstSystem() gives a system that is not connected yet, which the first refusal depends on.
    VexaSystem system = FirstSystem();
    CompensationTableDownload early(system, RampTable(16));
    // The constructor accepts the object; connection and size are checked at the start, and a
    // violation is an exception, not a `false`.
    EXPECT_THROW(early.StartDownload(), VexaError);
    system.Connect();
    // 513 entries is one more than the device holds, and the 512 below fit exactly, so the two
    // cases pin down the limit.
    CompensationTableDownload big(system, RampTable(513));
    EXPECT_THROW(big.StartDownload(), VexaError);
    CompensationTableDownload fits(system, RampTable(512), RFChannel(2));
    EXPECT_EQ(DownloadAndVerify(fits).code, CompensationEvents_VERIFY_SUCCESS);
}

// ---------------------------------------------------------------- storing

TEST_F(TransferTest, StoreAcceptsOnlyShortUpperCaseNames)
{
    VexaSystem system = ConnectedSystem();
    CompensationTableDownload d(system, RampTable(8));
    // Accepted are one to eight characters from A-Z, 0-9 and the underscore, and a name may begin
    // with an underscore. A refusal shows as a negative result, not as an exception.
    for (const char* good : {"LUTDFLT", "A", "ABCDEFGH", "LUT_2", "_9"})
        EXPECT_GE(d.Store(FileDefault_NON_DEFAULT, good), 0) << good;
    for (const char* bad : {"", "ABCDEFGHI", "lutdflt", "LUT-1", "LUT 1", "LÜT"})
        EXPECT_LT(d.Store(FileDefault_NON_DEFAULT, bad), 0) << bad;
    // Five different good names fill five slots, which also shows that the refused names left
    // nothing behind.
    EXPECT_EQ(sim::State().files.size(), 5u);
    EXPECT_FALSE(sim::State().default_file.has_value());
}

TEST_F(TransferTest, StoreFillsSlotsInOrderReplacesByNameAndRefusesWhenFull)
{
    sim::SystemSpec spec;
    spec.file_slots = 2;
    sim::ResetBench({spec});
    VexaSystem system = ConnectedSystem();
    CompensationTableDownload a(system, RampTable(8)), b(system, RampTable(16));
    // The result is the index of the slot used, counted from 0.
    EXPECT_EQ(a.Store(FileDefault_NON_DEFAULT, "ONE"), 0);
    EXPECT_EQ(a.Store(FileDefault_DEFAULT, "TWO"), 1);
    // Both slots hold other names, so a third name has nowhere to go.
    EXPECT_LT(a.Store(FileDefault_NON_DEFAULT, "THREE"), 0);
    // An existing name is replaced in its own slot, which works even on a full device. The 16
    // entries checked below are those of `b`, and the default stays "TWO".
    EXPECT_EQ(b.Store(FileDefault_NON_DEFAULT, "ONE"), 0);
    const sim::DeviceState st = sim::State();
    ASSERT_EQ(st.files.size(), 2u);
    EXPECT_EQ(st.files[0].name, "ONE");
    EXPECT_EQ(st.files[0].entries.size(), 16u);
    EXPECT_EQ(st.default_file, "TWO");
}

TEST_F(TransferTest, TheStoredDefaultSurvivesARestartAndBecomesTheLiveTableAtConnect)
{
    const CompensationTable table = RampTable(128, 90.0, 150.0);
    {
        VexaSystem system = ConnectedSystem();
        CompensationTableDownload d(system, table);
        // Stored without a download before it: Store takes the host's table and not the device's
        // live one.
        ASSERT_EQ(d.Store(FileDefault_DEFAULT, "LUTDFLT"), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(state_dir_ + "/SIM0.state"));

    sim::ResetBench(); // the synthesiser is switched off and on
    // The reset leaves the stored file alone but empties the live table. It is filled again only
    // by the connection on the next line.
    EXPECT_FALSE(sim::State().live_table.has_value());
    VexaSystem system = ConnectedSystem();
    const sim::DeviceState st = sim::State();
    ASSERT_TRUE(st.live_table.has_value());
    EXPECT_EQ(st.default_file, "LUTDFLT");
    // The frequency limits are stored with the entries, otherwise the restored table would cover
    // another range.
    EXPECT_EQ(st.live_table->lower_mhz, 90.0);
    EXPECT_EQ(st.live_table->upper_mhz, 150.0);
    ASSERT_EQ(st.live_table->entries.size(), table.Size());
    for (std::size_t i = 0; i < table.Size(); ++i)
        EXPECT_NEAR(st.live_table->entries[i].Amplitude().value, table[i].Amplitude().value, 100.0 / 65535);

    // A new object that has sent nothing verifies, so the table it finds on the device can only
    // have come from the file.
    CompensationTableDownload check(system, table);
    RecordingHandler h;
    SubscribeAll(check, &h);
    ASSERT_TRUE(check.StartVerify());
    EXPECT_EQ(h.WaitFor(1).at(0).code, CompensationEvents_VERIFY_SUCCESS) << "the stored table verifies";
    UnsubscribeAll(check, &h);

    const std::string other = state_dir_ + "/other";
    sim::SetStateDir(other);
    EXPECT_TRUE(sim::State().files.empty()) << "another state folder is another flash";
    // Going back to the first folder finds the file again, so switching away did not delete it.
    sim::SetStateDir(state_dir_);
    EXPECT_EQ(sim::State().files.size(), 1u);
}

TEST_F(TransferTest, AnUnreadableStateFileIsAnEmptyFileSystem)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // ResetBench() makes the simulator look at the folder.
    std::ofstream(state_dir_ + "/SIM0.state") << "vexalib-sim-state 1\ndefault X\nfile X 1 2 3\n1 2\n";
    sim::ResetBench();
    EXPECT_TRUE(sim::State().files.empty());
    VexaSystem system = ConnectedSystem();
    EXPECT_FALSE(sim::State().live_table.has_value());
    CompensationTableDownload d(system, RampTable(8));
    // Slot 0 is free, so the unreadable file takes up no room and does not block later storing.
    EXPECT_EQ(d.Store(FileDefault_DEFAULT, "NEW"), 0);
}

// ---------------------------------------------------------------- scripted events

TEST_F(TransferTest, ScriptedEventsArriveInTheirOrderWithTheirShapes)
{
    using sim::ScriptedEvent;
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    // The script takes the place of the phase's natural ending. A download can be made to raise a
    // verification code or the codes 77 and 78, which have no name here, in order to test how
    // receivers cope with them.
    sim::ScriptPhase(
        sim::Phase::Download,
        {ScriptedEvent{std::chrono::milliseconds(0), CompensationEvents_VERIFY_SUCCESS, {7}},
         ScriptedEvent{std::chrono::milliseconds(30), CompensationEvents_DOWNLOAD_FINISHED, {1, 2}},
         ScriptedEvent{std::chrono::milliseconds(30), CompensationEvents_DOWNLOAD_FINISHED, {}},
         ScriptedEvent{std::chrono::milliseconds(30), 77, {2.5}},
         ScriptedEvent{std::chrono::milliseconds(30), 78, {9, bytes}}});
    VexaSystem system = ConnectedSystem();
    CompensationTableDownload d(system, RampTable(16));
    RecordingHandler h;
    SubscribeAll(d, &h);
    const auto t0 = Clock::now();
    ASSERT_TRUE(d.StartDownload());
    const std::vector<Received> events = h.WaitFor(5);
    // The odd order is intended: 42 is VERIFY_SUCCESS and arrives first although this is a
    // download, followed by 40, DOWNLOAD_FINISHED, twice.
    EXPECT_EQ(Codes(events), (std::vector<int>{42, 40, 40, 77, 78}));
    ASSERT_EQ(events.size(), 5u);
    // The five events cover one integer, two integers, no parameter, one floating-point number,
    // and an integer with a block of bytes.
    EXPECT_EQ(events[1].params, (std::vector<sim::EventParam>{1, 2}));
    EXPECT_TRUE(events[2].params.empty());
    EXPECT_EQ(events[3].params, std::vector<sim::EventParam>{2.5});
    EXPECT_EQ(events[4].params, (std::vector<sim::EventParam>{9, bytes}));
    EXPECT_GE(events[1].at - t0, std::chrono::milliseconds(30)) << "delayed";
    UnsubscribeAll(d, &h);

    // The script was for one phase; the next one ends naturally.
    CompensationTableDownload again(system, RampTable(16));
    EXPECT_EQ(DownloadAndVerify(again).code, CompensationEvents_VERIFY_SUCCESS);
}

TEST_F(TransferTest, AnEventCanArriveBeforeStartReturns)
{
    sim::ScriptPhase(
        sim::Phase::Verify,
        {sim::ScriptedEvent{std::chrono::milliseconds(0), CompensationEvents_VERIFY_FAIL, {3}, true}});
    VexaSystem system = ConnectedSystem();
    CompensationTableDownload d(system, RampTable(16));
    RecordingHandler h;
    SubscribeAll(d, &h);
    ASSERT_TRUE(d.StartVerify());
    // Events() is read without waiting. The event must already be there once the start has
    // returned, and the thread check below shows that it still came from another thread.
    const std::vector<Received> events = h.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CompensationEvents_VERIFY_FAIL);
    EXPECT_NE(events[0].thread, std::this_thread::get_id());
    UnsubscribeAll(d, &h);
}

TEST_F(TransferTest, AnEmptyScriptMeansTheEventNeverComesThoughTheWorkIsDone)
{
    // An empty list with a count of 2 silences the next two download phases, one for each round of
    // the loop.
    sim::ScriptPhase(sim::Phase::Download, {}, 2);
    VexaSystem system = ConnectedSystem();
    for (int round = 0; round < 2; ++round) {
        // The reset empties the live table, so the wait below sees this round's transfer and not
        // the last one's. The script outlives the reset, or the second round would raise an event.
        sim::ResetBench();
        system = ConnectedSystem();
        RecordingHandler h;
        {
            CompensationTableDownload d(system, RampTable(16));
            SubscribeAll(d, &h);
            ASSERT_TRUE(d.StartDownload());
            // No event will tell that the work is done, so the device is polled, for 1000 x 2 ms,
            // about two seconds at least, before giving up.
            for (int i = 0; i < 1000 && !sim::State().live_table; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(sim::State().live_table.has_value()) << "the table still arrives";
            UnsubscribeAll(d, &h);
        }
        // By now the download object is gone and its threads with it, so a late event can no
        // longer slip in after this check.
        EXPECT_TRUE(h.Events().empty()) << "round " << round;
    }
    CompensationTableDownload d(system, RampTable(16));
    EXPECT_EQ(DownloadAndVerify(d).code, CompensationEvents_VERIFY_SUCCESS) << "both scripted phases used up";
}

TEST_F(TransferTest, ScriptsWithParametersOfNoEventFormAreRefused)
{
    using sim::ScriptedEvent;
    // Refused are a floating-point number followed by an integer, three integers, and a block of
    // bytes on its own. The exception comes when the script is set, not later on a library thread.
    EXPECT_THROW(sim::ScriptPhase(sim::Phase::Download, {ScriptedEvent{{}, 40, {1.0, 2}}}), VexaError);
    EXPECT_THROW(sim::ScriptPhase(sim::Phase::Download, {ScriptedEvent{{}, 40, {1, 2, 3}}}), VexaError);
    EXPECT_THROW(
        sim::ScriptPhase(sim::Phase::Download, {ScriptedEvent{{}, 40, {std::vector<std::uint8_t>{}}}}),
        VexaError);
}

// ---------------------------------------------------------------- subscribers

// Counts the calls running in it and slows each one down, so that calls
// are in flight when the test unsubscribes.
class SlowHandler : public IEventHandler {
public:
    void EventAction(void*, int, int) override
    {
        const int running = ++running_;
        EXPECT_GE(running, 1);
        ++calls_;
        started_.notify_all();
        // At 300 us a call, 20000 events take at least six seconds, so the flood is still running
        // when the test unsubscribes.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        --running_;
    }

    void WaitForFirstCall()
    {
        std::unique_lock lock(mutex_);
        started_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ > 0; });
    }

    // Raised on entry and lowered on exit; the test reads it to see whether a call is still in
    // progress. It is atomic because two library threads call the handler at once.
    std::atomic<int> running_{0};
    std::atomic<int> calls_{0};

private:
    std::mutex mutex_;
    std::condition_variable_any started_;
};

std::vector<sim::ScriptedEvent> Flood(int code, int count)
{
    // Each copy has no delay and a single integer parameter, so the events follow each other as
    // fast as the handlers return.
    return std::vector<sim::ScriptedEvent>(static_cast<std::size_t>(count),
                                           sim::ScriptedEvent{std::chrono::milliseconds(0), code, {1}});
}

TEST_F(TransferTest, AfterUnsubscribeNoCallIsRunningAndNoneFollows)
{
    sim::ScriptPhase(sim::Phase::Download, Flood(CompensationEvents_DOWNLOAD_FINISHED, 20000));
    sim::ScriptPhase(sim::Phase::Verify, Flood(CompensationEvents_VERIFY_SUCCESS, 20000));
    VexaSystem system = ConnectedSystem();
    // Held by a pointer so that the test can destroy the handler while the download object still
    // lives and its flood goes on.
    auto handler = std::make_unique<SlowHandler>();
    CompensationTableDownload d(system, RampTable(16));
    SubscribeAll(d, handler.get());
    ASSERT_TRUE(d.StartDownload());
    ASSERT_TRUE(d.StartVerify()); // two library threads now call the handler
    handler->WaitForFirstCall();
    // Unsubscribing must wait for calls that have already entered the handler, not just prevent
    // new ones. If it returned earlier, running_ could still be 1 or 2 on the next line.
    UnsubscribeAll(d, handler.get());
    EXPECT_EQ(handler->running_.load(), 0);
    const int calls = handler->calls_.load();
    // If the flood had already ended, the unchanged count below would prove nothing.
    EXPECT_LT(calls, 40000) << "the flood should still be going";
    // Long enough for dozens of calls of 300 us, so a delivery that went on would change the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(handler->calls_.load(), calls);
    handler.reset(); // its owner may destroy it at once; ASan would see a later call
}

class SelfRemovingHandler : public IEventHandler {
public:
    explicit SelfRemovingHandler(CompensationTableDownload& d) : d_(d) {}
    void EventAction(void*, int message, int) override
    {
        ++calls;
        // Called on the library thread in the middle of a delivery. Unsubscribing waits for
        // running calls, so it has to leave out the one it is called from, or this would wait for
        // itself forever.
        d_.CompensationTableDownloadEventUnsubscribe(message, this);
    }
    std::atomic<int> calls{0};

private:
    CompensationTableDownload& d_;
};

TEST_F(TransferTest, AHandlerMayUnsubscribeFromInsideItsEventAction)
{
    sim::ScriptPhase(sim::Phase::Download, Flood(CompensationEvents_DOWNLOAD_FINISHED, 3));
    VexaSystem system = ConnectedSystem();
    RecordingHandler witness;
    {
        CompensationTableDownload d(system, RampTable(16));
        // Declared after the download, because it keeps a reference to it and must not outlive it.
        SelfRemovingHandler self(d);
        d.CompensationTableDownloadEventSubscribe(CompensationEvents_DOWNLOAD_FINISHED, &self);
        d.CompensationTableDownloadEventSubscribe(CompensationEvents_DOWNLOAD_FINISHED, &witness);
        ASSERT_TRUE(d.StartDownload());
        // The witness receives all three events, so removing the other handler in mid-delivery
        // neither skips nor stops the remaining ones.
        EXPECT_EQ(witness.WaitFor(3).size(), 3u);
        // Unsubscribed during its first call, the handler sees neither the second nor the third
        // event.
        EXPECT_EQ(self.calls.load(), 1);
        d.CompensationTableDownloadEventUnsubscribe(CompensationEvents_DOWNLOAD_FINISHED, &witness);
    }
}

class ThrowingHandler : public IEventHandler {
public:
    void EventAction(void*, int, int) override { throw std::runtime_error("handler bug"); }
};

TEST_F(TransferTest, AThrowingHandlerDoesNotStopDeliveryToOthers)
{
    sim::ScriptPhase(sim::Phase::Download, Flood(CompensationEvents_DOWNLOAD_FINISHED, 2));
    VexaSystem system = ConnectedSystem();
    CompensationTableDownload d(system, RampTable(16));
    ThrowingHandler bad;
    RecordingHandler good;
    // The throwing handler is subscribed first, ahead of the one that must still be served.
    d.CompensationTableDownloadEventSubscribe(CompensationEvents_DOWNLOAD_FINISHED, &bad);
    d.CompensationTableDownloadEventSubscribe(CompensationEvents_DOWNLOAD_FINISHED, &good);
    ASSERT_TRUE(d.StartDownload());
    // Both events arrive, so the exception was caught around the single call. Had it escaped from
    // the library thread, std::terminate would have ended the whole test program.
    EXPECT_EQ(good.WaitFor(2).size(), 2u);
    d.CompensationTableDownloadEventUnsubscribe(CompensationEvents_DOWNLOAD_FINISHED, &bad);
    d.CompensationTableDownloadEventUnsubscribe(CompensationEvents_DOWNLOAD_FINISHED, &good);
}

TEST_F(TransferTest, OnlySubscribedCodesReachAHandler)
{
    VexaSystem system = ConnectedSystem();
    CompensationTableDownload d(system, RampTable(16));
    RecordingHandler verify_only;
    d.CompensationTableDownloadEventSubscribe(CompensationEvents_VERIFY_SUCCESS, &verify_only);
    // An unknown code and a null handler are refused with an exception when subscribing, not
    // silently ignored.
    EXPECT_THROW(d.CompensationTableDownloadEventSubscribe(12345, &verify_only), VexaError);
    EXPECT_THROW(d.CompensationTableDownloadEventSubscribe(CompensationEvents_VERIFY_FAIL, nullptr),
                 VexaError);
    // DownloadAndVerify subscribes a handler of its own to the same object. The download's event
    // goes there, and `verify_only` must not see it.
    EXPECT_EQ(DownloadAndVerify(d).code, CompensationEvents_VERIFY_SUCCESS);
    EXPECT_EQ(Codes(verify_only.WaitFor(1)), std::vector<int>{CompensationEvents_VERIFY_SUCCESS});
    d.CompensationTableDownloadEventUnsubscribe(CompensationEvents_VERIFY_SUCCESS, &verify_only);
}

TEST_F(TransferTest, DestroyingTheDownloadObjectEndsItsThreadsWithoutFurtherEvents)
{
    // With 30 seconds before anything is sent, both phases are still waiting when the object is
    // destroyed.
    sim::SetLinkTiming({std::chrono::seconds(30), 1000.0});
    VexaSystem system = ConnectedSystem();
    RecordingHandler h;
    {
        CompensationTableDownload d(system, RampTable(16));
        SubscribeAll(d, &h);
        // There is no unsubscribing here on purpose: `h` outlives the block, so an event raised
        // during or after the destruction would be recorded and not lost. The destructor has to
        // cut both waits short instead of sitting them out.
        ASSERT_TRUE(d.StartDownload());
        ASSERT_TRUE(d.StartVerify());
    }
    EXPECT_TRUE(h.Events().empty());
}

} // namespace
} // namespace vexa::testing
