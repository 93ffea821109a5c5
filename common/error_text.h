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

// Why a failure happened: the text of the innermost failure nested in it (a
// writer's false carries the library's errno so), else its own text.
inline QString cause_text(const std::exception& e)
{
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        return cause_text(cause);
    } catch (...) {
    }
    return error_text(e);
}
