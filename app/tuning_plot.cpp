// Response plot. (placeholder until built)
#include "app/compensation_tool.h"
void CompensationTool::_update_plot() {}
