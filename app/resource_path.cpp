// Resource folder lookup.
#include "app/resource_path.h"

#include <QCoreApplication>
#include <QDir>

// Resolves resource files against the folder named by AOC_RESOURCE_DIR or, when that is unset or
// empty, the executable's own folder.
QString resource_dir()
{
    const QString unpacked = qEnvironmentVariable("AOC_RESOURCE_DIR");
    if (!unpacked.isEmpty())
        return unpacked;
    return QCoreApplication::applicationDirPath();
}

QString resource_path(const QString& relative)
{
    return QDir(resource_dir()).filePath(relative);
}
