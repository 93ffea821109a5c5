// The `aoc` program: the tool's jobs from the command line (cli/command_line.h).
#include "cli/command_line.h"
#include "cli/standard_streams.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Before anything opens a file that a closed standard output would then become.
    aoc::hold_standard_descriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("aoc"));
    QCoreApplication::setApplicationVersion(QStringLiteral(AOC_VERSION));
    return aoc::run(QCoreApplication::arguments());
}
