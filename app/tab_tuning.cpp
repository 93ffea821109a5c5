// "2) Tuning" tab: frame, point table and point editor. (placeholder until built)
#include "app/compensation_tool.h"
#include <QTabWidget>
void CompensationTool::_build_tab_tuning() { tabs->addTab(new QWidget(tabs), QStringLiteral("2) Tuning")); }
LUTPoints& CompensationTool::_active_points() { return lut_points_global; }
std::optional<int> CompensationTool::_selected_index() const { return std::nullopt; }
void CompensationTool::_populate_table_widget() {}
