// The session file: bit-exact round trips, refused files and sessions naming their field, atomic
// writes.
#include "lut/interp_styles.h"
#include "session/session_file.h"
#include "support/session_checks.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// A file that can't be opened gives an empty array rather than a failure, so the caller's
// comparison with the expected text is what reports it.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for writing only truncates, so a second call on the same path replaces the content. The
// file object closes at the end of the function, so the bytes are flushed before a caller reads
// the path. A failed check in here returns from this helper only.
void put_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A valid file as JSON, to be spoilt one field at a time.
QJsonObject valid_object()
{
    // Other tests depend on these numbers. The text edits look for the phases -12.5 (second point)
    // and 200 (third point) and for the default lower frequency of 100, and the bracketed paths
    // use indexes 0 to 3. Changing a value or removing a point means changing those rows too.
    session::SessionData d;
    d.points = {{100.0, 0.0, 0.0}, {120.0, 60.0, -12.5}, {140.0, 0.0, 200.0}, {150.0, 10.0, 0.0}};
    return QJsonDocument::fromJson(session::session_json(d)).object();
}

// Sets (or, with an undefined value, removes) the field at a dotted path; "points[2].ampl_pct"
// reaches into the list.
QJsonValue with_field(QJsonValue at, QStringList path, const QJsonValue& value)
{
    // The path is used up one key per call. When none is left, the value takes the place of
    // whatever stood here, which ends the recursion.
    if (path.isEmpty())
        return value;
    const QString key = path.takeFirst();
    const qsizetype bracket = key.indexOf(QLatin1Char('['));
    // For "points[2]" the bracket is at 6: the name is "points", the rest after the bracket is
    // "2]", and dropping its last character leaves index 2.
    if (bracket >= 0) {
        const QString name = key.left(bracket);
        const int index = key.mid(bracket + 1).chopped(1).toInt();
        QJsonObject object = at.toObject();
        QJsonArray list = object.value(name).toArray();
        // The index must lie within the list, as nothing here extends it. If the path ends at the
        // bracket, as in "points[2]", the recursion returns the value itself and the whole element
        // is replaced.
        list[index] = with_field(list[index], path, value);
        // Qt's JSON values are copies, so the changed list has to be put back into its object, and
        // that object returned to the level above, or the change would be lost.
        object[name] = list;
        return object;
    }
    QJsonObject object = at.toObject();
    // Removal is done one level above the field, by the object that holds its key, and only when
    // the key is the last of the path.
    if (path.isEmpty() && value.isUndefined())
        object.remove(key);
    else
        object[key] = with_field(object.value(key), path, value);
    return object;
}

QByteArray spoilt(const QString& path, const QJsonValue& value)
{
    // Splitting at the dots turns "points[1].ampl_pct" into two steps, "points[1]" and "ampl_pct";
    // with_field takes the bracket apart itself.
    return QJsonDocument(with_field(valid_object(), path.split(QLatin1Char('.')), value).toObject()).toJson();
}

// The valid file's text with its first `from` replaced: for what a JSON document cannot hold (a
// key given twice, a number beyond a double's range).
QByteArray edited(const QByteArray& from, const QByteArray& to)
{
    // The search strings rely on Qt's indented output: one blank after the colon, and keys in
    // alphabetical order. So "f_min_mhz" is followed by a comma, while "phase_deg", last in its
    // point, is not.
    QByteArray text = QJsonDocument(valid_object()).toJson();
    const qsizetype at = text.indexOf(from);
    // If the text to replace is not found, the result is a marker that is no JSON. The row then
    // fails on its message instead of testing an unchanged, valid file.
    return at < 0 ? QByteArray("(no ") + from + ')' : text.replace(at, from.size(), to);
}

// Gives the refusal as text, so a test can compare it with the expected message. The bracketed
// result for an accepted file matches no expected message, and an exception of another type passes
// through and fails the test.
QString refusal(const QByteArray& json)
{
    try {
        session::parse_session_json(json);
    } catch (const session::SessionFileError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(accepted)");
}

// The counterpart of refusal for the writing side. It only builds the JSON text, so no file is
// touched whatever the outcome.
QString write_refusal(const session::SessionData& d)
{
    try {
        session::session_json(d);
    } catch (const session::SessionFileError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(written)");
}

// A finite double of any bit pattern but the negative zero.
double any_finite(QRandomGenerator& rng)
{
    // Drawing all 64 bits reaches subnormals and extreme exponents that an evenly spread range
    // would hardly ever give. Infinities and NaNs share one of the 2048 exponent patterns, so a
    // redraw is rare. Negative zero is left out because the file reads it back as positive zero.
    for (;;) {
        const double x = std::bit_cast<double>(rng.generate64());
        if (std::isfinite(x) && !(x == 0.0 && std::signbit(x)))
            return x;
    }
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills a table
// first, and the slot of the same name without the ending then runs once per row. The class has no
// fields, so the tests share no state, and each one that needs files makes its own temporary
// folder.
class TestSessionFile : public QObject {
    Q_OBJECT

private slots:
    void random_sessions_round_trip_bit_for_bit();
    void numbers_read_back_bit_for_bit_data();
    void numbers_read_back_bit_for_bit();
    void numbers_of_any_bit_pattern_read_back();
    void negative_zero_reads_back_as_zero();
    void texts_read_back_as_written();
    void unwritable_sessions_are_refused_naming_the_field();
    void malformed_files_are_refused_naming_the_field_data();
    void malformed_files_are_refused_naming_the_field();
    void unknown_fields_and_newer_minor_versions_are_read();
    void unknown_ao_model_is_refused();
    void oversized_file_is_refused_unread();
    void file_is_one_value_per_line();
    void failed_write_keeps_the_old_file();
};

void TestSessionFile::random_sessions_round_trip_bit_for_bit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The fixed seed gives the same sessions on every run, so the round number in a failure
    // message is enough to reproduce it.
    QRandomGenerator rng(20261216);
    for (int round = 0; round < 40; ++round) {
        // Round 0 asks for the largest session allowed, 4096 points, so the upper bound itself
        // makes the trip through a file.
        const session::SessionData written =
            random_session(rng, round == 0 ? session::SessionData::kMaxPoints : -1);
        const QString path = dir.filePath(QStringLiteral("s%1.aocsession").arg(round));
        session::write_session(path, written);
        const session::SessionData read = session::read_session(path);
        QVERIFY2(same_session(read, written), qPrintable(QStringLiteral("round %1").arg(round)));
        // The text of what was read is the text that was written.
        QCOMPARE(session::session_json(read), file_bytes(path));
    }
}

void TestSessionFile::numbers_read_back_bit_for_bit_data()
{
    QTest::addColumn<double>("x");
    QTest::newRow("whole") << 100.0;
    QTest::newRow("fraction") << 0.1;
    // This is the double next to 0.3, the result of 0.1 + 0.2. Written with fewer than seventeen
    // digits it would read back as 0.3 or another neighbour.
    QTest::newRow("seventeen digits") << 0.30000000000000004;
    QTest::newRow("tiny") << 1.5e-7;
    // 2^53 is 9007199254740992. Above it doubles lie 2 apart, so this is the very next one, and an
    // error of one step would show.
    QTest::newRow("whole beyond 2^53") << 9007199254740994.0;
    // About 2.56e19, which is beyond both the signed and the unsigned 64-bit range, so it cannot
    // pass through a 64-bit integer on the way. The row below it still fits a signed one.
    QTest::newRow("whole beyond 2^63") << 6397661729604124672.0 * 4.0;
    QTest::newRow("whole below 2^63") << 6397661729604124672.0;
    QTest::newRow("1e21") << 1e21;
    QTest::newRow("three-digit exponent") << 1e100;
    QTest::newRow("largest") << std::numeric_limits<double>::max();
    QTest::newRow("smallest normal") << std::numeric_limits<double>::min();
    // About 4.9e-324, the smallest positive double: any rounding down on the way makes it zero.
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
}

// Every number field keeps its value bit for bit: points (a phase takes any finite value, a
// frequency any above zero) and the settings within their boxes' ranges.
void TestSessionFile::numbers_read_back_bit_for_bit()
{
    QFETCH(double, x);
    session::SessionData d;
    // 100 / (1 + x) stays within the amplitude's 0 to 100 for every positive x: 100 gives about
    // 0.99, and the largest double gives a value next to zero. The second point carries -x because
    // only the phase may be negative.
    d.points = {{x, 100.0 / (1.0 + x), x}, {100.0, 50.0, -x}};
    // A value within each setting's range that carries x's digits.
    const double fraction = x / (1.0 + x);
    // The fraction lies between 0 and 1, so each sum stays inside its range. For x = 100 it is
    // about 0.990, which gives a lower frequency of 1.990, a start amplitude of 99.0 and a timeout
    // of 5.990. For the largest double it is exactly 1, and the values are still allowed.
    d.settings.starting.f_min_mhz = 1.0 + fraction;
    d.settings.starting.f_max_mhz = 10000.0 - fraction;
    d.settings.starting.start_ampl_pct = 100.0 * fraction;
    d.settings.ao.wavelength_nm = 0.1 + fraction;
    d.settings.rf = {fraction, 100.0 * fraction, 100.0 - fraction, true};
    d.settings.store_timeout_s = 5.0 + fraction;
    const session::SessionData read = session::parse_session_json(session::session_json(d));
    QVERIFY(same_session(read, d));
}

void TestSessionFile::numbers_of_any_bit_pattern_read_back()
{
    QRandomGenerator rng(4242);
    session::SessionData d;
    d.points.resize(session::SessionData::kMaxPoints);
    // Each column keeps to its own rule: the frequency loses its sign since values below zero are
    // refused, the amplitude is drawn from 0 up to but not including 100, and the phase keeps any
    // sign. With 4096 points that makes 8192 random bit patterns.
    for (LUTPoint& p : d.points)
        p = {std::fabs(any_finite(rng)), rng.generateDouble() * 100.0, any_finite(rng)};
    const session::SessionData read = session::parse_session_json(session::session_json(d));
    QVERIFY(same_session(read, d));
}

// The file has no negative zero: it is written as zero and so reads back as zero. The window never
// stores one (an edit adds +0.0), so nothing that was tuned is lost.
void TestSessionFile::negative_zero_reads_back_as_zero()
{
    session::SessionData d;
    d.points = {{0.0, -0.0, -0.0}};
    d.settings.rf.dds_pct = -0.0;
    const session::SessionData read = session::parse_session_json(session::session_json(d));
    QCOMPARE(read.points.size(), std::size_t(1));
    for (const double x : {read.points[0].ampl_pct, read.points[0].phase_deg, read.settings.rf.dds_pct}) {
        QCOMPARE(x, 0.0);
        // Negative zero compares equal to zero, so the comparison above cannot tell them apart;
        // only the sign bit does.
        QVERIFY(!std::signbit(x));
    }
}

void TestSessionFile::texts_read_back_as_written()
{
    session::SessionData d;
    // The samples cover what JSON must escape (quotes, backslash, control characters), an embedded
    // NUL that would end a C string, and a character outside the 16-bit range, which QString holds
    // as two units.
    const QString notes[] = {
        QString(),
        QStringLiteral("AO #7, \"bench\" 2 \\ left"),
        QStringLiteral("ctrl \x01\x1f del \x7f nul ") + QChar(0) + QStringLiteral(" tab\tnew\nline"),
        QStringLiteral("\u00B5m \u00B0 \U0001F52D"),
    };
    for (const QString& note : notes) {
        d.settings.note = note;
        // The model carries the same odd texts as the note. Parsing takes any model name, because
        // the check against the known devices is a separate call, check_ao_model.
        d.settings.ao.model = note.isEmpty() ? QStringLiteral("None") : note;
        const session::SessionData read = session::parse_session_json(session::session_json(d));
        QCOMPARE(read.settings.note, note);
        QCOMPARE(read.settings.ao.model, d.settings.ao.model);
    }
}

// What no reader would take back is not written: the refusal names the field, as a read does, and
// no file is made.
void TestSessionFile::unwritable_sessions_are_refused_naming_the_field()
{
    using Spoil = void (*)(session::SessionData&);
    // Each case spoils one field of an otherwise valid session and gives the whole expected
    // message. The lambdas capture nothing, which lets them convert to the plain function pointer
    // type. A frequency has only a lower bound, hence "below", where the other ranges say
    // "outside".
    const std::pair<Spoil, QString> cases[] = {
        {[](session::SessionData& d) { d.points[1].phase_deg = std::nan(""); },
         QStringLiteral("points[1].phase_deg: nan is not a finite number")},
        {[](session::SessionData& d) { d.points[0].f_mhz = std::numeric_limits<double>::infinity(); },
         QStringLiteral("points[0].f_mhz: inf is not a finite number")},
        {[](session::SessionData& d) { d.points[0].f_mhz = -1.0; },
         QStringLiteral("points[0].f_mhz: -1.0 is below 0.0")},
        {[](session::SessionData& d) { d.points[1].ampl_pct = 150.0; },
         QStringLiteral("points[1].ampl_pct: 150.0 is outside 0.0 to 100.0")},
        {[](session::SessionData& d) { d.settings.starting.f_min_mhz = std::nan(""); },
         QStringLiteral("setup.f_min_mhz: nan is not a finite number")},
        {[](session::SessionData& d) { d.settings.starting.points = 7; },
         QStringLiteral("setup.lut_points: 7.0 is outside 8.0 to 4096.0")},
        {[](session::SessionData& d) { d.settings.rf.ch1_pct = -std::numeric_limits<double>::infinity(); },
         QStringLiteral("rf_drive.ch1_pct: -inf is not a finite number")},
        {[](session::SessionData& d) { d.settings.store_timeout_s = 4.0; },
         QStringLiteral("store.timeout_s: 4.0 is outside 5.0 to 600.0")},
        {[](session::SessionData& d) { d.styles.phase = 99; },
         QStringLiteral("interpolation.phase: unknown style 99 (known: Spot, Step, Linear, Linear Extend, "
                        "B-Spline)")},
        {[](session::SessionData& d) {
             // The added points are valid in themselves, so only their number, 4097, can be the
             // reason for the refusal.
             d.points.resize(session::SessionData::kMaxPoints + 1, {100.0, 1.0, 0.0});
         },
         QStringLiteral("points: 4097 points, at most 4096")},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refused.aocsession"));
    for (const auto& [spoil, message] : cases) {
        session::SessionData d;
        d.points = {{100.0, 10.0, 0.0}, {120.0, 50.0, 0.0}};
        // Checked before spoiling, so that the refusal that follows can come only from the spoilt
        // field.
        QCOMPARE(write_refusal(d), QStringLiteral("(written)"));
        spoil(d);
        QCOMPARE(write_refusal(d), message);
        QVERIFY_THROWS_EXCEPTION(session::SessionFileError, session::write_session(path, d));
        // All cases share this path, so a file made by one of them would also be found here.
        QVERIFY(!QFile::exists(path));
    }
}

// The messages are beginnings, not whole texts: the test compares with startsWith. This leaves
// open the parser's own wording after "not a JSON file: " and the number after "at offset ".
void TestSessionFile::malformed_files_are_refused_naming_the_field_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    // An undefined value is the sign for with_field to remove the key instead of setting it.
    const QJsonValue removed(QJsonValue::Undefined);
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << QStringLiteral("not a JSON file: ");
    QTest::newRow("a list") << QByteArray("[1, 2]")
                            << QStringLiteral("not a session: the file holds no JSON object");
    QTest::newRow("format") << spoilt(QStringLiteral("format"), QStringLiteral("lut"))
                            << QStringLiteral("format: not an ao-compensation-tool session file");
    QTest::newRow("newer major") << spoilt(QStringLiteral("version"), QStringLiteral("2.0"))
                                 << QStringLiteral(
                                        "version: 2.0 is newer than this tool reads (1.x); open it "
                                        "with a newer version of the tool");
    QTest::newRow("older major") << spoilt(QStringLiteral("version"), QStringLiteral("0.9"))
                                 << QStringLiteral("version: 0.9 is not a known version");
    QTest::newRow("version form") << spoilt(QStringLiteral("version"), QStringLiteral("1"))
                                  << QStringLiteral("version: '1' is not of the form major.minor");
    QTest::newRow("version missing") << spoilt(QStringLiteral("version"), removed)
                                     << QStringLiteral("version: missing");
    QTest::newRow("f_min text") << spoilt(QStringLiteral("setup.f_min_mhz"), QStringLiteral("100"))
                                << QStringLiteral("setup.f_min_mhz: not a number");
    QTest::newRow("f_max range") << spoilt(QStringLiteral("setup.f_max_mhz"), 0.5)
                                 << QStringLiteral("setup.f_max_mhz: 0.5 is outside 1.0 to 10000.0");
    // 16.5 lies within 8 to 4096, so the range check would pass it and only the whole-number check
    // can refuse it.
    QTest::newRow("points fraction") << spoilt(QStringLiteral("setup.lut_points"), 16.5)
                                     << QStringLiteral("setup.lut_points: 16.5 is not a whole number");
    QTest::newRow("points range") << spoilt(QStringLiteral("setup.lut_points"), 4097)
                                  << QStringLiteral("setup.lut_points: 4097.0 is outside 8.0 to 4096.0");
    QTest::newRow("start ampl") << spoilt(QStringLiteral("setup.start_ampl_pct"), -1)
                                << QStringLiteral("setup.start_ampl_pct: -1.0 is outside 0.0 to 100.0");
    QTest::newRow("model") << spoilt(QStringLiteral("setup.ao_model"), 1)
                           << QStringLiteral("setup.ao_model: not a text");
    QTest::newRow("wavelength") << spoilt(QStringLiteral("setup.wavelength_nm"), 0)
                                << QStringLiteral("setup.wavelength_nm: 0.0 is outside 0.1 to 20000.0");
    QTest::newRow("setup missing") << spoilt(QStringLiteral("setup"), removed)
                                   << QStringLiteral("setup: missing");
    QTest::newRow("style") << spoilt(QStringLiteral("interpolation.phase"), QStringLiteral("Cubic"))
                           << QStringLiteral("interpolation.phase: unknown style 'Cubic' (known: Spot, Step, "
                                             "Linear, Linear Extend, B-Spline)");
    QTest::newRow("rf level") << spoilt(QStringLiteral("rf_drive.ch2_pct"), 100.5)
                              << QStringLiteral("rf_drive.ch2_pct: 100.5 is outside 0.0 to 100.0");
    QTest::newRow("sync") << spoilt(QStringLiteral("rf_drive.sync_wipers"), QStringLiteral("yes"))
                          << QStringLiteral("rf_drive.sync_wipers: not true or false");
    QTest::newRow("timeout") << spoilt(QStringLiteral("store.timeout_s"), 4.9)
                             << QStringLiteral("store.timeout_s: 4.9 is outside 5.0 to 600.0");
    QTest::newRow("note") << spoilt(QStringLiteral("note"), 5) << QStringLiteral("note: not a text");
    QTest::newRow("points not a list")
        << spoilt(QStringLiteral("points"), QJsonObject()) << QStringLiteral("points: not a list");
    // The path ends at the bracket, so the number 7 replaces the entire third point.
    QTest::newRow("point not an object")
        << spoilt(QStringLiteral("points[2]"), 7) << QStringLiteral("points[2]: not an object");
    QTest::newRow("amplitude") << spoilt(QStringLiteral("points[1].ampl_pct"), 150)
                               << QStringLiteral("points[1].ampl_pct: 150.0 is outside 0.0 to 100.0");
    QTest::newRow("frequency") << spoilt(QStringLiteral("points[3].f_mhz"), -0.001)
                               << QStringLiteral("points[3].f_mhz: -0.001 is below 0.0");
    QTest::newRow("phase missing") << spoilt(QStringLiteral("points[0].phase_deg"), removed)
                                   << QStringLiteral("points[0].phase_deg: missing");
    QJsonArray many;
    // The loop includes its bound and so appends 4097 points, one more than allowed.
    for (int i = 0; i <= session::SessionData::kMaxPoints; ++i)
        many.append(QJsonObject{{QStringLiteral("f_mhz"), 100.0 + i},
                                {QStringLiteral("ampl_pct"), 1.0},
                                {QStringLiteral("phase_deg"), 0.0}});
    QTest::newRow("4097 points") << spoilt(QStringLiteral("points"), many)
                                 << QStringLiteral("points: 4097 points, at most 4096");

    QTest::newRow("key twice") << edited("\"f_min_mhz\": 100,", "\"f_min_mhz\": 100, \"f_min_mhz\": 101,")
                               << QStringLiteral("setup.f_min_mhz: given more than once");
    QTest::newRow("key twice, escaped")
        << edited("\"f_min_mhz\": 100,", "\"f_min_mhz\": 100, \"f_min\\u005fmhz\": 101,")
        << QStringLiteral("setup.f_min_mhz: given more than once");
    QTest::newRow("key twice at the top") << edited("\"note\": \"\",", "\"note\": \"\", \"note\": \"a\",")
                                          << QStringLiteral("note: given more than once");
    // A key may hold a NUL: the message shows it escaped instead of ending there.
    QTest::newRow("key with a NUL twice")
        << edited("\"note\": \"\",", "\"note\": \"\", \"\\u0000k\": 1, \"\\u0000k\": 2,")
        << QStringLiteral("\\u0000k: given more than once");
    // The first phase of 200 in the text belongs to the third point, hence index 2 in the message.
    QTest::newRow("key twice in a point")
        << edited("\"phase_deg\": 200", "\"phase_deg\": 200, \"phase_deg\": 0")
        << QStringLiteral("points[2].phase_deg: given more than once");
    // The largest double is about 1.8e308, so 1e309 has no finite value. The message quotes the
    // number as it stands in the text.
    QTest::newRow("number too large") << edited("\"f_min_mhz\": 100,", "\"f_min_mhz\": 1e309,")
                                      << QStringLiteral("setup.f_min_mhz: illegal number 1e309 at offset ");
    QTest::newRow("number too large in a point")
        << edited("\"phase_deg\": -12.5", "\"phase_deg\": -1e400")
        << QStringLiteral("points[1].phase_deg: illegal number -1e400 at offset ");
}

void TestSessionFile::malformed_files_are_refused_naming_the_field()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    const QString got = refusal(json);
    QVERIFY2(got.startsWith(message), qPrintable(got));
}

void TestSessionFile::unknown_fields_and_newer_minor_versions_are_read()
{
    // Only the major version decides: 1.7 is read, while the table above has 2.0 refused. Unknown
    // keys are added at three depths, in the top object, in the setup and in one point. Each
    // nested object is a copy and has to be stored back after its change.
    QJsonObject object = valid_object();
    object[QStringLiteral("version")] = QStringLiteral("1.7");
    object[QStringLiteral("written_by")] = QStringLiteral("a later tool");
    QJsonObject setup = object[QStringLiteral("setup")].toObject();
    setup[QStringLiteral("ao_temperature_c")] = 21.5;
    object[QStringLiteral("setup")] = setup;
    QJsonArray points = object[QStringLiteral("points")].toArray();
    QJsonObject p1 = points[1].toObject();
    p1[QStringLiteral("locked")] = true;
    points[1] = p1;
    object[QStringLiteral("points")] = points;
    // Keys given twice in a text are no keys of the file.
    object[QStringLiteral("note")] = QStringLiteral("{\"note\": 1, \"note\": 2}");

    const session::SessionData read = session::parse_session_json(QJsonDocument(object).toJson());
    QCOMPARE(read.points.size(), std::size_t(4));
    QCOMPARE(read.points[1].ampl_pct, 60.0);
    QCOMPARE(read.points[2].phase_deg, 200.0); // a seeded phase beyond half a turn is kept
    // The default count of 16 still arrives, so the unknown key beside it in the setup did not
    // disturb its neighbours.
    QCOMPARE(read.settings.starting.points, 16);
}

void TestSessionFile::unknown_ao_model_is_refused()
{
    QStringList known;
    for (const std::string& name : vexa::AODeviceList::GetList())
        known << QString::fromStdString(name);
    // The loop below takes the first entry, which an empty list does not have.
    QVERIFY(!known.isEmpty());
    session::SessionData d;
    // Trimming turns " none" into "none", so the lower-case spelling has to be accepted as well as
    // "None". A refusal would throw and fail the test here.
    for (const QString& name : {QStringLiteral("None"), QStringLiteral(" none"), known.front()}) {
        d.settings.ao.model = name.trimmed();
        session::check_ao_model(d, known);
    }
    d.settings.ao.model = QStringLiteral("XY-1");
    try {
        session::check_ao_model(d, known);
        QFAIL("an unknown model was taken");
    } catch (const session::SessionFileError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("setup.ao_model: unknown AO model 'XY-1'"));
    }
}

void TestSessionFile::oversized_file_is_refused_unread()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.aocsession"));
    // A valid session padded with blanks beyond the bound: only the size refuses it.
    QByteArray json = session::session_json(session::SessionData{});
    // Pads the text to exactly the bound. JSON allows blanks after the value, so the session stays
    // valid.
    json.append(QByteArray(session::kMaxSessionFileBytes - json.size(), ' '));
    put_bytes(path, json);
    session::read_session(path); // at the bound: read
    // One more blank makes 4194305 bytes, the number the message below must name; the bound itself
    // is 4194304, or 4 * 1024 * 1024.
    put_bytes(path, json + ' ');
    try {
        session::read_session(path);
        QFAIL("a file above the bound was read");
    } catch (const session::SessionFileError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(
                     QStringLiteral("larger than a session can be (4194305 bytes")),
                 e.what());
    }
}

void TestSessionFile::file_is_one_value_per_line()
{
    // Diff-friendly: changing one value of one point changes one line of the file.
    QRandomGenerator rng(7);
    session::SessionData d = random_session(rng, 64);
    const QList<QByteArray> before = session::session_json(d).split('\n');
    // An amplitude a between 0 and 100 becomes a value between 1 and 51, so the session stays
    // writable: 80 gives 41. Only a = 2 would be left unchanged, and the fixed seed makes the
    // drawn value the same on every run.
    d.points[40].ampl_pct = d.points[40].ampl_pct / 2.0 + 1.0;
    const QList<QByteArray> after = session::session_json(d).split('\n');
    // Equal line counts come first, since the loop compares line by line and uses the same index
    // for both lists.
    QCOMPARE(after.size(), before.size());
    int differing = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        differing += before[i] != after[i] ? 1 : 0;
    QCOMPARE(differing, 1);
    QVERIFY(before.contains("    \"format\": \"ao-compensation-tool session\","));
    // No comma follows the version, because it is the last key of its object.
    QVERIFY(before.contains("    \"version\": \"1.0\""));
}

void TestSessionFile::failed_write_keeps_the_old_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.aocsession"));
    session::SessionData old;
    old.settings.note = QStringLiteral("the old file");
    session::write_session(path, old);
    const QByteArray old_bytes = file_bytes(path);

    session::SessionData bad = old;
    // Everything but the NaN phase is valid, so the refusal must name that field. The path already
    // holds a good file, and its bytes are compared again afterwards.
    bad.points = {{100.0, 50.0, std::nan("")}};
    try {
        session::write_session(path, bad);
        QFAIL("a session with a NaN phase was written");
    } catch (const session::SessionFileError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("points[0].phase_deg: nan is not a finite number"));
    }
    QCOMPARE(file_bytes(path), old_bytes);

    // A folder that cannot exist (its parent is a file): the writer says why.
    const QString impossible = path + QStringLiteral("/inside.aocsession");
    try {
        session::write_session(impossible, old);
        QFAIL("a file below a file was written");
    } catch (const session::SessionFileError& e) {
        // Only the beginning is compared, with the path in it, because the reason after the colon
        // comes from the system.
        QVERIFY2(
            QString::fromUtf8(e.what()).startsWith(QStringLiteral("Could not write ") + impossible + ": "),
            e.what());
    }
    QCOMPARE(file_bytes(path), old_bytes);
    // The one entry is the old file itself, after one refused session and one write that could not
    // be carried out.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1); // no temporary left
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSessionFile)
#include "test_session_file.moc"
