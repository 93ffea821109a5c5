// The "Measure && flatten…" button of the Tuning tab. Its panel is made on first use, as a child
// of the window named "_cal_panel", and reaches the window only through its host.
#pragma once

class CompensationTool;
class QPushButton;
class QWidget;

QPushButton* make_measure_flatten_button(CompensationTool& tool, QWidget* parent);

// Ends the panel, if there is one: a run still going is cancelled and waited for. The window's
// teardown does this first, while everything the panel reaches of the window is whole.
void tear_down_measure_flatten(CompensationTool& tool);
