// What the benchmarks share.
#include "bench/bench_support.h"

#include "app/compensation_tool.h"
#include "common/prompts.h"
#include "support/test_support.h"

#include <vexalib/sim.h>

#include <qcustomplot.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QWidget>

namespace bench {

namespace {
// A few turns are enough: the replot's own turn, then the paint it posts.
constexpr int kMaxTurnsToPaint = 8;
} // namespace

// Replaces the handlers in the prompts object that prompts() hands out by reference, so later
// prompts get these answers too. A question gets false, so a step that asks first takes its "no"
// branch.
void silence_prompts()
{
    Prompts& p = prompts();
    p.information = [](QWidget*, const QString&, const QString&) {};
    p.critical = [](QWidget*, const QString&, const QString&) {};
    p.save_file_name = [](QWidget*, const QString&, const QString&, const QString&) { return QString(); };
    p.question = [](QWidget*, const QString&, const QString&) { return false; };
    p.open_url = [](const QUrl&) {};
}

std::unique_ptr<CompensationTool> tuning_window(int n)
{
    // Must come before the window is built and filled, because on_generate_LUT ends in an
    // information box that would otherwise wait for an operator.
    silence_prompts();
    auto tool = ::make_tool(::connect_sim_system());
    tool->tabs->setCurrentIndex(1);
    tool->show();
    tool->spin_points->setValue(n);
    tool->on_generate_LUT();
    // The counter starts at 0 here, so waiting for more than 0 paints waits for the first paint
    // after the points were generated.
    PaintCounter paints(tool->canvas);
    run_until_painted(paints, 0);
    return tool;
}

PaintCounter::PaintCounter(QWidget* widget)
{
    widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint)
        ++count_;
    // The base class returns false, so the paint still reaches the widget.
    return QObject::eventFilter(watched, event);
}

bool run_until_painted(const PaintCounter& paints, int before)
{
    for (int turn = 0; turn < kMaxTurnsToPaint && paints.count() <= before; ++turn)
        QApplication::processEvents();
    return paints.count() > before;
}

AmplitudeStepper::AmplitudeStepper(CompensationTool& tool)
    : tool_(tool)
    , paints_(tool.canvas)
{
    // paints_ is the context object, so the connection ends with this stepper and the lambda
    // cannot use a dead this.
    QObject::connect(tool.canvas, &QCustomPlot::afterReplot, &paints_, [this] { ++replots_; });
}

bool AmplitudeStepper::step()
{
    const int painted = paints_.count();
    const int replotted = replots_;
    // The value must differ at every step, since QSlider signals only a change. The steps go 3001,
    // 3000, 3001, in hundredths of a percent.
    value_ = value_ == 3000 ? 3001 : 3000;
    tool_.sld_ampl->setValue(value_);
    return run_until_painted(paints_, painted) && replots_ == replotted + 1;
}

long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:   51200 kB" loses its six-character label and its padding, and the
    // first word gives 51200.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

} // namespace bench
