// "1) Setup / Generate" tab: starting LUT generation. (placeholder until built)
#include "app/compensation_tool.h"
#include <QTabWidget>
void CompensationTool::_build_tab_setup_generate() { tabs->addTab(new QWidget(tabs), QStringLiteral("1) Setup / Generate")); }
void CompensationTool::refresh_ao_models() {}
double CompensationTool::_get_wavelength_um() const { return 0.532; }
LUTPoints CompensationTool::_make_starting_points() { return {}; }
void CompensationTool::on_generate_LUT() {}
