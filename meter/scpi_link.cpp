#include "meter/scpi_link.h"

#include "meter/power_meter.h"

namespace meter {

void LineBuffer::append(const QByteArray& bytes)
{
    bytes_.append(bytes);
    const qsizetype end = bytes_.indexOf('\n');
    const qsizetype line_length = end < 0 ? bytes_.size() : end;
    if (line_length > kMaxLine) {
        bytes_.clear();
        throw MeterError("meter reply is too long");
    }
}

std::optional<QByteArray> LineBuffer::take_line()
{
    const qsizetype end = bytes_.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = bytes_.left(end);
    bytes_.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace meter
