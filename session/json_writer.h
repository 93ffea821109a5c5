// JSON text written as it goes, in the indented layout of QJsonDocument (four spaces per level,
// `"key": value`, one value per line) and with its numbers, so that a file written here is the
// text Qt would write for the same document. It skips building the document first, which for a
// few thousand small objects costs many times the writing itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace session {

// Appends x in Qt's JSON form: the shortest digits that read back as x, fixed or with an
// exponent, whichever is shorter (fixed on a tie): 100, 0.1, 1e+05, 1.5e-07; both zeros as 0.
// x must be finite.
void append_json_number(std::string& out, double x);

// Writes one JSON document. The caller opens and closes objects and arrays in pairs and writes
// an object's keys in the order it wants them to appear (QJsonObject sorts them by name).
class JsonWriter {
public:
    explicit JsonWriter(qsizetype reserve = 0);

    void begin_object(std::string_view key = {});
    void end_object();
    void begin_array(std::string_view key = {});
    void end_array();

    void number(std::string_view key, double x);
    void integer(std::string_view key, long long n);
    void boolean(std::string_view key, bool b);
    void text(std::string_view key, const QString& s);

    // The document, ending in a newline as QJsonDocument::toJson does.
    QByteArray finish();

private:
    // A comma after the previous value, a new line, the indentation and `"key": ` if there is one.
    void start_value(std::string_view key);
    void close(char bracket);

    // A std::string grows and appends inline, several times faster here than QByteArray.
    std::string out_;
    int depth_ = 0;
    bool first_in_container_ = true;
};

} // namespace session
