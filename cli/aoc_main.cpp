// The `aoc` program: the tool's jobs from the command line (cli/command_line.h).
#include "cli/command_line.h"
#include "cli/standard_streams.h"

#include <QCoreApplication>

#include <optional>

int main(int argc, char** argv)
{
    // Before anything opens a file that a closed standard output would then become.
    aoc::hold_standard_descriptors();
    QCoreApplication::setApplicationName(QStringLiteral("aoc"));
    QCoreApplication::setApplicationVersion(QStringLiteral(AOC_VERSION));
    // As QCoreApplication::arguments() reads them (local 8-bit is UTF-8 on Unix), for the answers
    // given before there is an application: a script that asks only for the version or the help
    // does not pay for one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::optional<QCoreApplication> app;
    return aoc::run(arguments, [&] { app.emplace(argc, argv); });
}
