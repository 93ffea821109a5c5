// Calibration tone, control row and RF drive controls. (placeholder until built)
#include "app/compensation_tool.h"
const int CompensationTool::kToneDebounceMs = 120;
void CompensationTool::apply_startup_settings() {}
void CompensationTool::_apply_selected_point_to_tone() {}
void CompensationTool::_build_control_row(QVBoxLayout*) {}
void CompensationTool::_build_rf_drive_group(QVBoxLayout*) {}
void CompensationTool::_connect_rf_signals() {}
