// The tuning session in the main window: the document the handlers change, undo and redo, session
// files, autosave and the recovery bar. The window makes it before anything else (its point list
// and styles live in the document), calls its builders from the tab builders and attach() last.
// It reaches the window only through its host; the window shows the points and styles itself.
#pragma once

#include "app/session_host.h"
#include "session/tuning_session.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;

namespace session {
class Autosave;
class LeftWork;
} // namespace session

class SessionController : public QObject {
    Q_OBJECT

public:
    explicit SessionController(QObject* parent);
    // Leaves the autosave as a later start should find it (see Autosave::finish).
    ~SessionController() override;

    session::TuningSession& doc() { return doc_; }
    session::Autosave* autosave() const { return autosave_.get(); }

    // ------------------------------------------------------------ builders, from the tab builders
    // "Undo" and "Redo" in the Tuning tab's control row.
    void build_undo_buttons(QBoxLayout* row, QWidget* parent);
    // "Open session…" and "Save session…" in the Save / Store tab's button row.
    void build_file_buttons(QBoxLayout* row, QWidget* parent);
    // The recovery bar at the top of the Setup tab, hidden until there is work to offer.
    void build_recovery_bar(QBoxLayout* page, QWidget* parent);
    // The session's file name with its unsaved mark, and the notice of an autosave that does not
    // work, at the right of the tab bar (the window's title stays the tool's name).
    void build_status(QTabWidget* tabs);

    // Shortcuts, change tracking, the autosave and the offer of unsaved work left by an earlier
    // instance. The window's last construction step, once everything `host` names exists.
    void attach(SessionHost host);

    // The session file the work was opened from or last saved to; empty before either.
    const QString& session_file() const { return session_file_; }

    // ------------------------------------------------------------ operator actions
    void undo();
    void redo();
    void open_session();
    void save_session();
    void restore_left_work();
    void discard_left_work();

protected:
    // Undo and redo keys in a box with no typing of its own to undo go to the window's undo; the
    // window closes over unsaved work only when the autosave keeps it or the operator says so.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connect_settings();
    void capture_settings();
    void capture_setting(const QObject* control);
    void show_settings();
    void update_undo_buttons();
    void set_session_file(const QString& file);
    void update_session_label();
    void autosave_stopped(const QString& why);
    // False when the window is to stay open: its unsaved work could not be autosaved, and the
    // operator chose to keep it.
    bool may_close();
    void autosave_resumed();
    void offer_left_work();
    void show_left_work();
    std::unique_ptr<session::LeftWork> take_chosen_left_work();
    // When the work cannot be set aside, `refused` says what does not happen, in the console line
    // "[Session] <failure>: ..." and in the box titled `title`.
    bool set_aside_current_work(const QString& failure, const QString& title, const QString& refused);
    void keep_until_written_elsewhere(std::unique_ptr<session::LeftWork> work);
    void remove_restored_files();

    SessionHost host_;
    session::TuningSession doc_;
    std::unique_ptr<session::Autosave> autosave_;
    QString session_file_;
    // Offered in the recovery bar, newest first.
    std::vector<std::unique_ptr<session::LeftWork>> left_work_;
    // Restored, and kept on disk until this window's autosave (a write after job
    // restored_before_job_) or a session file holds the work.
    std::vector<std::unique_ptr<session::LeftWork>> restored_work_;
    quint64 restored_before_job_ = 0;
    QAction* act_undo_ = nullptr;
    QAction* act_redo_ = nullptr;
    QPushButton* btn_undo_ = nullptr;
    QPushButton* btn_redo_ = nullptr;
    QFrame* recovery_bar_ = nullptr;
    QLabel* recovery_text_ = nullptr;
    QLabel* left_work_label_ = nullptr;
    QComboBox* left_work_choice_ = nullptr;
    QLabel* session_label_ = nullptr;
    std::optional<QString> label_sized_for_; // the file name the label's fixed size was measured for
    QLabel* autosave_notice_ = nullptr;
    QTimer* notice_timer_ = nullptr;
};
