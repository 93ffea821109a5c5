// Reading the table a command works on.
#include "cli/table_input.h"

#include "cli/lut_info.h"
#include "session/session_file.h"
#include "session/session_render.h"

#include <QFile>

#include <stdexcept>

namespace aoc {

// Chooses the reader by the file's first bytes, not its extension: the library loads a LUT,
// anything else is read as a session and rendered.
bool looks_like_lut_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && starts_as_lut(file.read(kLutMagicBytes));
}

vexa::CompensationTable read_table_input(const QString& path, const LogSink& log)
{
    // Tested first, since looks_like_lut_file() also gives false for a file it cannot open.
    if (!QFile::exists(path))
        throw std::runtime_error(QStringLiteral("%1: no such file").arg(path).toStdString());
    if (looks_like_lut_file(path))
        return vexa::CompensationTable::Load(QFile::encodeName(path).toStdString());
    return session::render_session_table(session::read_session(path), log);
}

} // namespace aoc
