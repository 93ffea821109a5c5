// Mouse-wheel steps of the point sliders: one step per notch, finer with
// Control, coarser with Shift.
#pragma once

#include <QObject>

namespace tuning {

// The change of a slider's value for one wheel event with vertical delta `delta_y`: 0 for a delta
// of 0; otherwise, in the delta's direction whatever its size, 1 with Control held (Control wins
// over Shift), 5 page steps with Shift held, else one single step.
int wheel_step(int delta_y, Qt::KeyboardModifiers modifiers, int single_step, int page_step);

} // namespace tuning

// Installed on the point sliders: every wheel event moves the slider by one step of
// tuning::wheel_step and is consumed, so the slider's own wheel handling never runs.
class WheelFineAdjust : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
