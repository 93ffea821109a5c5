// Where in a session file's JSON text a field lies, for what Qt's JSON reader does not say: a key
// given twice (it keeps the last value silently) and the field of a number it refuses (it names
// only an offset).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace session {

// The first key given twice in one object of `json` (text Qt's reader took), named as the file's
// fields are ("setup.f_min_mhz", "points[3].ampl_pct"); nothing when every key is given once.
std::optional<QString> first_duplicate_key(const QByteArray& json);

// The field whose value starts at `offset` of `json`, named as above; empty when no field's value
// starts there. The text before `offset` need not be valid JSON.
QString field_at(const QByteArray& json, qsizetype offset);

} // namespace session
