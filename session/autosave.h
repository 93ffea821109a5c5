// Autosave: the session written to the tool's state folder shortly after every change, on a thread
// of its own, to a file of this instance alone; and the unsaved work of instances that ended
// without saving.
#pragma once

#include "session/session_data.h"

#include <QDateTime>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace session {

class TuningSession;

// $XDG_STATE_HOME/ao-compensation-tool, or ~/.local/state/ao-compensation-tool without it.
QString state_folder();

// Unsaved work left in the state folder by an instance that no longer runs (or set aside by a
// restore). Held for this instance (its lock taken) until it is restored, discarded or dropped;
// where no lock can be made (a full or read-only folder) it is only read, and offered all the same.
class LeftWork {
public:
    LeftWork(QString path, QDateTime saved_at, SessionData data, QString origin,
             std::unique_ptr<QLockFile> claim);
    ~LeftWork();

    const QString& path() const { return path_; }
    const QDateTime& saved_at() const { return saved_at_; }
    const SessionData& data() const { return data_; }
    // The session file the work was opened from or last saved to; empty for work never in a file.
    const QString& origin() const { return origin_; }
    // Read without a lock: another instance may offer it too.
    bool read_only() const { return !claim_; }
    // Removes the file, once the work lives elsewhere or was discarded; false when it stays (a
    // read-only folder).
    bool remove();

private:
    QString path_;
    QDateTime saved_at_;
    SessionData data_;
    QString origin_;
    std::unique_ptr<QLockFile> claim_;
};

class Autosave : public QObject {
    Q_OBJECT

public:
    // A change is on disk at most this long (plus the write) after it was made.
    static constexpr int kDelayMs = 1000;

    // How a file is written: write_session, or a stand-in of a test.
    using Writer = std::function<void(const QString& path, const SessionData& data)>;

    // Files in `folder` (made when missing); this instance's file is named afresh and locked. When
    // the lock cannot be made, the autosave is off (off_reason()) until a later write can make it.
    Autosave(TuningSession& session, const QString& folder, QObject* parent = nullptr, Writer writer = {});
    // finish(), if not done yet.
    ~Autosave() override;

    QString path() const { return path_; }
    // Why the autosave does not work at present; empty while it does. Follows the writer's
    // outcomes as they reach the owner's thread.
    const QString& off_reason() const { return off_reason_; }

    // The session file the work is opened from or saved to, kept beside the autosave so that a
    // later start can name it (see LeftWork::origin).
    void set_origin(const QString& file);

    // Hands the present state to the writer at once: written when the session holds unsaved
    // work, the file removed when it does not.
    void update_now();
    // update_now(), then waits until the writer is done. True when what the session holds is now
    // kept as it should be: written, or removed for want of unsaved work.
    bool flush();
    // The number of the last state handed to the writer (see written()).
    quint64 last_job() const { return jobs_; }
    // At exit: the final state written (unsaved work) or the file removed, the writer stopped and
    // the lock released, so that the next start finds what was left.
    void finish();

    // Unsaved work left by instances that no longer run, newest first: claimed for this instance
    // where a lock can be made, read-only where none can. Files another running instance holds,
    // files in `held` (this instance has them already) and unreadable files are left alone.
    std::vector<std::unique_ptr<LeftWork>> claim_left_work(const QStringList& held = {}) const;

    // Sets `data` aside in the state folder as unsaved work of its own, unclaimed, for this or a
    // later start to offer. Returns its file. Throws std::exception (SessionFileError) saying why.
    QString set_aside(const SessionData& data, const QString& origin) const;

signals:
    // The autosave stopped working, saying why; said once until it works again.
    void stopped(const QString& why);
    // It works again after stopping.
    void resumed();
    // The state handed over as `job` (see last_job()), holding unsaved work, was written.
    void written(quint64 job);

private:
    struct Job {
        quint64 number = 0;
        bool remove = false;
        SessionData data;
        QString origin;
    };

    void schedule();
    void enqueue(Job job);
    void run_writer();
    // On the writer's thread: empty when done, else why not.
    QString carry_out(const Job& job);
    QString take_lock();
    void report(const QString& trouble, quint64 job);

    TuningSession& session_;
    QString folder_;
    QString path_;
    Writer writer_fn_;
    QLockFile lock_;
    QTimer delay_;
    QString origin_;
    QString off_reason_;
    quint64 jobs_ = 0;
    bool finished_ = false;

    // The writer's own, on its thread.
    QString written_origin_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Job> pending_;
    bool busy_ = false;
    bool stop_ = false;
    bool last_ok_ = true;
    std::thread writer_;
};

} // namespace session
