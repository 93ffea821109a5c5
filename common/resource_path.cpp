// Resource folder lookup.
#include "common/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resource_dir()
{
    const QString unpacked = qEnvironmentVariable("AOC_RESOURCE_DIR");
    if (!unpacked.isEmpty())
        return unpacked;
    // Resolves links, so an installed program found through a link in bin/
    // still finds the files installed beside it.
    return QCoreApplication::applicationDirPath();
}

QString resource_path(const QString& relative)
{
    return QDir(resource_dir()).filePath(relative);
}

QIcon tool_icon()
{
    const QString file = resource_path(QStringLiteral("Korvane.ico"));
    return QFileInfo::exists(file) ? QIcon(file) : QIcon();
}
