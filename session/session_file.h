// The session file (".aocsession"): JSON with a format name and a version, every number written
// in the shortest form that reads back as the same double.
#pragma once

#include "session/session_data.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace session {

inline constexpr char kSessionFormatName[] = "ao-compensation-tool session";
inline constexpr int kSessionVersionMajor = 1;
inline constexpr int kSessionVersionMinor = 0;
inline constexpr char kSessionSuffix[] = ".aocsession";
// A file of 4096 points comes to about 450 kB; anything much larger is not a session.
inline constexpr qint64 kMaxSessionFileBytes = 4 * 1024 * 1024;

// A session file that cannot be read or written; the text names the file's field at fault
// ("points[3].ampl_pct: 150 is outside 0 to 100").
class SessionFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The checks of every value, named by the file's fields ("points[3].ampl_pct: 150 is outside 0 to
// 100"); the same for reading and writing, so that a written file always reads back, and for code
// that changes a session's data directly (the Python module's setters). Throws SessionFileError.
void check_session(const SessionData& data);

// The file's text. Throws SessionFileError for a value no reader would take back (a number that
// is not finite, more than kMaxPoints points).
QByteArray session_json(const SessionData& data);

// The session in `json`, every field checked: finite numbers within the ranges of their boxes,
// points under the value rules (phases only finite: seeded phases may lie beyond a turn), at most
// kMaxPoints points, known styles. Fields it does not know are ignored; a file of a
// newer major version is refused. Throws SessionFileError.
SessionData parse_session_json(const QByteArray& json);

// Refuses a session whose AO model is neither "None" (in any letter case) nor one of
// `known_models` (the library's catalogue, as the Setup tab lists it).
void check_ao_model(const SessionData& data, const QStringList& known_models);

// Reads and parses the file at `path`, refusing one larger than kMaxSessionFileBytes.
SessionData read_session(const QString& path);

// Writes the file atomically: a temporary beside `path`, flushed to disk and renamed over it, then
// the folder flushed, so that a failure or a power cut leaves either the old or the new file.
// Throws SessionFileError saying why, with the old file intact.
void write_session(const QString& path, const SessionData& data);

} // namespace session
