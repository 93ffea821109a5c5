/*
 * Checks reply lines strictly and turns them into numbers, error entries or text. The parsers
 * strip the line end, test the form of the whole line and pass anything else to refuse, which
 * throws MeterError quoting a shortened, printable copy. Two further functions split a response
 * message into units and separate a query's reply from the fence sent after it.
 */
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

// Removes one "\n" and then one "\r", in that order, so "1\r\n", "1\n" and "1" all give "1".
QByteArray without_line_end(const QByteArray& reply)
{
    QByteArray line = reply;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

[[noreturn]] void refuse(const char* what, const QByteArray& reply)
{
    throw MeterError(QStringLiteral("%1: \"%2\"").arg(QLatin1String(what), shown_reply(reply)).toStdString());
}

bool is_printable_ascii(const QByteArray& line)
{
    for (char c : line)
        if (c < 0x20 || c >= 0x7f)
            return false;
    return true;
}

// An IEEE 488.2 string that fills `data` (blanks around it allowed): its text.
std::optional<QString> quoted_string(const QByteArray& data)
{
    const QByteArray s = data.trimmed();
    // The size check keeps a single quote character from serving as both the opening and the
    // closing quote.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return std::nullopt;
    QString text;
    for (qsizetype i = 1; i < s.size() - 1; ++i) {
        if (s[i] == '"') {
            // The second quote of a pair must not be the closing one: "a""b" in quotes gives a"b,
            // but a quoted text ending in a lone extra quote is refused.
            if (s[i + 1] != '"' || i + 1 == s.size() - 1)
                return std::nullopt; // a lone quote inside
            ++i;
        }
        text += QChar::fromLatin1(s[i]);
    }
    return text;
}

std::optional<int> error_code(const QByteArray& field)
{
    // At most six digits, so the conversion to int below cannot overflow.
    static const QRegularExpression code(QStringLiteral(R"(^\s*[+-]?\d{1,6}\s*$)"));
    if (!code.match(QString::fromLatin1(field)).hasMatch())
        return std::nullopt;
    return field.trimmed().toInt();
}

} // namespace

QString shown_reply(const QByteArray& reply)
{
    QString text;
    // Control and non-ASCII bytes become '?', so a garbled reply cannot upset a log or terminal.
    for (char c : reply.left(kShownReplyChars))
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    if (reply.size() > kShownReplyChars)
        text += QStringLiteral("...");
    return text;
}

double parse_power_reply(const QByteArray& reply)
{
    // The pattern decides the form before any conversion; it keeps out "inf", "nan" and
    // hexadecimal, and a unit after the number.
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*$)"));
    const QByteArray line = without_line_end(reply);
    if (!is_printable_ascii(line))
        refuse("power reply is not a number", reply);
    const QRegularExpressionMatch m = number.match(QString::fromLatin1(line));
    if (!m.hasMatch())
        refuse("power reply is not a number", reply);
    QByteArray digits = m.captured(1).toLatin1();
    // std::from_chars accepts a leading '-' but no '+', so "+0.5" has to become "0.5" first.
    if (digits.startsWith('+'))
        digits.remove(0, 1);
    double watts = 0.0;
    const auto [end, ec] = std::from_chars(digits.constData(), digits.constData() + digits.size(), watts);
    // The comparison includes equality because a reply of 9.9E37 is itself the overload marker;
    // 9.91E37 and negative values of that size are caught too. A number beyond double's range,
    // such as 1e999, fails through ec.
    if (ec != std::errc() || end != digits.constData() + digits.size() || !std::isfinite(watts)
        || std::fabs(watts) >= kScpiOverload)
        refuse("power reply is out of range", reply);
    return watts;
}

ScpiError parse_error_reply(const QByteArray& reply)
{
    const QByteArray line = without_line_end(reply);
    // The first comma ends the code; later ones belong to the quoted text, as in -113,"a, b".
    const qsizetype comma = line.indexOf(',');
    if (!is_printable_ascii(line) || comma < 0)
        refuse("error queue reply is malformed", reply);
    const std::optional<int> code = error_code(line.left(comma));
    const std::optional<QString> text = quoted_string(line.mid(comma + 1));
    if (!code || !text)
        refuse("error queue reply is malformed", reply);
    return ScpiError{*code, *text};
}

int parse_error_code_reply(const QByteArray& reply)
{
    const QByteArray line = without_line_end(reply);
    const std::optional<int> code = is_printable_ascii(line) ? error_code(line) : std::nullopt;
    if (!code)
        refuse("error queue reply is malformed", reply);
    return *code;
}

QString parse_identity_reply(const QByteArray& reply, IdentityForm form)
{
    const QByteArray line = without_line_end(reply).trimmed();
    // Exactly three commas make four fields; the fields themselves may be empty.
    const bool fits = form == IdentityForm::FourFields ? line.count(',') == 3
                      : form == IdentityForm::OneLine  ? !line.contains(',')
                                                       : true;
    if (line.isEmpty() || !is_printable_ascii(line) || !fits)
        refuse("identification reply is malformed", reply);
    return QString::fromLatin1(line);
}

QList<QByteArray> split_response_units(const QByteArray& line)
{
    // Starts with one empty unit, so the list is never empty and last() is valid even for an empty
    // line.
    QList<QByteArray> units(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted; // a doubled quote closes and opens again
        // A ';' inside quotes is text: "a;b";1 gives the two units "a;b" and 1.
        if (c == ';' && !quoted) {
            units.append(QByteArray());
            continue;
        }
        units.last().append(c);
    }
    return units;
}

std::optional<QByteArray> reply_before_fence(const QByteArray& line)
{
    const QList<QByteArray> units = split_response_units(without_line_end(line));
    // A lone "1" is one unit and could be the query's own reply, so it does not count as fenced.
    if (units.size() < 2)
        return std::nullopt;
    QByteArray fence = units.last().trimmed();
    if (fence.startsWith('+'))
        fence.remove(0, 1);
    if (fence != "1")
        return std::nullopt;
    // Counts back over the last unit as sent, blanks included, and its ';'. For "1.5E-3;1" that is
    // 8 - 1 - 1 = 6, leaving "1.5E-3"; earlier ';' stay in the reply.
    const qsizetype reply_end = without_line_end(line).size() - units.last().size() - 1;
    return line.left(reply_end);
}

} // namespace meter
