// Drawing the response plot on a QCustomPlot: amplitude on the left y axis, phase on the right
// (yAxis2), one frequency axis.
#pragma once

#include "tuning/plot_series.h"

#include <qcustomplot.h>

namespace tuning {

// The tuning tab's plot: five by three inches unless its layout gives it more or less. A replot
// asks for an ordinary paint, which the event loop merges with the window's other updates.
class PlotCanvas : public QCustomPlot {
    Q_OBJECT
public:
    explicit PlotCanvas(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

// Every series, item and label gone; both y axes visible, in default colours and ranges, as on a
// fresh pair of axes.
void reset_plot(QCustomPlot* plot);

// The rendered lines, named "Amplitude (rendered)" and "Phase (rendered)", then the control-point
// markers over them (amplitude #1f77b4 on the left y axis, phase #ff7f0e on the right), every axis
// scaled to its data.
void draw_response(QCustomPlot* plot, const PlotSeries& rendered, const PlotSeries& control);

// Axis titles; the y axes' titles, ticks and tick labels in their series' colour.
void label_axes(QCustomPlot* plot);

// A line-width-1 arrow with a filled triangular head at the base, drawn also outside the axis rect.
QCPItemLine* add_arrow(QCustomPlot* plot, const ArrowGeometry& arrow);

} // namespace tuning
