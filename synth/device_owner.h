// The one owner of a synthesiser in this process. The library promises no thread safety, while the
// window, a calibration and a store each reach the same device from threads of their own.
#pragma once

#include <vexalib/vexalib.h>

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

// A lease asked for while another holder has the device. Its text names that holder: "The
// synthesiser is in use by the calibration."
class DeviceBusy : public std::runtime_error {
public:
    explicit DeviceBusy(const QString& holder);
    const QString& holder() const { return holder_; }

private:
    QString holder_;
};

// "the synthesiser is in use by the store": for a sentence of the caller's.
QString device_busy_text(const QString& holder);

class DeviceLease;

// Every call on the device goes through its owner, one at a time: a call made through call() holds
// the owner's lock, and a lease hands the whole device to one holder (a calibration, a store) for a
// whole run, during which every other call is refused. Taking a lease waits for a call in
// progress, so no two calls on the device ever overlap. Made with std::make_shared: a lease keeps
// its owner.
class DeviceOwner : public std::enable_shared_from_this<DeviceOwner> {
public:
    explicit DeviceOwner(vexa::VexaSystem system);
    DeviceOwner(const DeviceOwner&) = delete;
    DeviceOwner& operator=(const DeviceOwner&) = delete;

    // The connected system, or the no-device marker.
    const vexa::VexaSystem& system() const { return system_; }

    // Runs `work` (library calls on this device) under the lock, unless a holder has the device:
    // then false, and nothing reached the device. What `work` throws reaches the caller.
    bool call(const std::function<void()>& work);

    // The device for `holder` ("calibration", "store") until the lease ends. Throws DeviceBusy
    // while another lease is held.
    DeviceLease lease(const QString& holder);

    // Who has the device; empty when it is free.
    QString holder() const;

    // `changed` is called, on the thread that took or ended a lease, each time the holder changes
    // (holder() says who has it now); an empty function stops it. Returns once no call of the
    // one before is running; `changed` itself must not call watch().
    void watch(std::function<void()> changed);

private:
    friend class DeviceLease;
    void release();
    void tell();
    void run_locked(const std::function<void()>& work);

    const vexa::VexaSystem system_;
    std::mutex call_mutex_; // held around every call on the device
    mutable std::mutex holder_mutex_;
    QString holder_; // guarded by holder_mutex_
    std::mutex watch_mutex_;
    std::function<void()> changed_; // guarded by watch_mutex_
};

// One holder's hold on the device, from DeviceOwner::lease() to its destruction or release().
// Between them the holder calls the library on system() from its own threads, one call at a
// time; nobody else reaches the device.
class DeviceLease {
public:
    DeviceLease(DeviceLease&& other) noexcept;
    DeviceLease& operator=(DeviceLease&& other) noexcept;
    DeviceLease(const DeviceLease&) = delete;
    DeviceLease& operator=(const DeviceLease&) = delete;
    ~DeviceLease();

    // While held.
    const vexa::VexaSystem& system() const;
    const QString& holder() const { return holder_; }
    // Runs `work` under the owner's lock, for a holder whose calls come from more than one thread.
    void call(const std::function<void()>& work);
    // Gives the device back now.
    void release();

private:
    friend class DeviceOwner;
    DeviceLease(std::shared_ptr<DeviceOwner> owner, QString holder);

    std::shared_ptr<DeviceOwner> owner_; // empty once given back or moved from
    QString holder_;
};
