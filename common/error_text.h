// The text of a failure as the console lines and the boxes show it. The
// library's texts are UTF-8 (a file name in one may be any script), so every
// failure is read as UTF-8.
#pragma once

#include <QString>

#include <exception>

inline QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}
