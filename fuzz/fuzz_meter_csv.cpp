// The power meter's reply parsers and the sweep CSV reader. The first input
// byte picks the parser (mod 4: power, error queue, identity, CSV); the rest
// is the reply or the file.
//   power:    accepted exactly when the line is a plain decimal real (blanks
//             around it) below SCPI's overload mark and not lost to underflow;
//             the value is strtod's
//   error:    an accepted entry, written back (a quote in its text doubled),
//             reads back the same
//   identity: accepted only printable text with four fields
//   CSV:      an accepted sweep has finite values in range and survives a
//             write and read bit for bit; a refusal names a line of the file
//             or says it has no readings
#include "calibration/sweep_csv.h"
#include "meter/power_meter.h"
#include "meter/scpi_reply.h"

#include <QByteArray>
#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "meter/csv: %s for \"%s\"\n", what, input.toPercentEncoding().constData());
    std::abort();
}

QByteArray line_of(QByteArray reply)
{
    if (reply.endsWith('\n'))
        reply.chop(1);
    if (reply.endsWith('\r'))
        reply.chop(1);
    return reply;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// sign? (digits '.'? digits* | '.' digits) (e sign? digits)?, by hand.
bool is_plain_real(const QByteArray& s)
{
    qsizetype i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const qsizetype int_start = i;
    while (i < s.size() && is_digit(s[i]))
        ++i;
    bool digits = i > int_start;
    if (i < s.size() && s[i] == '.') {
        const qsizetype frac_start = ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        digits = digits || i > frac_start;
    }
    if (!digits)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const qsizetype exp_start = i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        if (i == exp_start)
            return false;
    }
    return i == s.size();
}

bool has_nonzero_mantissa(const QByteArray& s)
{
    for (char c : s) {
        if (c == 'e' || c == 'E')
            return false;
        if (c >= '1' && c <= '9')
            return true;
    }
    return false;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray without_blanks(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

void check_power(const QByteArray& reply)
{
    const QByteArray line = line_of(reply);
    const QByteArray text = without_blanks(line);
    bool printable = true;
    for (char c : line)
        printable = printable && c >= 0x20 && c < 0x7f;
    const double expected = std::strtod(text.constData(), nullptr);
    // Beyond the reals either way (overflow, or underflow to zero) is out of range.
    const bool representable = std::isfinite(expected) && !(expected == 0.0 && has_nonzero_mantissa(text));
    const bool valid = printable && is_plain_real(text) && representable && std::fabs(expected) < 9.9e37;
    try {
        const double got = meter::parse_power_reply(reply);
        if (!valid)
            fail("power reply accepted", reply);
        if (got != expected)
            fail("power differs from strtod", reply);
    } catch (const meter::MeterError&) {
        if (valid)
            fail("power reply refused", reply);
    }
}

void check_error(const QByteArray& reply)
{
    try {
        const meter::ScpiError e = meter::parse_error_reply(reply);
        QByteArray text = e.text.toLatin1();
        text.replace("\"", "\"\"");
        const QByteArray again = QByteArray::number(e.code) + ",\"" + text + "\"\n";
        const meter::ScpiError back = meter::parse_error_reply(again);
        if (back.code != e.code || back.text != e.text)
            fail("error entry does not read back", reply);
    } catch (const meter::MeterError&) {
    }
}

void check_identity(const QByteArray& reply)
{
    try {
        const QString id = meter::parse_identity_reply(reply);
        if (id.count(u',') != 3 || id.isEmpty())
            fail("identity without four fields", reply);
        for (QChar c : id)
            if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
                fail("identity not printable", reply);
    } catch (const meter::MeterError&) {
    }
}

void check_csv(const QByteArray& csv)
{
    try {
        const cal::Sweep sweep = cal::sweep_from_csv(csv);
        for (const cal::Reading& r : sweep)
            if (!std::isfinite(r.f_mhz) || !std::isfinite(r.power_w) || r.f_mhz < 0 || r.ampl_pct < 0
                || r.ampl_pct > 100 || !(r.t_s >= 0))
                fail("accepted a reading out of range", csv);
        if (!(cal::sweep_from_csv(cal::sweep_to_csv(sweep)) == sweep))
            fail("sweep does not survive a round trip", csv);
    } catch (const cal::SweepCsvError& e) {
        static const QRegularExpression line(QStringLiteral("^line (\\d+): "));
        const QString text = QString::fromUtf8(e.what());
        const QRegularExpressionMatch m = line.match(text);
        const bool names_line = m.hasMatch() && m.captured(1).toLongLong() >= 1
                                && m.captured(1).toLongLong() <= csv.count('\n') + 1;
        if (!names_line && text != QLatin1String("no readings in the file"))
            fail("refusal names no line of the file", csv);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    switch (data[0] % 4) {
    case 0:
        check_power(input);
        break;
    case 1:
        check_error(input);
        break;
    case 2:
        check_identity(input);
        break;
    default:
        check_csv(input);
        break;
    }
    return 0;
}
