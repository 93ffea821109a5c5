// Entry point. (placeholder until built)
#include "app/compensation_tool.h"
#include <QApplication>
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}
