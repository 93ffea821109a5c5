// Console number notation.
#include "common/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace notation {

QString fixed(double x, int decimals)
{
    // As printf rounds: exactly, with exact halves to even (0.125 -> "0.12");
    // QString::number would round them away from zero. Never locale-dependent.
    char buf[400]; // 309 integer digits of the largest double, a point, the decimals
    const int n = std::clamp(decimals, 0, 60);
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, n);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

QString percent(double percent, int decimals)
{
    return fixed(percent, decimals) + QStringLiteral(" %");
}

QString fraction_percent(double fraction)
{
    return percent(100.0 * fraction);
}

QString fraction_percent(std::optional<double> fraction)
{
    return fraction ? fraction_percent(*fraction) : QStringLiteral("-");
}

QString time_left(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return QStringLiteral("--:--");
    const long long s = std::llround(std::ceil(std::max(0.0, *seconds)));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString boolean(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

QString real(double x)
{
    if (std::isnan(x))
        return QStringLiteral("nan");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Fixed notation for 1e-4 <= |x| < 1e16, scientific otherwise, each with
    // the fewest digits that round-trip.
    char buf[64];
    const double ax = std::fabs(x);
    const bool sci = ax != 0.0 && (ax < 1e-4 || ax >= 1e16);
    const auto res = std::to_chars(buf, buf + sizeof buf, x,
                                   sci ? std::chars_format::scientific : std::chars_format::fixed);
    QString s = QString::fromLatin1(buf, int(res.ptr - buf));
    if (sci) {
        // 1e-07 style: mantissa, 'e', sign, at least two exponent digits.
        const qsizetype e = s.indexOf(QLatin1Char('e'));
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        QChar sign = QLatin1Char('+');
        if (exp.startsWith(QLatin1Char('-')) || exp.startsWith(QLatin1Char('+'))) {
            sign = exp.at(0);
            exp.remove(0, 1);
        }
        if (exp.size() < 2)
            exp.prepend(QLatin1Char('0'));
        return mant + QLatin1Char('e') + sign + exp;
    }
    if (!s.contains(QLatin1Char('.')))
        s += QStringLiteral(".0");
    return s;
}

QString tuple(const QStringList& items)
{
    if (items.size() == 1)
        return QLatin1Char('(') + items.front() + QStringLiteral(",)");
    return QLatin1Char('(') + items.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString list(const QStringList& items)
{
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace notation
