// The tuning session as a document: its data, the undo history of the points and styles, and the
// change signals views follow.
#pragma once

#include "session/session_data.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QUndoStack;

namespace session {

// How an edit of one value was made, which decides what merges into one undo step.
enum class EditGesture {
    Cell,       // a typed cell: always a step of its own
    SliderDrag, // a drag: every change until the slider is let go is one step
    SliderStep, // wheel notches and arrow keys: a burst without a pause is one step
};

class TuningSession : public QObject {
    Q_OBJECT

public:
    // A burst of slider steps ends when the slider rests this long.
    static constexpr int kStepBurstMs = 700;

    explicit TuningSession(QObject* parent = nullptr);
    ~TuningSession() override;

    const SessionData& data() const { return data_; }
    // The data itself, for the window's members that name the point list and the styles in place.
    // Writing through it bypasses the history and the change signals.
    SessionData& data_in_place() { return data_; }

    QUndoStack* undo_stack() const { return stack_; }

    // ------------------------------------------------------------ undoable edits
    // Stores `value` in the column of point `row` under the value rules (tuning/point_edit.h) as
    // one undo step, or merged into the step before when both belong to one gesture on the same
    // point and column. Returns the value stored. Changes nothing (no step) for a row outside the
    // list or a value equal to the present one.
    double edit_point(int row, int column, double value, EditGesture gesture);
    // Starts a new drag: edits from now until the next start merge.
    void begin_drag();

    // Replaces the whole list (a generation) as one step, after which row 0 is the selected one;
    // undo brings back the old list and the row selected before.
    void replace_points(const LUTPoints& points, const QString& text);

    // Sets the amplitude of every point, in list order, under the value rules, as one step named
    // `text` (an applied calibration). Throws std::invalid_argument when the count differs from the
    // number of points. No step when nothing changes.
    void set_amplitudes(const std::vector<double>& amplitudes, const QString& text);

    // One step per change of either style.
    void set_styles(const Styles& styles);

    // Brings back points, styles and settings from `data` (the RF levels too: they are remembered,
    // not undone) as one step named `text`.
    void restore(const SessionData& data, const QString& text);

    // The row the views show selected, which the steps that replace the list remember.
    void set_selected_row(std::optional<int> row) { selected_row_ = row; }
    std::optional<int> selected_row() const { return selected_row_; }

    void undo();
    void redo();

    // ------------------------------------------------------------ not undone
    // The settings around the points; emit changed() when they differ.
    void set_starting(const StartingLut& starting);
    void set_ao(const AoSetup& ao);
    void set_rf(const RfDrive& rf);
    void set_store_timeout(double seconds);
    void set_note(const QString& note);

    // Replaces the whole session (an opened file): the history is cleared and the session counts
    // as saved.
    void load(const SessionData& data);
    // The present state is what a file now holds (or, at the start, what there is to keep: nothing).
    void mark_saved();
    // Points, styles or settings differ from what they were when the session was opened, saved or
    // started.
    bool has_unsaved_work() const;

    // ------------------------------------------------------------ used by the commands
    void apply_point_value(int row, int column, double value);
    void apply_points(const LUTPoints& points, std::optional<int> selected_row);
    void apply_styles(const Styles& styles, bool replay);
    void apply_document(const SessionData& data, std::optional<int> selected_row);

signals:
    // Every change of the document, edits, undo, redo, settings and loading alike.
    void changed();
    // Every step that changes points, as it is taken (its first redo) and on undo and redo alike,
    // and load(): `row` is the one point that changed, or -1 when the whole list did (views fill
    // it anew and select `selected_row`, -1 for none).
    void pointsChanged(int row, int selected_row);
    // Undo or redo changed the styles (the boxes show a change the operator makes themselves).
    void stylesReplayed();
    // A restore, its undo and redo, and load() replace the styles and settings too: sent before
    // pointsChanged, so that the points are drawn in the styles they go with.
    void documentChanged();

private:
    int gesture_for(EditGesture gesture, int row, int column);

    SessionData data_;
    // The settings as last opened or saved: they have no undo steps to mark a clean state.
    Settings saved_settings_;
    QUndoStack* stack_;
    std::optional<int> selected_row_;
    int gesture_counter_ = 0;
    int drag_gesture_ = -1;
    // The last slider step: which value it changed, in which gesture, and when.
    int step_gesture_ = -1;
    int step_row_ = -1;
    int step_column_ = -1;
    QElapsedTimer step_clock_;
};

} // namespace session
