// The session file: JSON text to and from SessionData, every field checked.
#include "session/session_file.h"

#include "common/durable_file.h"
#include "common/format.h"
#include "lut/interp_styles.h"
#include "session/json_fields.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace session {

namespace {

// A field's name as a message can carry it: a key of the file may hold control characters (a NUL
// would end the message's text where it stands), shown as JSON writes them.
QString printable_field(const QString& field)
{
    QString out;
    for (const QChar c : field)
        out += c.unicode() < 0x20 ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                  : QString(c);
    return out;
}

// Each refusal that can name a field ends here, as "field: problem". Being [[noreturn]], it lets
// the checks go on without an else and lets style_for_name end without a return.
[[noreturn]] void refuse(const QString& field, const QString& problem)
{
    throw SessionFileError((printable_field(field) + QStringLiteral(": ") + problem).toStdString());
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// ---------------------------------------------------------------- value checks

// A field of the file ("setup.f_min_mhz", "points[3].ampl_pct"). Its name becomes text only for a
// refusal: every autosave checks every point of the session.
class FieldName {
public:
    // Not explicit, so that the checks can be handed a plain literal. Only the pointer is kept:
    // the name must outlive this object, as a literal does.
    FieldName(const char* name)
        : key_(name)
    {
    }
    // Built from braces at the call, as in {index, "f_mhz"}. The index must not be negative, since
    // text() takes a negative one to mean a field outside the points.
    FieldName(int point, const char* key)
        : key_(key)
        , point_(point)
    {
    }

    // Point 3 with "ampl_pct" gives "points[3].ampl_pct"; without a point the key stands alone,
    // already holding its full path. This is the form that Fields::name and field_at give as well.
    QString text() const
    {
        return point_ < 0 ? QString(QLatin1String(key_))
                          : QStringLiteral("points[%1].%2").arg(point_).arg(QLatin1String(key_));
    }

private:
    const char* key_;
    int point_ = -1;
};

void check_finite(const FieldName& field, double x)
{
    if (!std::isfinite(x))
        refuse(field.text(), notation::real(x) + QStringLiteral(" is not a finite number"));
}

void check_real(const FieldName& field, double x, double lo, double hi)
{
    // Must come before the range: a NaN compares false with both bounds and would otherwise pass
    // as being inside them.
    check_finite(field, x);
    // Both bounds belong to the range: an amplitude of exactly 0 or 100 is accepted.
    if (x < lo || x > hi)
        refuse(field.text(), QStringLiteral("%1 is outside %2 to %3")
                                 .arg(notation::real(x), notation::real(lo), notation::real(hi)));
}

void check_at_least(const FieldName& field, double x, double lo)
{
    // As in check_real, the comparison below would let a NaN through; an infinity would pass it
    // too.
    check_finite(field, x);
    if (x < lo)
        refuse(field.text(), QStringLiteral("%1 is below %2").arg(notation::real(x), notation::real(lo)));
}

QString known_style_names()
{
    return lut::style_names().join(QStringLiteral(", "));
}

int style_for_name(const QString& field, const QString& name)
{
    // The file names its styles, the session holds their numbers; a name the lookup does not know
    // is refused with the list of those it does.
    if (const std::optional<int> style = lut::style_for_name(name))
        return *style;
    refuse(field, QStringLiteral("unknown style %1 (known: %2)").arg(quoted(name), known_style_names()));
}

void check_style(const QString& field, int style)
{
    // The counterpart of style_for_name for a number already in memory, which matters when
    // writing: session_text turns this number into a name without a check of its own.
    if (!lut::is_known_style(style))
        refuse(field, QStringLiteral("unknown style %1 (known: %2)").arg(style).arg(known_style_names()));
}

void check_point(int index, const LUTPoint& p)
{
    // A point's frequency has no upper bound here, unlike the starting-LUT boxes, and its phase
    // may be any finite angle: it is not folded into one turn.
    check_at_least({index, "f_mhz"}, p.f_mhz, 0.0);
    check_real({index, "ampl_pct"}, p.ampl_pct, 0.0, 100.0);
    check_finite({index, "phase_deg"}, p.phase_deg);
}

} // namespace

// The checks of every value, named by the file's fields; the same for reading and writing, so
// that a written file always reads back.
void check_session(const SessionData& d)
{
    // Throws at the first value that fails, so the order of the checks decides which field a
    // message names when several are wrong. The AO model, the note and sync_wipers are not looked
    // at here; the model has check_ao_model.
    const StartingLut& s = d.settings.starting;
    check_real("setup.f_min_mhz", s.f_min_mhz, StartingLut::kMinFrequencyMhz, StartingLut::kMaxFrequencyMhz);
    check_real("setup.f_max_mhz", s.f_max_mhz, StartingLut::kMinFrequencyMhz, StartingLut::kMaxFrequencyMhz);
    // The count is an int compared as a double, which holds every int exactly, so 8 and 4096
    // themselves pass.
    check_real("setup.lut_points", s.points, StartingLut::kMinPoints, StartingLut::kMaxPoints);
    check_real("setup.start_ampl_pct", s.start_ampl_pct, 0.0, 100.0);
    check_real("setup.wavelength_nm", d.settings.ao.wavelength_nm, AoSetup::kMinWavelengthNm,
               AoSetup::kMaxWavelengthNm);
    check_style(QStringLiteral("interpolation.amplitude"), d.styles.amplitude);
    check_style(QStringLiteral("interpolation.phase"), d.styles.phase);
    check_real("rf_drive.dds_pct", d.settings.rf.dds_pct, 0.0, 100.0);
    check_real("rf_drive.ch1_pct", d.settings.rf.ch1_pct, 0.0, 100.0);
    check_real("rf_drive.ch2_pct", d.settings.rf.ch2_pct, 0.0, 100.0);
    check_real("store.timeout_s", d.settings.store_timeout_s, Settings::kMinStoreTimeoutS,
               Settings::kMaxStoreTimeoutS);
    // When reading, read_points has refused a longer list already; this catches one that is too
    // long in memory before it is written. It also keeps the index cast below well within an int.
    if (d.points.size() > std::size_t(SessionData::kMaxPoints))
        refuse(QStringLiteral("points"),
               QStringLiteral("%1 points, at most %2").arg(d.points.size()).arg(SessionData::kMaxPoints));
    for (std::size_t i = 0; i < d.points.size(); ++i)
        check_point(int(i), d.points[i]);
}

namespace {

// ---------------------------------------------------------------- reading JSON fields

// One JSON object of the file and its place in it ("setup", "points[3]").
class Fields {
public:
    // The object is held by value, so a Fields may be made from a temporary, as object() and
    // read_points do.
    Fields(const QJsonObject& object, const QString& path)
        : object_(object)
        , path_(path)
    {
    }

    // The top object has an empty path, so its fields go by their bare key ("note"); below it the
    // path is put in front ("setup.f_min_mhz").
    QString name(const QString& key) const { return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key; }

    QJsonValue value(const QString& key) const
    {
        // Only an absent key is undefined. A key given as null gets past this and is refused by
        // the type check of the caller, as "not a number" for instance.
        const QJsonValue v = object_.value(key);
        if (v.isUndefined())
            refuse(name(key), QStringLiteral("missing"));
        return v;
    }

    double real(const QString& key) const
    {
        const QJsonValue v = value(key);
        if (!v.isDouble())
            refuse(name(key), QStringLiteral("not a number"));
        return v.toDouble();
    }

    int integer(const QString& key) const
    {
        const double x = real(key);
        // JSON has a single number type, so 16 and 16.0 are both taken as 16, while 16.5 is
        // refused. The bound of 1e9 keeps the cast below in range; converting a double that an int
        // cannot hold is undefined.
        if (x != std::trunc(x) || std::fabs(x) > 1e9)
            refuse(name(key), notation::real(x) + QStringLiteral(" is not a whole number"));
        return int(x);
    }

    QString text(const QString& key) const
    {
        const QJsonValue v = value(key);
        if (!v.isString())
            refuse(name(key), QStringLiteral("not a text"));
        return v.toString();
    }

    bool boolean(const QString& key) const
    {
        const QJsonValue v = value(key);
        if (!v.isBool())
            refuse(name(key), QStringLiteral("not true or false"));
        return v.toBool();
    }

    Fields object(const QString& key) const
    {
        const QJsonValue v = value(key);
        if (!v.isObject())
            refuse(name(key), QStringLiteral("not an object"));
        // The child gets its full path, so that a refusal further down names the whole way to the
        // field.
        return Fields(v.toObject(), name(key));
    }

    QJsonArray array(const QString& key) const
    {
        const QJsonValue v = value(key);
        if (!v.isArray())
            refuse(name(key), QStringLiteral("not a list"));
        return v.toArray();
    }

private:
    QJsonObject object_;
    QString path_;
};

void check_format_and_version(const Fields& top)
{
    // Looked at before the version, so that some other program's JSON is refused for its format
    // rather than for a version it never had.
    const QJsonValue format = top.value(QStringLiteral("format"));
    if (format.toString() != QLatin1String(kSessionFormatName))
        refuse(QStringLiteral("format"),
               QStringLiteral("not an %1 file").arg(QLatin1String(kSessionFormatName)));
    // The version has to be a JSON text: "1.0" in quotes, not the number 1.0.
    const QString version = top.text(QStringLiteral("version"));
    // At most six digits a part, so that toInt() cannot overflow. Being static, the pattern is
    // compiled once.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})\\.(\\d{1,6})$"));
    const QRegularExpressionMatch m = pattern.match(version);
    if (!m.hasMatch())
        refuse(QStringLiteral("version"),
               QStringLiteral("%1 is not of the form major.minor").arg(quoted(version)));
    // The minor number has to be there but is not compared: any minor of the known major is read,
    // and keys that read_fields does not ask for are ignored.
    const int major = m.captured(1).toInt();
    if (major > kSessionVersionMajor)
        refuse(QStringLiteral("version"),
               QStringLiteral(
                   "%1 is newer than this tool reads (%2.x); open it with a newer version of the tool")
                   .arg(version)
                   .arg(kSessionVersionMajor));
    // With newer majors refused above, this leaves exactly one major that is read.
    if (major < kSessionVersionMajor)
        refuse(QStringLiteral("version"), QStringLiteral("%1 is not a known version").arg(version));
}

LUTPoints read_points(const Fields& top)
{
    const QJsonArray list = top.array(QStringLiteral("points"));
    // Refused by its count before any point is converted or room for the list is reserved.
    if (list.size() > SessionData::kMaxPoints)
        refuse(QStringLiteral("points"),
               QStringLiteral("%1 points, at most %2").arg(list.size()).arg(SessionData::kMaxPoints));
    LUTPoints points;
    points.reserve(std::size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The place of this entry; p puts it in front of its keys, so a bad amplitude in the
        // fourth entry is named "points[3].ampl_pct".
        const QString at = QStringLiteral("points[%1]").arg(i);
        if (!list[i].isObject())
            refuse(at, QStringLiteral("not an object"));
        const Fields p(list[i].toObject(), at);
        // The values are given by position and must follow the order of LUTPoint's members. A
        // braced list is evaluated from left to right, so f_mhz is the first to be refused.
        points.push_back({p.real(QStringLiteral("f_mhz")), p.real(QStringLiteral("ampl_pct")),
                          p.real(QStringLiteral("phase_deg"))});
    }
    return points;
}

SessionData read_fields(const Fields& top)
{
    // Checks presence and type only; ranges are left to check_session. Every field is required, so
    // none of SessionData's defaults survives a successful read. A setting added here as required
    // would make files written without it unreadable.
    SessionData d;
    const Fields setup = top.object(QStringLiteral("setup"));
    StartingLut& s = d.settings.starting;
    s.f_min_mhz = setup.real(QStringLiteral("f_min_mhz"));
    s.f_max_mhz = setup.real(QStringLiteral("f_max_mhz"));
    s.points = setup.integer(QStringLiteral("lut_points"));
    s.start_ampl_pct = setup.real(QStringLiteral("start_ampl_pct"));
    d.settings.ao.model = setup.text(QStringLiteral("ao_model"));
    d.settings.ao.wavelength_nm = setup.real(QStringLiteral("wavelength_nm"));

    const Fields styles = top.object(QStringLiteral("interpolation"));
    // The field's full name goes along, so that an unknown style is refused as
    // "interpolation.amplitude".
    d.styles.amplitude =
        style_for_name(styles.name(QStringLiteral("amplitude")), styles.text(QStringLiteral("amplitude")));
    d.styles.phase =
        style_for_name(styles.name(QStringLiteral("phase")), styles.text(QStringLiteral("phase")));

    const Fields rf = top.object(QStringLiteral("rf_drive"));
    d.settings.rf.dds_pct = rf.real(QStringLiteral("dds_pct"));
    d.settings.rf.ch1_pct = rf.real(QStringLiteral("ch1_pct"));
    d.settings.rf.ch2_pct = rf.real(QStringLiteral("ch2_pct"));
    d.settings.rf.sync_wipers = rf.boolean(QStringLiteral("sync_wipers"));

    d.settings.store_timeout_s = top.object(QStringLiteral("store")).real(QStringLiteral("timeout_s"));
    d.settings.note = top.text(QStringLiteral("note"));
    d.points = read_points(top);
    return d;
}

// ---------------------------------------------------------------- writing

QJsonObject point_object(const LUTPoint& p)
{
    // The object sorts its keys, so the file shows ampl_pct, f_mhz, phase_deg whatever the order
    // here.
    return {{QStringLiteral("f_mhz"), p.f_mhz},
            {QStringLiteral("ampl_pct"), p.ampl_pct},
            {QStringLiteral("phase_deg"), p.phase_deg}};
}

// Qt's JSON document, indented: one value per line, the keys of each object in the order of their
// names, as in every file written so far.
QByteArray session_text(const SessionData& d)
{
    // Expects data that check_session has passed: JSON has no form for a NaN or an infinity, and
    // Qt would write null, which real() refuses on reading.
    const Settings& s = d.settings;
    QJsonArray points;
    for (const LUTPoint& p : d.points)
        points.append(point_object(p));
    // The order of this list has no effect on the file, where "version" comes last. The keys must
    // match those that read_fields and check_format_and_version ask for.
    const QJsonObject top{
        {QStringLiteral("format"), QLatin1String(kSessionFormatName)},
        {QStringLiteral("version"),
         QStringLiteral("%1.%2").arg(kSessionVersionMajor).arg(kSessionVersionMinor)},
        {QStringLiteral("note"), s.note},
        {QStringLiteral("setup"), QJsonObject{{QStringLiteral("f_min_mhz"), s.starting.f_min_mhz},
                                              {QStringLiteral("f_max_mhz"), s.starting.f_max_mhz},
                                              {QStringLiteral("lut_points"), s.starting.points},
                                              {QStringLiteral("start_ampl_pct"), s.starting.start_ampl_pct},
                                              {QStringLiteral("ao_model"), s.ao.model},
                                              {QStringLiteral("wavelength_nm"), s.ao.wavelength_nm}}},
        {QStringLiteral("interpolation"),
         QJsonObject{{QStringLiteral("amplitude"), lut::style_name(d.styles.amplitude)},
                     {QStringLiteral("phase"), lut::style_name(d.styles.phase)}}},
        {QStringLiteral("rf_drive"), QJsonObject{{QStringLiteral("dds_pct"), s.rf.dds_pct},
                                                 {QStringLiteral("ch1_pct"), s.rf.ch1_pct},
                                                 {QStringLiteral("ch2_pct"), s.rf.ch2_pct},
                                                 {QStringLiteral("sync_wipers"), s.rf.sync_wipers}}},
        {QStringLiteral("store"), QJsonObject{{QStringLiteral("timeout_s"), s.store_timeout_s}}},
        {QStringLiteral("points"), points},
    };
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool in_number(char c)
{
    // Any character that can occur in a JSON number, with no regard to its order; enough to find
    // where a number begins and ends.
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A number Qt's reader refuses (beyond a double's range, as 1e309): refused naming its field. The
// reader's offset lies just past the number.
[[noreturn]] void refuse_number(const QByteArray& json, qsizetype offset)
{
    // In {"store": {"timeout_s": 1e309}} the offset is 29, just past the 9; five steps back reach
    // the 1 at 24. The clamp keeps each access within the text.
    qsizetype start = std::clamp<qsizetype>(offset, 0, json.size());
    while (start > 0 && in_number(json[start - 1]))
        --start;
    // Measured from the start of the number, not from the offset; the message quotes at most 40
    // characters of it, however long it is.
    qsizetype end = start;
    while (end < json.size() && in_number(json[end]) && end - start < 40)
        ++end;
    // field_at wants the place where the value starts, 24 in the example, which gives
    // "store.timeout_s". It reads only the text before that, so whatever follows the number does
    // not matter.
    const QString field = field_at(json, start);
    const QString problem = QStringLiteral("illegal number %1 at offset %2")
                                .arg(QString::fromLatin1(json.mid(start, end - start)))
                                .arg(offset);
    // No field can be named when the number is the whole document or stands where a key is due.
    if (field.isEmpty())
        throw SessionFileError((QStringLiteral("not a JSON file: ") + problem).toStdString());
    refuse(field, problem);
}

[[noreturn]] void write_failed(const QString& path, const QString& why)
{
    // Both texts go into one arg() call, so a "%2" within the path is not taken for the place of
    // the reason.
    throw SessionFileError(QStringLiteral("Could not write %1: %2").arg(path, why).toStdString());
}

} // namespace

QByteArray session_json(const SessionData& data)
{
    // Throws before any text is made, so a caller never gets the JSON of a session that could not
    // be read back.
    check_session(data);
    return session_text(data);
}

SessionData parse_session_json(const QByteArray& json)
{
    // The steps build on each other: the syntax, then keys given twice, the format and version,
    // the fields, and last their ranges.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Handled apart from other syntax errors because the number's place in the text lets the
    // message name its field.
    if (error.error == QJsonParseError::IllegalNumber)
        refuse_number(json, error.offset);
    if (error.error != QJsonParseError::NoError)
        throw SessionFileError(QStringLiteral("not a JSON file: %1 at offset %2")
                                   .arg(error.errorString())
                                   .arg(error.offset)
                                   .toStdString());
    if (!doc.isObject())
        throw SessionFileError("not a session: the file holds no JSON object");
    // Qt's reader keeps the last of a key given twice: which one the writer meant is unknown.
    if (const std::optional<QString> twice = first_duplicate_key(json))
        refuse(*twice, QStringLiteral("given more than once"));
    const Fields top(doc.object(), QString());
    // Comes before the fields, so that a file of a newer major is reported as such and not as
    // lacking some field.
    check_format_and_version(top);
    SessionData data = read_fields(top);
    // A frequency of 0.5 for f_min_mhz is a number and gets through read_fields; it is refused
    // only here, being below 1.
    check_session(data);
    return data;
}

SessionData read_session(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SessionFileError(
            QStringLiteral("Could not open %1: %2").arg(path, file.errorString()).toStdString());
    // Refused by its size before any of it is loaded into memory; a file of exactly the bound is
    // still read.
    if (file.size() > kMaxSessionFileBytes)
        throw SessionFileError(QStringLiteral("%1 is larger than a session can be (%2 bytes, at most %3)")
                                   .arg(path)
                                   .arg(file.size())
                                   .arg(kMaxSessionFileBytes)
                                   .toStdString());
    // Read one byte beyond the bound: a file that grows while it is read is refused all the same.
    const QByteArray json = file.read(kMaxSessionFileBytes + 1);
    if (json.size() > kMaxSessionFileBytes)
        throw SessionFileError(QStringLiteral("%1 is larger than a session can be").arg(path).toStdString());
    return parse_session_json(json);
}

void check_ao_model(const SessionData& data, const QStringList& known_models)
{
    // Kept apart from check_session because the known models come from the caller; neither
    // parse_session_json nor write_session calls it, so a file naming another model can still be
    // read. "None" is accepted in any case of letters, the other names only as spelled in the
    // list.
    const QString& name = data.settings.ao.model;
    if (name.compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0 || known_models.contains(name))
        return;
    refuse(QStringLiteral("setup.ao_model"), QStringLiteral("unknown AO model %1").arg(quoted(name)));
}

void write_session(const QString& path, const SessionData& data)
{
    // The JSON is made, and with it every value checked, before the file function is called: a
    // refused session throws with the file at path not yet touched.
    if (const std::optional<QString> why = write_file_durably(path, session_json(data)))
        write_failed(path, *why);
}

} // namespace session
