// The cell number parser against an independent reading of the same rules: a
// value comes back exactly for a plain decimal number (blanks around it
// allowed) that is a finite real, and it is then the C library's nearest real.
// Besides, every finite real written out in any of the usual notations reads
// back bit for bit.
#include "tuning/cell_number.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, const QString& text)
{
    std::fprintf(stderr, "cell number: %s for \"%s\"\n", what, text.toUtf8().constData());
    std::abort();
}

bool is_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Index past the run of ASCII digits starting at i.
qsizetype skip_digits(const QString& s, qsizetype i)
{
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i;
}

bool is_sign(const QString& s, qsizetype i)
{
    return i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'));
}

// sign? (digits '.'? digits? | '.' digits) (('e'|'E') sign? digits)?, written
// out by hand so that it does not share the parser's pattern.
bool is_plain_decimal(const QString& s)
{
    qsizetype i = is_sign(s, 0) ? 1 : 0;
    const qsizetype int_end = skip_digits(s, i);
    const bool int_digits = int_end > i;
    i = int_end;
    bool frac_digits = false;
    if (i < s.size() && s[i] == QLatin1Char('.')) {
        const qsizetype frac_end = skip_digits(s, i + 1);
        frac_digits = frac_end > i + 1;
        i = frac_end;
    }
    if (!int_digits && !frac_digits)
        return false;
    if (i < s.size() && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        ++i;
        if (is_sign(s, i))
            ++i;
        const qsizetype exp_end = skip_digits(s, i);
        if (exp_end == i)
            return false;
        i = exp_end;
    }
    return i == s.size();
}

// The nearest real to a plain decimal text, as the C library reads it.
double c_library_value(const QString& plain_decimal)
{
    const QByteArray ascii = plain_decimal.toLatin1();
    return std::strtod(ascii.constData(), nullptr);
}

bool is_subnormal(double x)
{
    return x != 0.0 && std::fabs(x) < DBL_MIN;
}

void check_against_rules(const QString& text)
{
    const std::optional<double> parsed = tuning::parse_cell_number(text);
    const QString trimmed = text.trimmed();
    if (!is_plain_decimal(trimmed)) {
        if (parsed)
            fail("accepted text that is not a plain decimal number", text);
        return;
    }
    const double expected = c_library_value(trimmed);
    if (std::isinf(expected)) {
        if (parsed)
            fail("accepted a number too large for a real", text);
        return;
    }
    if (!parsed)
        fail("refused a plain decimal number", text);
    if (!std::isfinite(*parsed))
        fail("returned a value that is not finite", text);
    // Below the normal range the digits may read as the subnormal or as 0.
    const bool same = *parsed == expected || (is_subnormal(expected) && *parsed == 0.0);
    if (!same)
        fail("value differs from the nearest real", text);
}

enum class Notation { Shortest, Fixed, Scientific, General17 };

QString written(double x, Notation notation)
{
    std::array<char, 1100> buf{}; // the longest fixed form of a real is about 770 characters
    std::to_chars_result r{};
    switch (notation) {
    case Notation::Shortest:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
        break;
    case Notation::Fixed:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
        break;
    case Notation::Scientific:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific, 16);
        break;
    case Notation::General17:
        r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::general, 17);
        break;
    }
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A real taken from the input's first eight bytes must survive being written
// and typed back, blanks around it or not. Zero's sign is not kept: "-0" and
// "0" are both the value 0.
void check_round_trip(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof(double))
        return;
    double x;
    std::memcpy(&x, data, sizeof x);
    if (!std::isfinite(x))
        return;
    for (Notation n : {Notation::Shortest, Notation::Fixed, Notation::Scientific, Notation::General17}) {
        const QString text = written(x, n);
        for (const QString& typed : {text, QStringLiteral(" \t") + text + QStringLiteral(" ")}) {
            const std::optional<double> back = tuning::parse_cell_number(typed);
            if (!back || !(same_bits(*back, x) || (x == 0.0 && *back == 0.0)))
                fail("a written real does not read back", typed);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check_against_rules(QString::fromUtf8(bytes));
    check_against_rules(QString::fromLatin1(bytes));
    check_round_trip(data, size);
    return 0;
}
