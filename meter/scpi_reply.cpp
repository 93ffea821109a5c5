#include "meter/scpi_reply.h"

#include "meter/power_meter.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>

namespace meter {
namespace {

// SCPI marks an overload with 9.9E37 and not-a-number with 9.91E37.
constexpr double kScpiOverload = 9.9e37;
constexpr qsizetype kShownReplyChars = 40;

QByteArray without_line_end(const QByteArray& reply)
{
    QByteArray line = reply;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The reply as it may appear in an error text: printable, and short.
QString shown(const QByteArray& reply)
{
    QString text;
    for (char c : reply.left(kShownReplyChars))
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    if (reply.size() > kShownReplyChars)
        text += QStringLiteral("...");
    return text;
}

[[noreturn]] void refuse(const char* what, const QByteArray& reply)
{
    throw MeterError(QStringLiteral("%1: \"%2\"").arg(QLatin1String(what), shown(reply)).toStdString());
}

bool is_printable_ascii(const QByteArray& line)
{
    for (char c : line)
        if (c < 0x20 || c >= 0x7f)
            return false;
    return true;
}

} // namespace

double parse_power_reply(const QByteArray& reply)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*$)"));
    const QByteArray line = without_line_end(reply);
    if (!is_printable_ascii(line))
        refuse("power reply is not a number", reply);
    const QRegularExpressionMatch m = number.match(QString::fromLatin1(line));
    if (!m.hasMatch())
        refuse("power reply is not a number", reply);
    QByteArray digits = m.captured(1).toLatin1();
    if (digits.startsWith('+'))
        digits.remove(0, 1);
    double watts = 0.0;
    const auto [end, ec] = std::from_chars(digits.constData(), digits.constData() + digits.size(), watts);
    if (ec != std::errc() || end != digits.constData() + digits.size() || !std::isfinite(watts)
        || std::fabs(watts) >= kScpiOverload)
        refuse("power reply is out of range", reply);
    return watts;
}

ScpiError parse_error_reply(const QByteArray& reply)
{
    static const QRegularExpression entry(QStringLiteral(R"re(^\s*([+-]?\d{1,6})\s*,\s*"([^"]*)"\s*$)re"));
    const QByteArray line = without_line_end(reply);
    if (!is_printable_ascii(line))
        refuse("error queue reply is malformed", reply);
    const QRegularExpressionMatch m = entry.match(QString::fromLatin1(line));
    if (!m.hasMatch())
        refuse("error queue reply is malformed", reply);
    return ScpiError{m.captured(1).toInt(), m.captured(2)};
}

QString parse_identity_reply(const QByteArray& reply)
{
    const QByteArray line = without_line_end(reply).trimmed();
    if (line.isEmpty() || !is_printable_ascii(line) || line.count(',') != 3)
        refuse("identification reply is malformed", reply);
    return QString::fromLatin1(line);
}

} // namespace meter
