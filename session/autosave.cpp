// Autosave and the work earlier instances left.
#include "session/autosave.h"

#include "session/session_file.h"
#include "session/tuning_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUndoStack>
#include <QUuid>

#include <algorithm>

namespace session {

namespace {

const QString kPrefix = QStringLiteral("autosave-");

QString lock_path(const QString& file)
{
    return file + QStringLiteral(".lock");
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

LeftWork::LeftWork(QString path, QDateTime saved_at, SessionData data, std::unique_ptr<QLockFile> claim)
    : path_(std::move(path))
    , saved_at_(std::move(saved_at))
    , data_(std::move(data))
    , claim_(std::move(claim))
{
}

LeftWork::~LeftWork() = default;

void LeftWork::remove()
{
    QFile::remove(path_);
    claim_.reset(); // unlocks, which removes the lock file
}

// ---------------------------------------------------------------- Autosave

Autosave::Autosave(TuningSession& session, const QString& folder, QObject* parent)
    : QObject(parent)
    , session_(session)
    , folder_(folder)
    , path_(QDir(folder).filePath(kPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                  + QLatin1String(kSessionSuffix)))
    , lock_(lock_path(path_))
{
    QDir().mkpath(folder_);
    // Held for the life of the instance: others see the file is in use.
    lock_.setStaleLockTime(0);
    lock_.tryLock(0);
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
    job.remove = !session_.has_unsaved_work();
    if (!job.remove)
        job.data = session_.data();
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

void Autosave::flush()
{
    update_now();
    std::unique_lock<std::mutex> hold(mutex_);
    idle_.wait(hold, [this] { return !pending_ && !busy_; });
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
        carry_out(job);
        hold.lock();
        busy_ = false;
        if (!pending_)
            idle_.notify_all();
    }
}

void Autosave::carry_out(const Job& job)
{
    if (job.remove) {
        QFile::remove(path_);
        return;
    }
    try {
        write_session(path_, job.data);
    } catch (const SessionFileError& e) {
        const QString why = QString::fromUtf8(e.what());
        QMetaObject::invokeMethod(
            this, [this, why] { emit failed(why); }, Qt::QueuedConnection);
    }
}

std::unique_ptr<LeftWork> Autosave::claim_left_work() const
{
    QFileInfoList files = QDir(folder_).entryInfoList(
        {kPrefix + QLatin1Char('*') + QLatin1String(kSessionSuffix)}, QDir::Files, QDir::Time);
    // Newest first (QDir::Time); the first that can be claimed and read is the one.
    for (const QFileInfo& file : files) {
        if (file.absoluteFilePath() == QFileInfo(path_).absoluteFilePath())
            continue;
        auto claim = std::make_unique<QLockFile>(lock_path(file.absoluteFilePath()));
        // Only a lock whose process is gone counts as stale, however old it is.
        claim->setStaleLockTime(0);
        if (!claim->tryLock(0))
            continue;
        try {
            SessionData data = read_session(file.absoluteFilePath());
            return std::make_unique<LeftWork>(file.absoluteFilePath(), file.lastModified(), std::move(data),
                                              std::move(claim));
        } catch (const SessionFileError&) {
            // Not readable (cut short by a full disk, or not ours): left where it is.
        }
    }
    return nullptr;
}

} // namespace session
