// Autosave and the work earlier instances left.
#include "session/autosave.h"

#include "common/durable_file.h"
#include "common/error_text.h"
#include "session/session_file.h"
#include "session/tuning_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUndoStack>
#include <QUuid>

#include <cerrno>

#include <signal.h>

namespace session {

namespace {

const QString kPrefix = QStringLiteral("autosave-");

QString lock_path(const QString& file)
{
    return file + QStringLiteral(".lock");
}

// The session file the work came from, in a note beside the autosave: the session file's format
// has no place for it.
QString origin_path(const QString& file)
{
    return file + QStringLiteral(".origin");
}

QString new_file_in(const QString& folder)
{
    return QDir(folder).filePath(kPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                 + QLatin1String(kSessionSuffix));
}

// The note is a convenience: a file without one is offered all the same, so a failed note is no
// failed autosave.
bool write_origin(const QString& file, const QString& origin)
{
    if (origin.isEmpty())
        return QFile::remove(origin_path(file)) || !QFileInfo::exists(origin_path(file));
    return !write_file_durably(origin_path(file), origin.toUtf8());
}

QString read_origin(const QString& file)
{
    QFile note(origin_path(file));
    // A path, however long, is far below this.
    constexpr qint64 kMaxNoteBytes = 64 * 1024;
    return note.open(QIODevice::ReadOnly) ? QString::fromUtf8(note.read(kMaxNoteBytes)) : QString();
}

// Whether the instance that made `lock` (which this instance could not take) still runs. A lock
// whose instance is gone stays when the folder cannot be written to clear it (full or read-only):
// it then holds nothing.
bool held_by_running_instance(const QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
        return true; // unreadable: left alone
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return true;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

QString state_folder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/ao-compensation-tool");
}

// ---------------------------------------------------------------- LeftWork

LeftWork::LeftWork(QString path, QDateTime saved_at, SessionData data, QString origin,
                   std::unique_ptr<QLockFile> claim)
    : path_(std::move(path))
    , saved_at_(std::move(saved_at))
    , data_(std::move(data))
    , origin_(std::move(origin))
    , claim_(std::move(claim))
{
}

LeftWork::~LeftWork() = default;

bool LeftWork::remove()
{
    const bool removed = QFile::remove(path_) || !QFileInfo::exists(path_);
    if (removed)
        QFile::remove(origin_path(path_));
    claim_.reset(); // unlocks, which removes the lock file
    return removed;
}

// ---------------------------------------------------------------- Autosave

Autosave::Autosave(TuningSession& session, const QString& folder, QObject* parent, Writer writer)
    : QObject(parent)
    , session_(session)
    , folder_(folder)
    , path_(new_file_in(folder))
    , writer_fn_(writer ? std::move(writer) : Writer(write_session))
    , lock_(lock_path(path_))
{
    // Held for the life of the instance: others see the file is in use.
    lock_.setStaleLockTime(0);
    off_reason_ = take_lock();
    delay_.setSingleShot(true);
    delay_.setInterval(kDelayMs);
    connect(&delay_, &QTimer::timeout, this, &Autosave::update_now);
    connect(&session_, &TuningSession::changed, this, &Autosave::schedule);
    connect(session_.undo_stack(), &QUndoStack::cleanChanged, this, &Autosave::schedule);
    writer_ = std::thread([this] { run_writer(); });
}

Autosave::~Autosave()
{
    finish();
}

void Autosave::set_origin(const QString& file)
{
    origin_ = file;
}

void Autosave::schedule()
{
    // Not restarted by later changes: a steady drag still reaches the disk every kDelayMs.
    if (!delay_.isActive() && !finished_)
        delay_.start();
}

void Autosave::update_now()
{
    delay_.stop();
    Job job;
    job.number = ++jobs_;
    job.remove = !session_.has_unsaved_work();
    if (!job.remove) {
        job.data = session_.data();
        job.origin = origin_;
    }
    enqueue(std::move(job));
}

void Autosave::enqueue(Job job)
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        pending_ = std::move(job); // a newer state replaces one not yet written
    }
    wake_.notify_one();
}

bool Autosave::flush()
{
    update_now();
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [this] { return !pending_ && !busy_; });
    return last_ok_;
}

void Autosave::finish()
{
    if (finished_)
        return;
    flush();
    finished_ = true;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
    if (lock_.isLocked())
        lock_.unlock();
}

void Autosave::run_writer()
{
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        wake_.wait(hold, [this] { return stop_ || pending_; });
        if (!pending_)
            return;
        const Job job = std::move(*pending_);
        pending_.reset();
        busy_ = true;
        hold.unlock();
        const QString trouble = carry_out(job);
        hold.lock();
        last_ok_ = trouble.isEmpty();
        busy_ = false;
        if (!pending_)
            idle_.notify_all();
        if (!job.remove)
            QMetaObject::invokeMethod(
                this, [this, trouble, number = job.number] { report(trouble, number); },
                Qt::QueuedConnection);
    }
}

QString Autosave::take_lock()
{
    if (lock_.isLocked())
        return {};
    if (!QDir().mkpath(folder_))
        return QStringLiteral("the state folder %1 cannot be made").arg(folder_);
    if (lock_.tryLock(0))
        return {};
    if (lock_.error() == QLockFile::PermissionError)
        return QStringLiteral("the state folder %1 cannot be written").arg(folder_);
    return QStringLiteral("no lock file can be made in the state folder %1 (is the disk full?)").arg(folder_);
}

QString Autosave::carry_out(const Job& job)
{
    if (job.remove) {
        QFile::remove(path_);
        QFile::remove(origin_path(path_));
        written_origin_.clear();
        return {};
    }
    // Unlocked, the file would be offered to other instances as left work while this one writes it.
    if (const QString why = take_lock(); !why.isEmpty())
        return why;
    // Whatever goes wrong in a write, this thread goes on and the window hears of it.
    try {
        if (job.origin != written_origin_ && write_origin(path_, job.origin))
            written_origin_ = job.origin;
        writer_fn_(path_, job.data);
    } catch (const std::exception& e) {
        return error_text(e);
    } catch (...) {
        return QStringLiteral("the write failed for an unknown reason");
    }
    return {};
}

void Autosave::report(const QString& trouble, quint64 job)
{
    const bool was_off = !off_reason_.isEmpty();
    off_reason_ = trouble;
    if (!trouble.isEmpty() && !was_off)
        emit stopped(trouble);
    if (trouble.isEmpty()) {
        if (was_off)
            emit resumed();
        emit written(job);
    }
}

std::vector<std::unique_ptr<LeftWork>> Autosave::claim_left_work(const QStringList& held) const
{
    std::vector<std::unique_ptr<LeftWork>> found;
    const QFileInfoList files = QDir(folder_).entryInfoList(
        {kPrefix + QLatin1Char('*') + QLatin1String(kSessionSuffix)}, QDir::Files, QDir::Time);
    const QString own = QFileInfo(path_).absoluteFilePath();
    // Newest first (QDir::Time).
    for (const QFileInfo& file : files) {
        const QString path = file.absoluteFilePath();
        if (path == own || held.contains(path))
            continue;
        auto claim = std::make_unique<QLockFile>(lock_path(path));
        // Only a lock whose process is gone counts as stale, however old it is.
        claim->setStaleLockTime(0);
        if (!claim->tryLock(0)) {
            if (claim->error() == QLockFile::LockFailedError && held_by_running_instance(*claim))
                continue;
            claim.reset(); // no lock can be made here: read, and offered without one
        }
        try {
            SessionData data = read_session(path);
            found.push_back(std::make_unique<LeftWork>(path, file.lastModified(), std::move(data),
                                                       read_origin(path), std::move(claim)));
        } catch (const std::exception&) {
            // Not readable (cut short by a full disk, or not ours): left where it is.
        }
    }
    return found;
}

QString Autosave::set_aside(const SessionData& data, const QString& origin) const
{
    const QString path = new_file_in(folder_);
    if (!QDir().mkpath(folder_))
        throw SessionFileError(
            QStringLiteral("the state folder %1 cannot be made").arg(folder_).toStdString());
    write_origin(path, origin);
    try {
        writer_fn_(path, data);
    } catch (...) {
        QFile::remove(origin_path(path));
        throw;
    }
    return path;
}

} // namespace session
