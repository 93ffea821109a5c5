// Drawing the response plot.
#include "tuning/response_plot.h"

#include <cmath>

namespace tuning {

namespace {

const QColor kAmplitudeColour(QStringLiteral("#1f77b4"));
const QColor kPhaseColour(QStringLiteral("#ff7f0e"));
constexpr double kMarkerOpacity = 0.6;
constexpr double kMarkerPoints = 4.0; // 1/72 inch each
constexpr double kFigureWidthInches = 5.0;
constexpr double kFigureHeightInches = 3.0;
constexpr double kPointsPerInch = 72.0;
const QCPRange kFreshRange(0.0, 5.0);

void style_axis(QCPAxis* axis, const QString& label, const QColor& colour)
{
    axis->setLabel(label);
    axis->setLabelColor(colour);
    axis->setTickLabelColor(colour);
    axis->setTickPen(QPen(colour, 0));
    axis->setSubTickPen(QPen(colour, 0));
}

void add_line(QCustomPlot* plot, QCPAxis* value_axis, const QString& name, const QVector<double>& keys,
              const QVector<double>& values, const QColor& colour)
{
    QCPGraph* graph = plot->addGraph(plot->xAxis, value_axis);
    // No legend is drawn; the name is for assistive technology and exports.
    graph->setName(name);
    graph->setPen(QPen(colour));
    // Frequencies come sorted (a sorted point list, a table from its lower to its upper end).
    graph->setData(keys, values, true);
}

// One antialiased disc, drawn once and then blitted at every marker: painting thousands of discs
// as paths would take most of a redraw's time.
QPixmap marker_disc(const QColor& colour, double diameter_px)
{
    const int side = static_cast<int>(std::ceil(diameter_px)) + 2;
    QPixmap disc(side, side);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double inset = (side - diameter_px) / 2.0;
    painter.drawEllipse(QRectF(inset, inset, diameter_px, diameter_px));
    return disc;
}

void add_markers(QCustomPlot* plot, QCPAxis* value_axis, const QVector<double>& keys,
                 const QVector<double>& values, QColor colour)
{
    colour.setAlphaF(kMarkerOpacity);
    QCPGraph* graph = plot->addGraph(plot->xAxis, value_axis);
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setPen(QPen(colour));
    const double diameter_px = kMarkerPoints * plot->logicalDpiX() / kPointsPerInch;
    graph->setScatterStyle(QCPScatterStyle(marker_disc(colour, diameter_px)));
    graph->setData(keys, values, true);
}

} // namespace

PlotCanvas::PlotCanvas(QWidget* parent)
    : QCustomPlot(parent)
{
    // An immediate repaint (the library's default) repaints the whole tab around the plot, every
    // slider, label and table under it, on each replot; a plain update paints the plot alone.
    setPlottingHint(QCP::phImmediateRefresh, false);
}

QSize PlotCanvas::sizeHint() const
{
    return QSize(qRound(kFigureWidthInches * logicalDpiX()), qRound(kFigureHeightInches * logicalDpiY()));
}

void reset_plot(QCustomPlot* plot)
{
    plot->clearGraphs();
    plot->clearItems();
    const QColor plain(Qt::black);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis, plot->yAxis2}) {
        style_axis(axis, QString(), plain);
        axis->setRange(kFreshRange);
    }
    plot->yAxis2->setVisible(true);
}

void draw_response(QCustomPlot* plot, const PlotSeries& rendered, const PlotSeries& control)
{
    add_line(plot, plot->yAxis, QStringLiteral("Amplitude (rendered)"), rendered.freq, rendered.ampl,
             kAmplitudeColour);
    add_line(plot, plot->yAxis2, QStringLiteral("Phase (rendered)"), rendered.freq, rendered.phase,
             kPhaseColour);
    add_markers(plot, plot->yAxis, control.freq, control.ampl, kAmplitudeColour);
    add_markers(plot, plot->yAxis2, control.freq, control.phase, kPhaseColour);
    plot->rescaleAxes();
}

void label_axes(QCustomPlot* plot)
{
    plot->xAxis->setLabel(QStringLiteral("Frequency (MHz)"));
    style_axis(plot->yAxis, QStringLiteral("Amplitude (%)"), kAmplitudeColour);
    style_axis(plot->yAxis2, QStringLiteral("Phase (deg)"), kPhaseColour);
}

QCPItemLine* add_arrow(QCustomPlot* plot, const ArrowGeometry& arrow)
{
    auto* line = new QCPItemLine(plot);
    line->setClipToAxisRect(false);
    line->setPen(QPen(Qt::black, 1));
    line->setHead(QCPLineEnding::esFlatArrow);
    line->start->setAxes(plot->xAxis, plot->yAxis);
    line->end->setAxes(plot->xAxis, plot->yAxis);
    line->start->setCoords(arrow.x, arrow.tail);
    line->end->setCoords(arrow.x, arrow.base);
    return line;
}

} // namespace tuning
