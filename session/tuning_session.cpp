// The tuning session document and its undo commands.
#include "session/tuning_session.h"

#include "lut/interp_styles.h"
#include "session/amplitudes.h"
#include "tuning/point_edit.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <bit>
#include <cmath>
#include <cstdint>

namespace session {

namespace {

// Bit for bit, so that undo and redo restore values exactly (0.0 and -0.0 differ).
bool same(double a, double b)
{
    // Two NaNs with the same bits count as equal here, unlike with ==, so the setters that test
    // with this do not signal again for an unchanged NaN.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// `column` indexes both tables unchecked, so it must be 0 to 2; edit_point checks it before a
// command is made. Rows count from 0 inside and from 1 in the text, so row 2 reads "row 3".
QString edit_text(int row, int column, double before, double after)
{
    static const char* const kNames[] = {"Frequency", "Amplitude", "Phase"};
    static const char* const kUnits[] = {" MHz", " %", "\u00B0"};
    LUTPoint b;
    LUTPoint a;
    tuning::column_field(b, column) = before;
    tuning::column_field(a, column) = after;
    return QStringLiteral("%1 of row %2: %3 \u2192 %4%5")
        .arg(QLatin1String(kNames[column]))
        .arg(row + 1)
        .arg(tuning::cell_text(b, column), tuning::cell_text(a, column), QString::fromUtf8(kUnits[column]));
}

// set_styles pushes nothing when both styles are equal, so at least one differs here. When both
// differ, only the new pair is named.
QString styles_text(const Styles& before, const Styles& after)
{
    if (before.phase == after.phase)
        return QStringLiteral("Amplitude style: %1 \u2192 %2")
            .arg(lut::style_name(before.amplitude), lut::style_name(after.amplitude));
    if (before.amplitude == after.amplitude)
        return QStringLiteral("Phase style: %1 \u2192 %2")
            .arg(lut::style_name(before.phase), lut::style_name(after.phase));
    return QStringLiteral("Styles: Amplitude=%1  Phase=%2")
        .arg(lut::style_name(after.amplitude), lut::style_name(after.phase));
}

// The first redo is the step itself, later ones are replays: a style the operator chose is in its
// box already, and the RF levels a restore brings are set once.
class SessionCommand : public QUndoCommand {
public:
    // The session owns the stack and so its commands, which makes a plain reference enough.
    // Commands are destroyed after the session's own members, so no destructor of theirs may use
    // session_.
    SessionCommand(TuningSession& session, const QString& text)
        : QUndoCommand(text)
        , session_(session)
    {
    }

protected:
    // Gives true on the first call only. QUndoStack::push() runs redo() at once, so that call
    // belongs to the push; call it exactly once per redo.
    bool take_first()
    {
        const bool first = first_;
        first_ = false;
        return first;
    }

    TuningSession& session_;

private:
    bool first_ = true;
};

class PointEditCommand : public SessionCommand {
public:
    // QUndoStack tries mergeWith() only between commands whose ids are equal and not -1. The other
    // commands here keep the default -1 and never merge.
    static constexpr int kId = 1;

    PointEditCommand(TuningSession& session, int row, int column, double before, double after, int gesture)
        : SessionCommand(session, edit_text(row, column, before, after))
        , row_(row)
        , column_(column)
        , before_(before)
        , after_(after)
        , gesture_(gesture)
    {
    }

    int id() const override { return kId; }

    // `other` is the newer command, whose redo() has already written its value, so merging only
    // rewrites the record. Changes 40 to 41 and 41 to 43 in one gesture become 40 to 43, and one
    // undo brings back 40. The cast relies on the equal ids.
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* next = static_cast<const PointEditCommand*>(other);
        if (next->row_ != row_ || next->column_ != column_ || next->gesture_ != gesture_)
            return false;
        after_ = next->after_;
        setText(edit_text(row_, column_, before_, after_));
        // A drag that ends where it began is no step.
        setObsolete(same(before_, after_));
        return true;
    }

    void redo() override { session_.apply_point_value(row_, column_, after_); }
    void undo() override { session_.apply_point_value(row_, column_, before_); }

private:
    int row_;
    int column_;
    double before_;
    double after_;
    int gesture_;
};

// Holds both whole lists, so undo and redo need no recalculation and the number of points may
// differ between them.
class PointsCommand : public SessionCommand {
public:
    PointsCommand(TuningSession& session, const QString& text, LUTPoints before,
                  std::optional<int> selected_before, LUTPoints after, std::optional<int> selected_after)
        : SessionCommand(session, text)
        , before_(std::move(before))
        , after_(std::move(after))
        , selected_before_(selected_before)
        , selected_after_(selected_after)
    {
    }

    void redo() override { session_.apply_points(after_, selected_after_); }
    void undo() override { session_.apply_points(before_, selected_before_); }

private:
    LUTPoints before_;
    LUTPoints after_;
    std::optional<int> selected_before_;
    std::optional<int> selected_after_;
};

class StylesCommand : public SessionCommand {
public:
    StylesCommand(TuningSession& session, const Styles& before, const Styles& after)
        : SessionCommand(session, styles_text(before, after))
        , before_(before)
        , after_(after)
    {
    }

    // The first redo passes replay as false, so stylesReplayed() stays silent for the operator's
    // own choice; later redos and every undo send it.
    void redo() override { session_.apply_styles(after_, !take_first()); }
    void undo() override { session_.apply_styles(before_, true); }

private:
    Styles before_;
    Styles after_;
};

class DocumentCommand : public SessionCommand {
public:
    DocumentCommand(TuningSession& session, const QString& text, SessionData before,
                    std::optional<int> selected_before, SessionData after)
        : SessionCommand(session, text)
        , before_(std::move(before))
        , after_(std::move(after))
        , selected_before_(selected_before)
    {
    }

    void redo() override
    {
        apply(after_, after_.points.empty() ? std::nullopt : std::optional<int>(0), !take_first());
    }
    void undo() override { apply(before_, selected_before_, true); }

private:
    // The RF levels act on the synthesiser at once and stay as they are.
    void apply(SessionData data, std::optional<int> selected, bool replay)
    {
        // `data` is a copy, so the command's stored levels stay untouched. If a restore sets
        // dds_pct to 30 and the operator then moves it to 40, undo and redo both leave 40. This
        // must come before apply_document(), which overwrites the session's levels.
        if (replay)
            data.settings.rf = session_.data().settings.rf;
        session_.apply_document(data, selected);
    }

    SessionData before_;
    SessionData after_;
    std::optional<int> selected_before_;
};

std::optional<int> first_row_of(const LUTPoints& points)
{
    return points.empty() ? std::nullopt : std::optional<int>(0);
}

} // namespace

TuningSession::TuningSession(QObject* parent)
    : QObject(parent)
    , stack_(new QUndoStack(this))
{
}

// The stack clears itself as it is destroyed, after this object's own members are gone; its
// listeners must not hear that as an edit of a session being torn down.
TuningSession::~TuningSession()
{
    stack_->blockSignals(true);
}

// Picks the number that decides merging: commands merge only when their numbers match. Numbers
// come from a counter that only rises, so they start at 1 and -1 can mean "none".
int TuningSession::gesture_for(EditGesture gesture, int row, int column)
{
    switch (gesture) {
    case EditGesture::SliderDrag:
        // A drag edit that arrives without begin_drag(), or after undo or redo cleared the number,
        // opens a gesture itself.
        if (drag_gesture_ < 0)
            drag_gesture_ = ++gesture_counter_;
        return drag_gesture_;
    case EditGesture::SliderStep: {
        // The pause is measured from the last step, not from the start of the burst. Steps at 0,
        // 600 and 1200 ms share one gesture; the next at 1900 ms comes 700 ms later and starts
        // another.
        const bool in_burst = step_gesture_ >= 0 && row == step_row_ && column == step_column_
                              && step_clock_.isValid() && step_clock_.elapsed() < kStepBurstMs;
        if (!in_burst)
            step_gesture_ = ++gesture_counter_;
        step_row_ = row;
        step_column_ = column;
        step_clock_.start();
        return step_gesture_;
    }
    case EditGesture::Cell:
        break;
    }
    // A fresh number matches no earlier command, so typed values never merge.
    return ++gesture_counter_;
}

void TuningSession::begin_drag()
{
    drag_gesture_ = ++gesture_counter_;
}

double TuningSession::edit_point(int row, int column, double value, EditGesture gesture)
{
    // NaN tells the caller that there is no such cell. The sign is tested before the cast, which
    // would turn a negative row into a huge index.
    if (row < 0 || std::size_t(row) >= data_.points.size() || column < 0 || column >= tuning::kColumnCount)
        return std::nan("");
    // Works on a copy: the session's own point changes only when the command's redo() runs.
    LUTPoint point = data_.points[std::size_t(row)];
    const double before = tuning::column_field(point, column);
    // + 0.0 turns a negative zero into zero, which the session file keeps exactly.
    const double stored = tuning::store_in_column(point, column, value) + 0.0;
    // A refused or unchanged value returns the present one, which a view can show again.
    if (!std::isfinite(stored) || same(stored, before))
        return before;
    // push() applies the value and sends the signals before it returns. gesture_for() runs only
    // for a real change, so a slider step that changes nothing does not prolong a burst.
    stack_->push(new PointEditCommand(*this, row, column, before, stored, gesture_for(gesture, row, column)));
    return stored;
}

void TuningSession::replace_points(const LUTPoints& points, const QString& text)
{
    // There is no test for an equal list: even an identical one makes a step and selects row 0.
    stack_->push(new PointsCommand(*this, text, data_.points, selected_row_, points, first_row_of(points)));
}

void TuningSession::set_amplitudes(const std::vector<double>& amplitudes, const QString& text)
{
    // Computed before anything is pushed, so an exception leaves both the data and the history as
    // they were.
    const LUTPoints after = with_amplitudes(data_.points, amplitudes);
    if (same_points(after, data_.points))
        return;
    stack_->push(new PointsCommand(*this, text, data_.points, selected_row_, after, selected_row_));
}

void TuningSession::set_styles(const Styles& styles)
{
    if (styles.amplitude == data_.styles.amplitude && styles.phase == data_.styles.phase)
        return;
    stack_->push(new StylesCommand(*this, data_.styles, styles));
}

void TuningSession::restore(const SessionData& data, const QString& text)
{
    stack_->push(new DocumentCommand(*this, text, data_, selected_row_, data));
}

void TuningSession::undo()
{
    // A step taken back ends every gesture: the next change starts a step of its own.
    ++gesture_counter_;
    // Clearing both numbers matters even though the counter rises, because gesture_for() would
    // otherwise hand out the old ones again.
    drag_gesture_ = -1;
    step_gesture_ = -1;
    stack_->undo();
}

void TuningSession::redo()
{
    // After a redo the replayed command is on top of the stack again; with its gesture number
    // still in use, the next slider edit of that value would merge into it.
    ++gesture_counter_;
    drag_gesture_ = -1;
    step_gesture_ = -1;
    stack_->redo();
}

void TuningSession::set_starting(const StartingLut& s)
{
    StartingLut& mine = data_.settings.starting;
    // Settings make no undo step; has_unsaved_work() finds them by comparison. Staying silent on
    // equal values lets a view write back what it was just shown without setting off another
    // signal.
    if (same(s.f_min_mhz, mine.f_min_mhz) && same(s.f_max_mhz, mine.f_max_mhz) && s.points == mine.points
        && same(s.start_ampl_pct, mine.start_ampl_pct))
        return;
    mine = s;
    emit changed();
}

void TuningSession::set_ao(const AoSetup& ao)
{
    AoSetup& mine = data_.settings.ao;
    if (ao.model == mine.model && same(ao.wavelength_nm, mine.wavelength_nm))
        return;
    mine = ao;
    emit changed();
}

void TuningSession::set_rf(const RfDrive& rf)
{
    RfDrive& mine = data_.settings.rf;
    if (same(rf.dds_pct, mine.dds_pct) && same(rf.ch1_pct, mine.ch1_pct) && same(rf.ch2_pct, mine.ch2_pct)
        && rf.sync_wipers == mine.sync_wipers)
        return;
    mine = rf;
    emit changed();
}

void TuningSession::set_store_timeout(double seconds)
{
    if (same(seconds, data_.settings.store_timeout_s))
        return;
    data_.settings.store_timeout_s = seconds;
    emit changed();
}

void TuningSession::set_note(const QString& note)
{
    if (note == data_.settings.note)
        return;
    data_.settings.note = note;
    emit changed();
}

void TuningSession::load(const SessionData& data)
{
    // The old commands go first, since they refer to rows of the old list. Signals the stack sends
    // while clearing still find the old data in place.
    stack_->clear();
    data_ = data;
    saved_settings_ = data.settings;
    selected_row_ = first_row_of(data_.points);
    ++gesture_counter_;
    emit documentChanged();
    emit pointsChanged(-1, selected_row_.value_or(-1));
    emit changed();
}

void TuningSession::mark_saved()
{
    saved_settings_ = data_.settings;
    // QUndoStack does not merge into the command at the clean mark, so an edit after saving
    // becomes a step of its own, even within the same drag.
    stack_->setClean();
}

bool TuningSession::has_unsaved_work() const
{
    // Undoing back to the saved step makes the stack clean again, so only the settings can then
    // still count as unsaved.
    return !stack_->isClean() || !same_settings(data_.settings, saved_settings_);
}

void TuningSession::apply_point_value(int row, int column, double value)
{
    // The row is not checked: undo and redo run in order, so the list has the length it had when
    // the edit was made. Resizing it outside the history would break that.
    tuning::column_field(data_.points[std::size_t(row)], column) = value;
    emit pointsChanged(row, selected_row_.value_or(-1));
    emit changed();
}

void TuningSession::apply_points(const LUTPoints& points, std::optional<int> selected_row)
{
    data_.points = points;
    selected_row_ = selected_row;
    emit pointsChanged(-1, selected_row.value_or(-1));
    emit changed();
}

void TuningSession::apply_styles(const Styles& styles, bool replay)
{
    data_.styles = styles;
    if (replay)
        emit stylesReplayed();
    emit changed();
}

void TuningSession::apply_document(const SessionData& data, std::optional<int> selected_row)
{
    // Data and selection are both in place before the first signal, so a listener that reads the
    // session back sees the new state.
    data_ = data;
    selected_row_ = selected_row;
    emit documentChanged();
    emit pointsChanged(-1, selected_row.value_or(-1));
    emit changed();
}

} // namespace session
