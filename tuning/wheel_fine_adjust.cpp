// Mouse-wheel steps of the point sliders.
#include "tuning/wheel_fine_adjust.h"

#include <QSlider>
#include <QWheelEvent>

#include <algorithm>

namespace tuning {

namespace {
// Turns a wheel event on a slider into one signed step, whose size wheel_step picks from the
// modifiers, and applies it within the slider's range.
constexpr int kShiftPageSteps = 5;
}

int wheel_step(int delta_y, Qt::KeyboardModifiers modifiers, int single_step, int page_step)
{
    if (delta_y == 0)
        return 0;
    // Only the sign counts, so deltas of 15 and 120 move the slider equally far.
    const int direction = delta_y > 0 ? 1 : -1;
    int step = single_step;
    if (modifiers & Qt::ControlModifier)
        step = 1;
    else if (modifiers & Qt::ShiftModifier)
        step = kShiftPageSteps * page_step;
    return direction * step;
}

} // namespace tuning

bool WheelFineAdjust::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto* slider = qobject_cast<QSlider*>(watched);
    if (!slider)
        return false;
    const auto* wheel = static_cast<const QWheelEvent*>(event);
    const int change = tuning::wheel_step(wheel->angleDelta().y(), wheel->modifiers(), slider->singleStep(),
                                          slider->pageStep());
    if (change != 0) {
        // In 64 bits: a step past either end of int stops at the slider's end instead of wrapping.
        const long long target = std::clamp<long long>(static_cast<long long>(slider->value()) + change,
                                                       slider->minimum(), slider->maximum());
        slider->setValue(static_cast<int>(target));
    }
    // Consumed even when nothing moved, as with a purely horizontal scroll, so the event goes no
    // further than this filter.
    return true;
}
