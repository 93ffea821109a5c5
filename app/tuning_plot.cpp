// Response plot: the rendered table, the control points and the arrow under the selected point.
#include "app/compensation_tool.h"

#include "common/error_text.h"
#include "lut/sorted_points.h"
#include "tuning/plot_series.h"
#include "tuning/response_plot.h"

namespace {
constexpr int kCanvasMinimumHeight = 260;
}

QWidget* CompensationTool::_build_plot_canvas()
{
    canvas = new tuning::PlotCanvas();
    canvas->setObjectName(QStringLiteral("canvas"));
    canvas->setMinimumHeight(kCanvasMinimumHeight);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ax_amp = canvas->yAxis;
    ax_phase = canvas->yAxis2;
    tuning::reset_plot(canvas);
    return canvas;
}

void CompensationTool::_update_plot()
{
    const LUTPoints& points = _active_points();
    // Clearing deletes the previous arrow along with every other item.
    tuning::reset_plot(canvas);
    _cursor_anno = nullptr;
    if (points.empty()) {
        canvas->replot(QCustomPlot::rpQueuedReplot);
        return;
    }

    const LUTPoints sorted = lut::sorted_by_frequency(points);
    const tuning::PlotSeries control = tuning::control_series(sorted);
    tuning::PlotSeries rendered = control;
    try {
        const vexa::CompensationTable table = _points_to_table_applyfunction(sorted);
        if (table.Size() > 0)
            rendered = tuning::sample_table(table);
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[Plot] Render-table failed (using control points): %1").arg(error_text(e)));
    }
    tuning::draw_response(canvas, rendered, control);
    tuning::label_axes(canvas);

    if (const std::optional<int> row = _selected_index()) {
        const double x = tuning::arrow_frequency(points, *row, control.freq.front());
        const QCPRange limits = ax_amp->range();
        _cursor_anno = tuning::add_arrow(canvas, tuning::arrow_geometry(x, limits.lower, limits.upper));
    }
    // Queued: a burst of redraws (a slider drag redraws twice per step) paints once.
    canvas->replot(QCustomPlot::rpQueuedReplot);
}
