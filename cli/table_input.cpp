// Reading the table a command works on.
#include "cli/table_input.h"

#include <QFile>

#include <stdexcept>

namespace aoc {

namespace {
const QByteArray kLutMagic = QByteArrayLiteral("VXLUT\r\n\x1a");
}

bool looks_like_lut_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(kLutMagic.size()) == kLutMagic;
}

vexa::CompensationTable read_table_input(const QString& path, const LogSink&)
{
    if (!QFile::exists(path))
        throw std::runtime_error(QStringLiteral("%1: no such file").arg(path).toStdString());
    if (looks_like_lut_file(path))
        return vexa::CompensationTable::Load(QFile::encodeName(path).toStdString());
    throw std::runtime_error(QStringLiteral("%1: not a LUT file").arg(path).toStdString());
}

} // namespace aoc
