// One owner per synthesiser: the lock around each call, the lease and who is told of it.
#include "synth/device_owner.h"

#include <utility>

// Serialises work on one synthesiser and hands the whole device to one holder at a time.
// call_mutex_ is held while device work runs, holder_mutex_ just while the holder's name is read
// or changed; where both are needed, call_mutex_ comes first. An empty name means the device is
// free: call() runs work only then, while lease() sets the name and returns a DeviceLease whose
// end clears it. After each change tell() runs the watcher, with both of those locks dropped.
DeviceBusy::DeviceBusy(const QString& holder)
    : std::runtime_error(QStringLiteral("The synthesiser is in use by the %1.").arg(holder).toStdString())
    , holder_(holder)
{
}

QString device_busy_text(const QString& holder)
{
    return QStringLiteral("the synthesiser is in use by the %1").arg(holder);
}

DeviceOwner::DeviceOwner(vexa::VexaSystem system)
    : system_(std::move(system))
{
}

bool DeviceOwner::call(const std::function<void()>& work)
{
    // Held until `work` returns, which is what makes lease() wait. The mutex is not recursive, so
    // `work` must not use call() or lease() on the same owner.
    const std::lock_guard<std::mutex> call_lock(call_mutex_);
    {
        // Dropped before `work` runs, so holder() answers at once even during a long device call.
        const std::lock_guard<std::mutex> lock(holder_mutex_);
        if (!holder_.isEmpty())
            return false;
    }
    work();
    return true;
}

DeviceLease DeviceOwner::lease(const QString& holder)
{
    {
        // A call in progress ends before the device changes hands.
        const std::lock_guard<std::mutex> call_lock(call_mutex_);
        const std::lock_guard<std::mutex> lock(holder_mutex_);
        if (!holder_.isEmpty())
            throw DeviceBusy(holder_);
        holder_ = holder;
    }
    // Told outside the locked block, because the watcher may call holder(), which locks
    // holder_mutex_ itself.
    tell();
    return DeviceLease(shared_from_this(), holder);
}

QString DeviceOwner::holder() const
{
    const std::lock_guard<std::mutex> lock(holder_mutex_);
    return holder_;
}

void DeviceOwner::watch(std::function<void()> changed)
{
    const std::lock_guard<std::mutex> lock(watch_mutex_);
    changed_ = std::move(changed);
}

void DeviceOwner::release()
{
    {
        const std::lock_guard<std::mutex> lock(holder_mutex_);
        holder_.clear();
    }
    tell();
}

void DeviceOwner::tell()
{
    const std::lock_guard<std::mutex> lock(watch_mutex_);
    if (changed_)
        changed_();
}

void DeviceOwner::run_locked(const std::function<void()>& work)
{
    // The holder is not checked here: a lease's own calls come this way, and call() would refuse
    // them since the name is set.
    const std::lock_guard<std::mutex> call_lock(call_mutex_);
    work();
}

DeviceLease::DeviceLease(std::shared_ptr<DeviceOwner> owner, QString holder)
    : owner_(std::move(owner))
    , holder_(std::move(holder))
{
}

DeviceLease::DeviceLease(DeviceLease&& other) noexcept
    : owner_(std::move(other.owner_))
    , holder_(std::move(other.holder_))
{
}

DeviceLease& DeviceLease::operator=(DeviceLease&& other) noexcept
{
    if (this != &other) {
        // The device held so far is given back before the other lease is taken over; without the
        // self-check, an assignment to itself would end the lease.
        release();
        owner_ = std::move(other.owner_);
        holder_ = std::move(other.holder_);
    }
    return *this;
}

DeviceLease::~DeviceLease()
{
    release();
}

const vexa::VexaSystem& DeviceLease::system() const
{
    return owner_->system();
}

void DeviceLease::call(const std::function<void()>& work)
{
    owner_->run_locked(work);
}

void DeviceLease::release()
{
    // Emptying owner_ first makes a second release(), or the destructor after it, do nothing. The
    // local pointer keeps the owner alive through the call.
    if (const std::shared_ptr<DeviceOwner> owner = std::exchange(owner_, nullptr))
        owner->release();
}
