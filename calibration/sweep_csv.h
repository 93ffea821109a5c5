// The raw sweep as CSV, one reading per line:
//     frequency_mhz,amplitude_pct,power_w,time_s
// The header line is written on export and optional on import; blank lines
// and lines starting with '#' are skipped (an export starts with such lines:
// "# 16 point(s): 101 meter reading(s), 6.3 per point, in 5.1 s; ..."). Numbers are plain decimal reals
// (a leading '+' and an exponent allowed), written so that they read back
// bit for bit.
#pragma once

#include "calibration/sweep.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace cal {

// A CSV that cannot be read; the text names the line ("line 7: ...").
class SweepCsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a sweep file cannot hold of a reading ("amplitude outside 0 to 100 %",
// "power is not a number", ...); nothing when it can.
std::optional<QString> reading_problem(const Reading& r);

// A comment (for people: how many readings the run took and how long) goes
// first, as lines starting with "# ". Throws SweepCsvError for a sweep the
// reader would refuse (no readings, or a reading with a problem: "reading
// 3: negative time"), rather than write a file that cannot be read back.
QByteArray sweep_to_csv(const Sweep& sweep, const QString& comment = {});
// Throws SweepCsvError for a malformed file or one without readings.
Sweep sweep_from_csv(const QByteArray& csv);

// The same through files; failures to write or read are SweepCsvError too.
void save_sweep_csv(const Sweep& sweep, const QString& path, const QString& comment = {});
Sweep load_sweep_csv(const QString& path);

} // namespace cal
