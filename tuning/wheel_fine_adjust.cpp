// Mouse-wheel filter of the point sliders. (placeholder until built)
#include "tuning/wheel_fine_adjust.h"
bool WheelFineAdjust::eventFilter(QObject* w, QEvent* e) { return QObject::eventFilter(w, e); }
