// aoc.System: one connected synthesiser, shared safely by the threads of a Python process. Short
// calls (a tone) take turns; a long call (a store, a calibration) holds the system for its whole
// run, during which the other threads' calls are refused, cancel() reaches it, and close() cancels
// it and waits for its end.
#pragma once

#include "qstring_caster.h"
#include "synth/device_owner.h"

#include <vexalib/vexalib.h>

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pyaoc {

class System {
public:
    System(QString port, QString model, vexa::VexaSystem handle);
    // A system dropped without close(): the tone is cleared and the link ended all the same.
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    const QString& port() const { return port_; }
    const QString& model() const { return model_; }
    bool connected() const;

    // Runs `call` on the connected system, refused (DeviceError) when it is closed or held by a
    // long call.
    void device_call(const std::function<void(const vexa::VexaSystem&)>& call);

    // Holds the system for a long call; refused like a device call. A device owner's lease, when
    // the tool has one, is taken here too.
    class LongCall {
    public:
        LongCall(System& system, const char* what);
        ~LongCall();
        LongCall(const LongCall&) = delete;
        LongCall& operator=(const LongCall&) = delete;

        const vexa::VexaSystem& handle() const { return system_.handle_; }
        // The device for a worker of this call ("store"): the tool's one owner of it hands it over
        // whole, as to the window's store.
        DeviceLease lease(const QString& holder) const { return system_.owner_->lease(holder); }
        // Clears the tone, telling nothing of a failure: the end of a cancelled or interrupted call.
        void clear_tone_quietly() const;

    private:
        System& system_;
    };

    // What cancel() does to the long call for as long as the object lives (true when it took
    // effect). A cancel that came before is carried out at once.
    class Canceller {
    public:
        Canceller(LongCall& call, System& system, std::function<bool()> cancel);
        ~Canceller();
        Canceller(const Canceller&) = delete;
        Canceller& operator=(const Canceller&) = delete;

    private:
        System& system_;
    };

    // Cancels the long call running now, as the window's Cancel does. False when none runs, or it
    // has gone too far to be cancelled (a store that has begun to store).
    bool cancel();

    // Clears the tone and disconnects, after cancelling a long call of another thread and waiting
    // for its end. Raises DeviceError when the tone could not be cleared, unless `quiet` (leaving
    // a `with` block on an exception, which must not be masked). Nothing for a closed system.
    void close(bool quiet);

private:
    [[noreturn]] void refuse_locked() const;
    void check_usable_locked() const;
    bool cancel_locked();

    const QString port_;
    const QString model_;
    vexa::VexaSystem handle_;
    std::shared_ptr<DeviceOwner> owner_; // of handle_

    mutable std::mutex mutex_; // guards everything below; never held while taking the GIL
    std::condition_variable idle_;
    bool connected_ = true;
    const char* busy_with_ = nullptr; // the long call holding the system
    std::thread::id busy_thread_;
    std::function<bool()> cancel_;
    bool cancel_requested_ = false; // by cancel() or close(), for the long call running now
};

} // namespace pyaoc
