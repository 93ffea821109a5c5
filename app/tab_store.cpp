// "3) Save / Store" tab. (placeholder until built)
#include "app/compensation_tool.h"
#include <QTabWidget>
void CompensationTool::_build_tab_export_store() { tabs->addTab(new QWidget(tabs), QStringLiteral("3) Save / Store")); }
