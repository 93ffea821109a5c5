// What the benchmarks share: main windows on the simulated synthesiser, offscreen, and a way to
// run the event loop until the paint that a queued replot asks for has happened.
#pragma once

#include "support/test_support.h"

#include <vexalib/vexalib.h>

#include <QObject>

#include <memory>

class CompensationTool;
class QWidget;

namespace bench {

// Answers every operator prompt at once (no box, no dialog) for the life of the process.
void silence_prompts();

// A shown main window on the simulated synthesiser, on the Tuning tab, over n generated starting
// points with row 0 selected, everything drawn.
std::unique_ptr<CompensationTool> tuning_window(int n);

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget);
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int count_ = 0;
};

// Runs the event loop until the counter has seen a paint after `before` (a queued replot takes
// one turn to draw and asks for the paint it then needs); false when no paint came.
bool run_until_painted(const PaintCounter& paints, int before);

// Moves the selected point's amplitude slider one step back and forth, as a held arrow key does.
class AmplitudeStepper {
public:
    explicit AmplitudeStepper(CompensationTool& tool);
    // One step, the event loop run until it is painted; false unless it was redrawn exactly once.
    bool step();
    // The slider's value after the last step.
    int value() const { return value_; }

private:
    CompensationTool& tool_;
    PaintCounter paints_;
    int replots_ = 0;
    int value_ = 3000;
};

// Resident set size of this process, in kB (0 when unknown).
long resident_kb();

} // namespace bench
