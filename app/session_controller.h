// The tuning session in the main window: the document the handlers change, undo and redo, session
// files, autosave and the recovery bar. The window makes it before anything else (its point list
// and styles live in the document), calls its builders from the tab builders and attach() last.
#pragma once

#include "session/tuning_session.h"

#include <QObject>
#include <QString>

#include <memory>

class CompensationTool;
class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace session {
class Autosave;
class LeftWork;
} // namespace session

class SessionController : public QObject {
    Q_OBJECT

public:
    explicit SessionController(CompensationTool& tool);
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

    // Shortcuts, change tracking, the autosave and the offer of unsaved work left by an earlier
    // instance. The window's last construction step.
    void attach();

    // ------------------------------------------------------------ operator actions
    void undo();
    void redo();
    void open_session();
    void save_session();
    void restore_left_work();
    void discard_left_work();

private:
    void connect_settings();
    void capture_settings();
    void show_point(int row);
    void show_points(int selected_row);
    void show_styles();
    void show_settings();
    void apply_rf_levels();
    void show_document(int selected_row);
    void update_undo_buttons();
    void offer_left_work();
    void close_left_work();
    QString left_work_time() const;

    CompensationTool& tool_;
    session::TuningSession doc_;
    std::unique_ptr<session::Autosave> autosave_;
    std::unique_ptr<session::LeftWork> left_work_;
    QPushButton* btn_undo_ = nullptr;
    QPushButton* btn_redo_ = nullptr;
    QFrame* recovery_bar_ = nullptr;
    QLabel* recovery_text_ = nullptr;
};
