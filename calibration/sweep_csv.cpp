/*
 * Turns a sweep into CSV text and back, holding both directions to the same rules. Reading cuts
 * the text into lines and each data line into four fields, parses them as plain decimals and
 * passes the finished reading to reading_problem. Writing runs that check over the whole sweep
 * before it produces any text. A refusal is a SweepCsvError; the two file functions add only the
 * open, the read and the durable write around the converters.
 */
#include "calibration/sweep_csv.h"

#include "common/durable_file.h"

#include <QFile>
#include <QList>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace cal {
namespace {

constexpr char kHeader[] = "frequency_mhz,amplitude_pct,power_w,time_s";
constexpr int kFields = 4;

QByteArray shortest(double x)
{
    // The shortest text that reads back to the same double has at most 24 characters, so the
    // buffer cannot run out.
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
    return QByteArray(buf.data(), r.ptr - buf.data());
}

[[noreturn]] void refuse(qsizetype line, const QString& what)
{
    throw SweepCsvError(QStringLiteral("line %1: %2").arg(line).arg(what).toStdString());
}

bool is_header(const QByteArray& line)
{
    // Case and blanks do not count, so "Frequency_MHz, Amplitude_pct, Power_W, Time_s" is a header
    // too.
    QByteArray compact = line.toLower();
    compact.replace(' ', "");
    return compact == kHeader;
}

// A finite real written as plain decimal text, or nothing.
std::optional<double> real_field(QByteArray text)
{
    text = text.trimmed();
    // from_chars takes a minus but no plus, so a plus is cut off here; "+-5" is refused below.
    const bool plus = text.startsWith('+');
    if (plus)
        text.remove(0, 1);
    const bool minus = text.startsWith('-');
    // The first character after the sign must be a digit or a point, since from_chars would also
    // accept "inf" and "nan".
    const qsizetype body = minus ? 1 : 0;
    if ((plus && minus) || text.size() <= body
        || !(std::isdigit(static_cast<unsigned char>(text[body])) || text[body] == '.'))
        return std::nullopt;
    double x = 0.0;
    const auto r = std::from_chars(text.constData(), text.constData() + text.size(), x);
    // The number must fill the field: "1.5x" stops at the x and is refused, and "1e999" is out of
    // range.
    if (r.ec != std::errc() || r.ptr != text.constData() + text.size() || !std::isfinite(x))
        return std::nullopt;
    return x;
}

constexpr const char* kNames[kFields] = {"frequency", "amplitude", "power", "time"};

QString not_a_number(int field)
{
    return QStringLiteral("%1 is not a number").arg(QLatin1String(kNames[field]));
}

Reading reading_of(const QByteArray& line, qsizetype number)
{
    const QList<QByteArray> fields = line.split(',');
    if (fields.size() != kFields)
        refuse(number, QStringLiteral("expected %1 fields, found %2").arg(kFields).arg(fields.size()));
    double v[kFields];
    for (int i = 0; i < kFields; ++i) {
        const std::optional<double> x = real_field(fields[i]);
        if (!x)
            refuse(number, not_a_number(i));
        v[i] = *x;
    }
    const Reading r{v[0], v[1], v[2], v[3]};
    if (const std::optional<QString> why = reading_problem(r))
        refuse(number, *why);
    return r;
}

} // namespace

std::optional<QString> reading_problem(const Reading& r)
{
    // Finiteness comes first: comparisons with NaN are false, so a NaN would pass the range checks
    // below.
    const double v[kFields] = {r.f_mhz, r.ampl_pct, r.power_w, r.t_s};
    for (int i = 0; i < kFields; ++i)
        if (!std::isfinite(v[i]))
            return not_a_number(i);
    if (r.f_mhz < 0.0)
        return QStringLiteral("negative frequency");
    if (r.ampl_pct < 0.0 || r.ampl_pct > 100.0)
        return QStringLiteral("amplitude outside 0 to 100 %");
    if (r.t_s < 0.0)
        return QStringLiteral("negative time");
    return std::nullopt;
}

QByteArray sweep_to_csv(const Sweep& sweep, const QString& comment)
{
    if (sweep.empty())
        throw SweepCsvError("no readings to write");
    for (std::size_t i = 0; i < sweep.size(); ++i)
        if (const std::optional<QString> why = reading_problem(sweep[i]))
            throw SweepCsvError(QStringLiteral("reading %1: %2").arg(i + 1).arg(*why).toStdString());
    QByteArray csv;
    // Each line of the comment gets its own "# ", or its second line would be read back as data.
    for (const QString& line : comment.split(u'\n', Qt::SkipEmptyParts))
        csv += "# " + line.toUtf8() + '\n';
    csv += QByteArray(kHeader) + '\n';
    for (const Reading& r : sweep)
        csv += shortest(r.f_mhz) + ',' + shortest(r.ampl_pct) + ',' + shortest(r.power_w) + ','
               + shortest(r.t_s) + '\n';
    return csv;
}

Sweep sweep_from_csv(const QByteArray& csv)
{
    Sweep sweep;
    const QList<QByteArray> lines = csv.split('\n');
    bool first = true;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The header comparison needs the CR of a CRLF file gone; number fields are trimmed
        // anyway.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        // Only the first line that is neither blank nor a comment may be the header; a later one
        // is refused as "frequency is not a number".
        const bool header = first && is_header(line);
        first = false;
        if (!header)
            sweep.push_back(reading_of(line, i + 1));
    }
    if (sweep.empty())
        throw SweepCsvError("no readings in the file");
    return sweep;
}

void save_sweep_csv(const Sweep& sweep, const QString& path, const QString& comment)
{
    // The text is made before the write is called, so a refused sweep leaves an existing file
    // untouched.
    if (const std::optional<QString> why = write_file_durably(path, sweep_to_csv(sweep, comment)))
        throw SweepCsvError(QStringLiteral("cannot write %1: %2").arg(path, *why).toStdString());
}

Sweep load_sweep_csv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SweepCsvError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return sweep_from_csv(file.readAll());
}

} // namespace cal
