// What the tool promises after every action, whatever the action was:
//   - every console line carries a bracketed tag; every library failure is
//     written as exactly one such line (a failed unsubscription as none);
//   - the points obey the value rules, and no point but the edited one moved;
//   - a "Stored" box means the device's default table is the rendered table,
//     and a "Store error" box means the device's default table did not change;
//   - a "Saved" box means a readable LUT file holding the rendered table;
//   - the amplifier button, the RF levels and the tone match the device;
//   - a session saved is the document, a session opened becomes it;
//   - undo all and redo all come back to the document bit for bit.
// What an action may change comes from its Effect (actions.h).
#pragma once

#include "session/session_data.h"
#include "soak/session.h"
#include "support/test_support.h"

#include <set>
#include <vector>

class QLabel;
class QUndoCommand;

class Invariants {
public:
    Invariants(const CompensationTool& tool, const PromptRecorder& prompts, Figures& figures,
               Verdict& verdict);

    // The state the checks after the next action compare with.
    Before snapshot() const;

    // Checks the tool after an action that had `effect` and wrote `lines`,
    // while the simulated bench injected `faults`.
    void check(const Before& before, const Effect& effect, const QStringList& lines,
               const std::vector<vexa::sim::RandomFault>& faults);

    // The files a "Saved" box named.
    const QStringList& saved_files() const { return saved_files_; }

private:
    void count_faults(const std::vector<vexa::sim::RandomFault>& faults);
    void check_lines_are_tagged(const QStringList& lines);
    void check_failures_logged(const QStringList& lines, const std::vector<vexa::sim::RandomFault>& faults);
    void check_cell(const Effect& effect);
    void check_points(const Before& before, const Effect& effect);
    void check_selected_point_follows_slider(const Effect& effect);
    void check_follows(const QSlider* slider, double value, int row, int column, const QLabel* label,
                       const QString& unit);
    void check_device_follows_controls(const Before& before, const QStringList& lines);
    void check_boxes(const Before& before, const Effect& effect, const QStringList& lines);
    void check_store(const vexa::sim::DeviceState& before, const PromptRecorder::Box& box);
    void check_cancelled_store(const vexa::sim::DeviceState& before, const QStringList& lines);
    void check_default_kept(const vexa::sim::DeviceState& before, const QString& store);
    void check_session_files(const Effect& effect);
    void check_history();
    void check_save(const QString& file, const PromptRecorder::Box& box, const QStringList& lines);

    const CompensationTool& tool_;
    const PromptRecorder& prompts_;
    Figures& figures_;
    Verdict& verdict_;
    // Rows whose phase went through the value rules since the last generation.
    std::set<int> phase_edited_;
    QStringList saved_files_;
    // The undo history at the last walk: its size, where it stood, its newest step and that
    // step's text (a merged drag changes the text, not the step).
    struct HistoryMark {
        int count = -1;
        int index = -1;
        const QUndoCommand* newest = nullptr;
        QString newest_text;
        bool operator==(const HistoryMark&) const = default;
    };
    HistoryMark walked_;
    // The oldest step of the undo history at the last check, and the document before it.
    const QUndoCommand* oldest_step_ = nullptr;
    session::SessionData oldest_state_;
};
