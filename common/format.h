// Number and value notation of console lines: fixed decimals, True/False,
// the shortest text that reads back as the same real ("1.0" for whole
// numbers), and parameter tuples written as (), (5,), (5, 7).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace notation {

// x with exactly `decimals` digits after the point ("100.000000"), rounded as
// printf rounds (exact halves to even: 0.125 -> "0.12").
QString fixed(double x, int decimals);

// "True" or "False".
QString boolean(bool b);

// The shortest decimal text that reads back as x; whole numbers keep ".0"
// (1.0, 0.1, 1e-07, 1e+16, inf, -inf, nan).
QString real(double x);

// A percentage with `decimals` fixed digits and a spaced sign: percent(12.5) gives "12.50 %".
QString percent(double percent, int decimals = 2);

// A fraction as a percentage with two decimals: 0.0123 gives "1.23 %".
QString fraction_percent(double fraction);

// The same, and "-" for a fraction not known (a run that measured no point).
QString fraction_percent(std::optional<double> fraction);

// Time left as minutes and seconds, "1:05" (a run of an hour or more keeps counting minutes,
// "75:00"): whole seconds rounded up, so that a countdown shows 0:00 only at its end, and never
// below 0:00; "--:--" while it is not known (none, or not a finite number).
QString time_left(std::optional<double> seconds);

// Already formatted items written as a tuple: () / (a,) / (a, b).
QString tuple(const QStringList& items);

// Already formatted items written as a list: [a, b, c].
QString list(const QStringList& items);

} // namespace notation
