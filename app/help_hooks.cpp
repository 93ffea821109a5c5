// Help overlay wiring. (placeholder until built)
#include "app/compensation_tool.h"
QPair<QString, QString> CompensationTool::_help_file_for_tab(int) const { return {}; }
void CompensationTool::_on_help_toggled(bool) {}
void CompensationTool::_on_help_closed() {}
void CompensationTool::_on_tab_changed_for_help(int) {}
void CompensationTool::_on_tabbar_clicked_hide_help(int) {}
