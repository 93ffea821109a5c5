// Field names at places of a session file's JSON text: a light walk over its brackets, keys and
// commas, with no values built.
#include "session/json_fields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <vector>

namespace session {

namespace {

// Qt's reader refuses text nested deeper than this; a walk that gets deeper has nothing to name.
constexpr std::size_t kMaxDepth = 1024;

struct Frame {
    bool object = false;
    bool expect_key = false; // an object's next text is a key (after "{" or ",")
    QString key;             // an object's key of the value being read
    qsizetype index = 0;     // a list's index of the value being read
    QSet<QString> keys;      // an object's keys so far
};

// The position just past the text that starts (with its quote) at `at`.
qsizetype text_end(const QByteArray& json, qsizetype at)
{
    qsizetype i = at + 1;
    while (i < json.size() && json[i] != '"')
        i += json[i] == '\\' ? 2 : 1;
    return std::min(i + 1, json.size());
}

// A key as its object holds it: "f_min_mhz" and "f_min\u005fmhz" are one key.
QString key_of(const QByteArray& quoted)
{
    if (!quoted.contains('\\'))
        return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
    return QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString();
}

class Walk {
public:
    Walk(const QByteArray& json, bool find_duplicates)
        : json_(json)
        , find_duplicates_(find_duplicates)
    {
    }

    // Reads the text before `stop`; false when it ends early, at a duplicate key or too deep.
    bool run(qsizetype stop)
    {
        qsizetype i = 0;
        stop = std::min(stop, json_.size());
        while (i < stop) {
            const char c = json_[i];
            if (c == '"') {
                const qsizetype end = text_end(json_, i);
                if (!read_key(json_.mid(i, end - i)))
                    return false;
                i = end;
                continue;
            }
            if (c == '{' || c == '[') {
                if (frames_.size() >= kMaxDepth)
                    return false;
                frames_.push_back({c == '{', c == '{', {}, 0, {}});
            } else if ((c == '}' || c == ']') && !frames_.empty()) {
                frames_.pop_back();
            } else if (c == ',' && !frames_.empty()) {
                Frame& f = frames_.back();
                f.expect_key = f.object;
                f.index += f.object ? 0 : 1;
            } else if (c == ':' && !frames_.empty()) {
                frames_.back().expect_key = false;
            }
            ++i;
        }
        return true;
    }

    // The field whose value would start where the walk stopped; empty where a key is due.
    QString field() const
    {
        if (frames_.empty() || frames_.back().expect_key)
            return {};
        QString name;
        for (const Frame& f : frames_) {
            if (!f.object) {
                name += QStringLiteral("[%1]").arg(f.index);
                continue;
            }
            if (!name.isEmpty())
                name += QLatin1Char('.');
            name += f.key;
        }
        return name;
    }

    std::optional<QString> duplicate;

private:
    bool read_key(const QByteArray& quoted)
    {
        if (frames_.empty() || !frames_.back().expect_key)
            return true; // a text value
        Frame& f = frames_.back();
        f.key = key_of(quoted);
        if (find_duplicates_) {
            if (f.keys.contains(f.key)) {
                f.expect_key = false;
                duplicate = field();
                return false;
            }
            f.keys.insert(f.key);
        }
        return true;
    }

    const QByteArray& json_;
    bool find_duplicates_;
    std::vector<Frame> frames_;
};

} // namespace

std::optional<QString> first_duplicate_key(const QByteArray& json)
{
    Walk walk(json, true);
    walk.run(json.size());
    return walk.duplicate;
}

QString field_at(const QByteArray& json, qsizetype offset)
{
    if (offset < 0 || offset > json.size())
        return {};
    Walk walk(json, false);
    return walk.run(offset) ? walk.field() : QString();
}

} // namespace session
