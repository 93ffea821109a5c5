// Response plot. (placeholder until built)
#include "app/compensation_tool.h"
void CompensationTool::_update_plot() {}
QWidget* CompensationTool::_build_plot_canvas() { return new QWidget(); }
