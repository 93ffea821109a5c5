// Files shipped beside the program: the icon and the help folder.
#pragma once

#include <QIcon>
#include <QString>

// `relative` joined onto the resource folder; the file need not exist.
QString resource_path(const QString& relative);

// The resource folder: the folder that holds the program, unless a launcher
// unpacked the resources elsewhere and said so in AOC_RESOURCE_DIR.
QString resource_dir();

// The tool's icon, "Korvane.ico" in the resource folder; a null icon when the
// file is missing, so callers simply go on without one.
QIcon tool_icon();
