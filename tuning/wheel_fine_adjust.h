// Mouse-wheel steps of the point sliders: one step per notch, finer with
// Control, coarser with Shift.
#pragma once

#include <QObject>

class WheelFineAdjust : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
