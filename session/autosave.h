// Autosave: the session written to the tool's state folder shortly after every change, on a thread
// of its own, to a file of this instance alone; and the unsaved work of instances that ended
// without saving.
#pragma once

#include "session/session_data.h"

#include <QDateTime>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace session {

class TuningSession;

// $XDG_STATE_HOME/ao-compensation-tool, or ~/.local/state/ao-compensation-tool without it.
QString state_folder();

// The autosave of an instance that no longer runs, held for this instance (its lock taken) until
// it is restored, discarded or dropped.
class LeftWork {
public:
    LeftWork(QString path, QDateTime saved_at, SessionData data, std::unique_ptr<QLockFile> claim);
    ~LeftWork();

    const QString& path() const { return path_; }
    const QDateTime& saved_at() const { return saved_at_; }
    const SessionData& data() const { return data_; }
    // Removes the file: the work was restored (and now lives in this instance's autosave) or
    // discarded.
    void remove();

private:
    QString path_;
    QDateTime saved_at_;
    SessionData data_;
    std::unique_ptr<QLockFile> claim_;
};

class Autosave : public QObject {
    Q_OBJECT

public:
    // A change is on disk at most this long (plus the write) after it was made.
    static constexpr int kDelayMs = 1000;

    // Files in `folder` (made when missing); this instance's file is named afresh and locked.
    Autosave(TuningSession& session, const QString& folder, QObject* parent = nullptr);
    // finish(), if not done yet.
    ~Autosave() override;

    QString path() const { return path_; }

    // Hands the present state to the writer at once: written when the session holds unsaved
    // work, the file removed when it does not.
    void update_now();
    // update_now(), then waits until the writer is done.
    void flush();
    // At exit: the final state written (unsaved work) or the file removed, the writer stopped and
    // the lock released, so that the next start finds what was left.
    void finish();

    // The newest readable autosave left by an instance that no longer runs, claimed for this
    // instance; nothing when there is none. Files another running instance holds are left alone.
    std::unique_ptr<LeftWork> claim_left_work() const;

signals:
    // A write failed; the text says why. Emitted on the owner's thread.
    void failed(const QString& why);

private:
    struct Job {
        bool remove = false;
        SessionData data;
    };

    void schedule();
    void enqueue(Job job);
    void run_writer();
    void carry_out(const Job& job);

    TuningSession& session_;
    QString folder_;
    QString path_;
    QLockFile lock_;
    QTimer delay_;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Job> pending_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread writer_;
};

} // namespace session
