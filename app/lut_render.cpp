// Interpolation styles and table rendering. (placeholder until built)
#include "app/compensation_tool.h"
void CompensationTool::_build_interp_group(QVBoxLayout*) {}
void CompensationTool::_connect_interp_signals() {}
