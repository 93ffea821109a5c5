// Following and ending a table transfer from another thread than the one that
// runs it.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>

// The steps of putting a table on the synthesiser, in their order.
enum class DevicePhase { Download, Verify, Store };

// What the thread that runs a transfer is given by the one that watches it: the
// stop token its cancel requests (a wait registers a std::stop_callback on it,
// so that the cancel ends the wait at once), the commit that entering the Store
// phase makes, and an observer of the phases. Once committed the store is
// carried through and a cancel is refused, so a transfer ends either cancelled
// or stored, never both.
class TransferControl {
public:
    // Told, on the transfer's thread, of each phase as it starts and of the
    // monotonic time (monotonic_seconds()) at which its wait times out, if it has one.
    using PhaseObserver = std::function<void(DevicePhase phase, std::optional<double> deadline)>;
    // True when the transfer is now committed, false when a cancel came first.
    using Commit = std::function<bool()>;

    // Without a `commit`, entering the Store phase commits unless a stop was requested.
    explicit TransferControl(std::stop_token stop, Commit commit = {}, PhaseObserver observer = {});

    const std::stop_token& stop_token() const { return stop_; }

    // Transfer's thread: starts `phase`. Throws WaitCancelled when cancelled
    // before; entering DevicePhase::Store commits.
    void enter(DevicePhase phase, std::optional<double> deadline);

private:
    std::stop_token stop_;
    Commit commit_;
    PhaseObserver observer_;
};
