// The response plot: rendered series and markers, axes, the arrow under the selected row, the
// fallback to the control points, and the queued repaint.
#include "app/compensation_tool.h"
#include "lut/sorted_points.h"
#include "lut/starting_lut.h"
#include "support/test_support.h"
#include "tuning/plot_series.h"

#include <qcustomplot.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <limits>

namespace {

// The colours the tests expect throughout: blue for amplitude and orange for phase, on the
// rendered lines, the marker discs and the text and ticks of the matching axis.
const QColor kBlue(QStringLiteral("#1f77b4"));
const QColor kOrange(QStringLiteral("#ff7f0e"));

// QCustomPlot keeps a graph's data sorted by key, so the result comes in frequency order whatever
// order the points were added in.
QVector<double> keys(const QCPGraph* g)
{
    QVector<double> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out << it->key;
    return out;
}

// Walks the same sorted container as keys(), so index i in both results belongs to the same
// plotted point.
QVector<double> values(const QCPGraph* g)
{
    QVector<double> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out << it->value;
    return out;
}

// Gives null both when the canvas holds no item or several and when its single item is not a line,
// so one non-null check covers the count and the type.
QCPItemLine* only_arrow(QCustomPlot* plot)
{
    if (plot->itemCount() != 1)
        return nullptr;
    return qobject_cast<QCPItemLine*>(plot->item(0));
}

// The redraw at the end makes the canvas reflect both the list and the selection, whatever redraws
// the earlier steps caused. An empty optional clears the selection instead of leaving the one that
// filling the table may have made.
std::unique_ptr<CompensationTool> tool_with_points(const LUTPoints& points, std::optional<int> selected)
{
    auto tool = make_tool(connect_sim_system());
    put_points(*tool, points);
    if (selected)
        tool->tbl->selectRow(*selected);
    else
        tool->tbl->clearSelection();
    tool->_update_plot();
    return tool;
}

// Spreads n points evenly from 100 to 140 MHz. With 16 points the spacing is 40/15 MHz, so point 2
// lies at 105.33 MHz and point 13 at 134.67 MHz; other tests rely on these positions. The
// amplitudes start at 0 and peak at 60 %.
LUTPoints starting_points(int n)
{
    return lut::make_starting_points(lut::starting_frequencies(100.0, 140.0, n), 60.0, {});
}

} // namespace

class TestPlot : public QObject {
    Q_OBJECT

private slots:
    void series_follow_the_rendered_table_data();
    void series_follow_the_rendered_table();
    void axes_labels_and_colours();
    void arrow_at_the_selected_row_when_out_of_order();
    void no_arrow_without_a_selection();
    void arrow_geometry_data();
    void arrow_geometry();
    void arrow_frequency();
    void render_failure_falls_back_to_the_control_points();
    void empty_list_gives_bare_axes();
    void sampling_keeps_series_short_data();
    void sampling_keeps_series_short();
    void burst_of_redraws_paints_once();
    void canvas_size();
};

void TestPlot::series_follow_the_rendered_table_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("16 points") << 16;
    QTest::newRow("4096 points") << 4096;
}

void TestPlot::series_follow_the_rendered_table()
{
    QFETCH(int, points);
    LUTPoints list = starting_points(points);
    // A phase ramp unlike the amplitudes, so swapped series would show. With 16 points it climbs
    // in steps of 18.75 degrees from -150 to 131.25.
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].phase_deg = -150.0 + 300.0 * double(i) / double(points);
    auto tool = tool_with_points(list, 0);
    QCustomPlot* plot = tool->canvas;
    // The graph order is fixed: 0 and 1 are the rendered amplitude and phase, 2 and 3 the control
    // point markers for the same two quantities.
    QCOMPARE(plot->graphCount(), 4);

    // Rendering the same list again gives the expected lines. Comparing with the whole table also
    // shows that the plot left out none of its entries, even with 4096 control points.
    const vexa::CompensationTable table = tool->_points_to_table_applyfunction(list);
    QVector<double> table_f, table_a, table_p;
    for (std::size_t i = 0; i < table.Size(); ++i) {
        table_f << table.FrequencyAt(i).value;
        table_a << table[i].Amplitude().value;
        table_p << table[i].Phase().value;
    }
    QCOMPARE(keys(plot->graph(0)), table_f);
    QCOMPARE(values(plot->graph(0)), table_a);
    QCOMPARE(keys(plot->graph(1)), table_f);
    QCOMPARE(values(plot->graph(1)), table_p);
    QCOMPARE(plot->graph(2)->data()->size(), points);
    QCOMPARE(plot->graph(3)->data()->size(), points);
    QCOMPARE(values(plot->graph(2)).front(), 0.0);
    QCOMPARE(values(plot->graph(3)).back(), list.back().phase_deg);

    for (int g : {0, 2})
        QCOMPARE(plot->graph(g)->valueAxis(), tool->ax_amp);
    for (int g : {1, 3})
        QCOMPARE(plot->graph(g)->valueAxis(), tool->ax_phase);
    QCOMPARE(plot->graph(0)->pen().color(), kBlue);
    QCOMPARE(plot->graph(1)->pen().color(), kOrange);
    // The rendered lines carry names (no legend shows them); the markers repeat the points.
    QCOMPARE(plot->graph(0)->name(), QStringLiteral("Amplitude (rendered)"));
    QCOMPARE(plot->graph(1)->name(), QStringLiteral("Phase (rendered)"));
    // Markers: unconnected discs of 4 points in the series' colour at 0.6 opacity.
    const double diameter_px = 4.0 * plot->logicalDpiX() / 72.0;
    for (int g : {2, 3}) {
        const QCPGraph* markers = plot->graph(g);
        QCOMPARE(markers->lineStyle(), QCPGraph::lsNone);
        QCOMPARE(markers->scatterStyle().shape(), QCPScatterStyle::ssPixmap);
        const QImage disc = markers->scatterStyle().pixmap().toImage();
        QVERIFY(disc.width() >= diameter_px && disc.width() <= diameter_px + 3);
        const QColor centre = disc.pixelColor(disc.width() / 2, disc.height() / 2);
        const QColor corner = disc.pixelColor(0, 0);
        const QColor expected = g == 2 ? kBlue : kOrange;
        // An alpha of 153 is 0.6 * 255. The tolerance of 2 allows for rounding when a translucent
        // colour is stored in the pixmap.
        for (auto [got, want] :
             {std::pair{centre.red(), expected.red()}, std::pair{centre.green(), expected.green()},
              std::pair{centre.blue(), expected.blue()}, std::pair{centre.alpha(), 153}})
            QVERIFY2(std::abs(got - want) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(got).arg(want)));
        // A transparent corner tells a disc from a filled square, which would pass the check at
        // the centre.
        QCOMPARE(corner.alpha(), 0);
    }
}

void TestPlot::axes_labels_and_colours()
{
    auto tool = tool_with_points(starting_points(16), 0);
    QCustomPlot* plot = tool->canvas;
    QCOMPARE(tool->ax_amp, plot->yAxis);
    QCOMPARE(tool->ax_phase, plot->yAxis2);
    QVERIFY(tool->ax_phase->visible());
    QCOMPARE(plot->xAxis->label(), QStringLiteral("Frequency (MHz)"));
    QCOMPARE(tool->ax_amp->label(), QStringLiteral("Amplitude (%)"));
    QCOMPARE(tool->ax_phase->label(), QStringLiteral("Phase (deg)"));
    QCOMPARE(tool->ax_amp->labelColor(), kBlue);
    QCOMPARE(tool->ax_amp->tickLabelColor(), kBlue);
    QCOMPARE(tool->ax_amp->tickPen().color(), kBlue);
    QCOMPARE(tool->ax_phase->labelColor(), kOrange);
    QCOMPARE(tool->ax_phase->tickLabelColor(), kOrange);
    QCOMPARE(tool->ax_phase->tickPen().color(), kOrange);
    // The frequency axis serves both series, so it takes the colour of neither.
    QCOMPARE(plot->xAxis->tickLabelColor(), QColor(Qt::black));
    // Every axis spans its data.
    QCOMPARE(plot->xAxis->range().lower, 100.0);
    QCOMPARE(plot->xAxis->range().upper, 140.0);
    QCOMPARE(tool->ax_amp->range().lower, 0.0);
    QCOMPARE(tool->ax_amp->range().upper, 60.0);
}

void TestPlot::arrow_at_the_selected_row_when_out_of_order()
{
    auto tool = tool_with_points(starting_points(16), 2);
    // List point 2 moves to 135 MHz, between points 13 and 14 in frequency order.
    tool->tbl->item(2, 0)->setText(QStringLiteral("135"));
    // The cell edit alone must reach the list and redraw the canvas: this test makes no call to
    // _update_plot() after it.
    QCOMPARE(tool->lut_points_global[2].f_mhz, 135.0);

    QCPItemLine* arrow = only_arrow(tool->canvas);
    QVERIFY(arrow);
    // The item on the canvas and the one the tool remembers must be the same object, or a later
    // redraw would handle the wrong arrow.
    QCOMPARE(tool->_cursor_anno, arrow);
    QCOMPARE(arrow->start->coords().x(), 135.0);
    QCOMPARE(arrow->end->coords().x(), 135.0);
    // The arrow's heights are fractions of the amplitude range: on an axis from 0 to 60 it runs
    // from 7.2 down to 1.2. The head is at the end point, so it points at the frequency axis.
    const QCPRange y = tool->ax_amp->range();
    QCOMPARE(arrow->start->coords().y(), y.lower + 0.12 * y.size());
    QCOMPARE(arrow->end->coords().y(), y.lower + 0.02 * y.size());
    QCOMPARE(arrow->head().style(), QCPLineEnding::esFlatArrow);
    QCOMPARE(arrow->tail().style(), QCPLineEnding::esNone);
    // The first and last frequencies lie on the very edge of the plot area, where clipping would
    // cut off half of the arrow head.
    QVERIFY(!arrow->clipToAxisRect());
    QCOMPARE(arrow->pen().widthF(), 1.0);
    // Markers are drawn in frequency order, the moved point among them.
    const QVector<double> marker_keys = keys(tool->canvas->graph(2));
    QVERIFY(std::is_sorted(marker_keys.begin(), marker_keys.end()));
    // Points 0 to 13 lie below 135 MHz except the moved point 2, which leaves 13 markers ahead of
    // it and so index 13.
    QCOMPARE(marker_keys.indexOf(135.0), 13);
    // The list itself keeps its order.
    QCOMPARE(tool->lut_points_global[3].f_mhz, 100.0 + 40.0 * 3.0 / 15.0);
}

void TestPlot::no_arrow_without_a_selection()
{
    auto tool = tool_with_points(starting_points(16), 4);
    // Shows that an arrow was there first, so its absence below comes from the cleared selection.
    QVERIFY(only_arrow(tool->canvas));
    tool->tbl->clearSelection();
    tool->_update_plot();
    QCOMPARE(tool->canvas->itemCount(), 0);
    // QCustomPlot deletes an item it removes, so the remembered pointer must be reset along with
    // it or it would dangle.
    QCOMPARE(tool->_cursor_anno, nullptr);
    QCOMPARE(tool->canvas->graphCount(), 4);
}

void TestPlot::arrow_geometry_data()
{
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");
    QTest::addColumn<double>("tail");
    QTest::addColumn<double>("base");
    QTest::newRow("0 to 100") << 0.0 << 100.0 << 12.0 << 2.0;
    // The span is 50, so the tail is at -10 + 0.12 * 50 = -4 and the base at -10 + 0.02 * 50 = -9.
    QTest::newRow("-10 to 40") << -10.0 << 40.0 << -4.0 << -9.0;
    // A span of zero counts as 1, which keeps the arrow from shrinking to a point: 60 + 0.12 and
    // 60 + 0.02.
    QTest::newRow("equal limits") << 60.0 << 60.0 << 60.12 << 60.02;
}

void TestPlot::arrow_geometry()
{
    QFETCH(double, lowest);
    QFETCH(double, highest);
    QFETCH(double, tail);
    QFETCH(double, base);
    const tuning::ArrowGeometry a = tuning::arrow_geometry(123.0, lowest, highest);
    QCOMPARE(a.x, 123.0);
    QCOMPARE(a.tail, tail);
    QCOMPARE(a.base, base);
}

void TestPlot::arrow_frequency()
{
    // The list is out of frequency order on purpose: the row picks by list position, not by rank.
    // Row 0 is the telling case, because row 1 happens to equal the fallback of 105.
    const LUTPoints points{{110.0, 0.0, 0.0}, {105.0, 0.0, 0.0}};
    QCOMPARE(tuning::arrow_frequency(points, 1, 105.0), 105.0);
    QCOMPARE(tuning::arrow_frequency(points, 0, 105.0), 110.0);
    // A selected row beyond the list falls back to the lowest frequency.
    QCOMPARE(tuning::arrow_frequency(points, 2, 105.0), 105.0);
}

void TestPlot::render_failure_falls_back_to_the_control_points()
{
    // The library refuses a table that does not span a finite range.
    LUTPoints points = starting_points(16);
    // One infinite frequency at the end makes the whole span infinite, while the other 15 points
    // can still be drawn.
    points.back().f_mhz = std::numeric_limits<double>::infinity();
    auto tool = make_tool(connect_sim_system());
    put_points(*tool, points);
    // Remembers how many messages there were, so that only those of the next redraw are compared.
    // The exact match below also requires the failure to be reported once.
    const qsizetype mark = console_messages(tool->console).size();
    tool->_update_plot();

    const QStringList lines = console_messages(tool->console).mid(mark);
    QCOMPARE(lines, QStringList{QStringLiteral("[Plot] Render-table failed (using control points): "
                                               "CompensationTable: the frequency span must be finite")});
    QCustomPlot* plot = tool->canvas;
    QCOMPARE(plot->graphCount(), 4);
    QCOMPARE(plot->graph(0)->data()->size(), 16);
    // In the fallback the lines take the control points' own values, so lines and markers
    // coincide.
    QCOMPARE(values(plot->graph(0)), values(plot->graph(2)));
    QCOMPARE(values(plot->graph(1)), values(plot->graph(3)));
    QVERIFY(only_arrow(plot));
    // The test selects no row itself; the arrow stands at the first point, 100 MHz.
    QCOMPARE(only_arrow(plot)->start->coords().x(), 100.0);
}

void TestPlot::empty_list_gives_bare_axes()
{
    auto tool = tool_with_points(starting_points(16), 0);
    // Empties the list directly while row 0 was selected in the table, so the redraw meets a
    // selection with no point behind it.
    tool->lut_points_global.clear();
    const qsizetype mark = console_messages(tool->console).size();
    tool->_update_plot();
    QCustomPlot* plot = tool->canvas;
    QCOMPARE(plot->graphCount(), 0);
    QCOMPARE(plot->itemCount(), 0);
    QVERIFY(plot->xAxis->label().isEmpty());
    QVERIFY(tool->ax_amp->label().isEmpty());
    QVERIFY(tool->ax_phase->label().isEmpty());
    // The axis was blue while it had data, so black shows that the styling was reset along with
    // the labels.
    QCOMPARE(tool->ax_amp->tickLabelColor(), QColor(Qt::black));
    QVERIFY(tool->ax_phase->visible());
    // An empty list is a normal state and not a rendering failure, so nothing is written to the
    // console.
    QCOMPARE(console_messages(tool->console).size(), mark);
}

// The rows fit a step of size / 1024 in whole numbers, but at least 1: 2047 gives 1, 3000 gives 2
// and 4096 gives 4. A series can therefore hold up to 2047 samples, not 1024.
void TestPlot::sampling_keeps_series_short_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("step");
    QTest::newRow("1024 whole") << 1024 << 1024 << 1;
    QTest::newRow("2047 whole") << 2047 << 2047 << 1;
    QTest::newRow("4096 every fourth") << 4096 << 1024 << 4;
    QTest::newRow("3000 every second") << 3000 << 1500 << 2;
    QTest::newRow("one entry") << 1 << 1 << 1;
}

void TestPlot::sampling_keeps_series_short()
{
    QFETCH(int, size);
    QFETCH(int, samples);
    QFETCH(int, step);
    vexa::CompensationTable table(std::size_t(size), vexa::MHz(10.0), vexa::MHz(20.0), {});
    // Amplitude and phase both grow with the index, so a sample's values tell which entry it came
    // from.
    for (int i = 0; i < size; ++i)
        table.SetEntry(std::size_t(i),
                       vexa::CompensationPoint(vexa::Percent(i * 0.01), vexa::Degrees(-i * 0.02)));
    const tuning::PlotSeries s = tuning::sample_table(table);
    QCOMPARE(s.freq.size(), samples);
    QCOMPARE(s.ampl.size(), samples);
    QCOMPARE(s.phase.size(), samples);
    for (int k = 0; k < samples; ++k) {
        QCOMPARE(s.freq[k], table.FrequencyAt(std::size_t(k * step)).value);
        // QCOMPARE judges doubles by relative difference, which is useless near zero, and the
        // first sample is zero. Shifting both sides by 1 avoids that; the phases are negative, so
        // they shift by -1.
        QCOMPARE(s.ampl[k] + 1.0, k * step * 0.01 + 1.0);
        QCOMPARE(s.phase[k] - 1.0, -k * step * 0.02 - 1.0);
    }
}

void TestPlot::burst_of_redraws_paints_once()
{
    auto tool = tool_with_points(starting_points(16), 0);
    tool->show();
    QVERIFY(QTest::qWaitForWindowExposed(tool.get()));
    QSignalSpy replots(tool->canvas, &QCustomPlot::afterReplot);
    // wait() gives true when a replot arrives within 200 ms, so the loop ends after the first
    // quiet 200 ms.
    while (replots.wait(200)) // until showing the window has settled
        ;
    replots.clear();
    for (int i = 0; i < 5; ++i)
        tool->_update_plot();
    tool->sld_ampl->setValue(3000); // two more redraws
    // The redraws only queue a paint, which cannot run until the event loop does, and nothing has
    // run it since the burst began.
    QCOMPARE(replots.size(), 0);    // nothing drawn yet
    QVERIFY(replots.wait(1000));
    // Gives a second paint time to arrive; without this pause the count could be read too early to
    // notice one.
    QTest::qWait(50);
    QCOMPARE(replots.size(), 1);
}

void TestPlot::canvas_size()
{
    auto tool = make_tool(vexa::VexaSystem::NoDevice());
    QCustomPlot* plot = tool->canvas;
    // QCustomPlot declares its sizeHint() override protected, so the call goes through the public
    // one of QWidget.
    const QWidget* widget = plot;
    // The hint is 5 by 3 inches at the screen's resolution, for example 480 by 288 pixels at 96
    // dpi.
    QCOMPARE(widget->sizeHint(), QSize(qRound(5.0 * plot->logicalDpiX()), qRound(3.0 * plot->logicalDpiY())));
    QCOMPARE(plot->minimumHeight(), 260);
    QCOMPARE(plot->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(plot->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(plot->graphCount(), 0);
    QVERIFY(tool->ax_phase->visible());
}

// The tool is a widget, so this main creates a full QApplication.
QTEST_MAIN(TestPlot)
#include "test_plot.moc"
