// The session file: bit-exact round trips, refused files naming their field, atomic writes.
#include "lut/interp_styles.h"
#include "session/json_writer.h"
#include "session/session_file.h"
#include "support/session_checks.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A valid file as JSON, to be spoilt one field at a time.
QJsonObject valid_object()
{
    session::SessionData d;
    d.points = {{100.0, 0.0, 0.0}, {120.0, 60.0, -12.5}, {140.0, 0.0, 200.0}, {150.0, 10.0, 0.0}};
    return QJsonDocument::fromJson(session::session_json(d)).object();
}

// Sets (or, with an undefined value, removes) the field at a dotted path; "points[2].ampl_pct"
// reaches into the list.
QJsonValue with_field(QJsonValue at, QStringList path, const QJsonValue& value)
{
    if (path.isEmpty())
        return value;
    const QString key = path.takeFirst();
    const qsizetype bracket = key.indexOf(QLatin1Char('['));
    if (bracket >= 0) {
        const QString name = key.left(bracket);
        const int index = key.mid(bracket + 1).chopped(1).toInt();
        QJsonObject object = at.toObject();
        QJsonArray list = object.value(name).toArray();
        list[index] = with_field(list[index], path, value);
        object[name] = list;
        return object;
    }
    QJsonObject object = at.toObject();
    if (path.isEmpty() && value.isUndefined())
        object.remove(key);
    else
        object[key] = with_field(object.value(key), path, value);
    return object;
}

QByteArray spoilt(const QString& path, const QJsonValue& value)
{
    return QJsonDocument(with_field(valid_object(), path.split(QLatin1Char('.')), value).toObject()).toJson();
}

// The valid file's text with its first `from` replaced: for what a JSON document cannot hold (a
// key given twice, a number beyond a double's range).
QByteArray edited(const QByteArray& from, const QByteArray& to)
{
    QByteArray text = QJsonDocument(valid_object()).toJson();
    const qsizetype at = text.indexOf(from);
    return at < 0 ? QByteArray("(no ") + from + ')' : text.replace(at, from.size(), to);
}

QString refusal(const QByteArray& json)
{
    try {
        session::parse_session_json(json);
    } catch (const session::SessionFileError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(accepted)");
}

// The session as Qt's own JSON document: the reference for the text the writer streams.
QByteArray qt_document_text(const session::SessionData& d)
{
    const auto style = [](int id) {
        for (const auto& item : lut::standard_interp_items())
            if (item.second == id)
                return item.first;
        return QString();
    };
    const session::Settings& s = d.settings;
    QJsonArray points;
    for (const LUTPoint& p : d.points)
        points.append(QJsonObject{{QStringLiteral("f_mhz"), p.f_mhz},
                                  {QStringLiteral("ampl_pct"), p.ampl_pct},
                                  {QStringLiteral("phase_deg"), p.phase_deg}});
    const QJsonObject top{
        {QStringLiteral("format"), QStringLiteral("ao-compensation-tool session")},
        {QStringLiteral("version"), QStringLiteral("1.0")},
        {QStringLiteral("note"), s.note},
        {QStringLiteral("setup"), QJsonObject{{QStringLiteral("f_min_mhz"), s.starting.f_min_mhz},
                                              {QStringLiteral("f_max_mhz"), s.starting.f_max_mhz},
                                              {QStringLiteral("lut_points"), s.starting.points},
                                              {QStringLiteral("start_ampl_pct"), s.starting.start_ampl_pct},
                                              {QStringLiteral("ao_model"), s.ao.model},
                                              {QStringLiteral("wavelength_nm"), s.ao.wavelength_nm}}},
        {QStringLiteral("interpolation"),
         QJsonObject{{QStringLiteral("amplitude"), style(d.styles.amplitude)},
                     {QStringLiteral("phase"), style(d.styles.phase)}}},
        {QStringLiteral("rf_drive"), QJsonObject{{QStringLiteral("dds_pct"), s.rf.dds_pct},
                                                 {QStringLiteral("ch1_pct"), s.rf.ch1_pct},
                                                 {QStringLiteral("ch2_pct"), s.rf.ch2_pct},
                                                 {QStringLiteral("sync_wipers"), s.rf.sync_wipers}}},
        {QStringLiteral("store"), QJsonObject{{QStringLiteral("timeout_s"), s.store_timeout_s}}},
        {QStringLiteral("points"), points},
    };
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

QByteArray json_number(double x)
{
    std::string text;
    session::append_json_number(text, x);
    return QByteArray::fromStdString(text);
}

} // namespace

class TestSessionFile : public QObject {
    Q_OBJECT

private slots:
    void random_sessions_round_trip_bit_for_bit();
    void numbers_are_written_as_qt_writes_them_data();
    void numbers_are_written_as_qt_writes_them();
    void numbers_of_every_magnitude_are_written_as_qt_writes_them();
    void written_text_is_qts_own_document_text();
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
    QRandomGenerator rng(20261216);
    for (int round = 0; round < 40; ++round) {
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

void TestSessionFile::numbers_are_written_as_qt_writes_them_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QByteArray>("text");
    const double min_normal = std::numeric_limits<double>::min();
    const double max = std::numeric_limits<double>::max();
    const double min_sub = std::numeric_limits<double>::denorm_min();
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("negative zero") << -0.0 << QByteArray("0");
    QTest::newRow("whole") << 100.0 << QByteArray("100");
    QTest::newRow("fraction") << 0.1 << QByteArray("0.1");
    QTest::newRow("negative") << -12.5 << QByteArray("-12.5");
    QTest::newRow("tie prefers fixed") << 10000.0 << QByteArray("10000");
    QTest::newRow("exponent is shorter") << 100000.0 << QByteArray("1e+05");
    QTest::newRow("small tie") << 0.001 << QByteArray("0.001");
    QTest::newRow("small exponent") << 1.5e-7 << QByteArray("1.5e-07");
    QTest::newRow("zeros not further digits") << 6397661729604124672.0 << QByteArray("6397661729604125000");
    QTest::newRow("three-digit exponent") << 1e100 << QByteArray("1e+100");
    QTest::newRow("largest") << max << QByteArray("1.7976931348623157e+308");
    QTest::newRow("smallest normal") << min_normal << QByteArray("2.2250738585072014e-308");
    QTest::newRow("smallest subnormal") << min_sub << QByteArray("5e-324");
    QTest::newRow("seventeen digits") << 0.30000000000000004 << QByteArray("0.30000000000000004");
}

void TestSessionFile::numbers_are_written_as_qt_writes_them()
{
    QFETCH(double, x);
    QFETCH(QByteArray, text);
    QCOMPARE(json_number(x), text);
    QCOMPARE(json_number(x), QByteArray::number(x, 'g', QLocale::FloatingPointShortest));
}

void TestSessionFile::numbers_of_every_magnitude_are_written_as_qt_writes_them()
{
    // Qt's own number text is the reference: any bit pattern, values on a decimal grid (short
    // digits at every exponent) and values within the boxes' ranges.
    QRandomGenerator rng(4242);
    for (int i = 0; i < 300000; ++i) {
        double x = 0.0;
        switch (i % 3) {
        case 0:
            x = std::bit_cast<double>(rng.generate64());
            if (!std::isfinite(x))
                continue;
            break;
        case 1:
            x = double(rng.bounded(1, 100000)) * std::pow(10.0, int(rng.bounded(-30, 30)));
            break;
        default:
            x = rng.generateDouble() * 10000.0;
        }
        if (rng.bounded(2) == 1)
            x = -x;
        const QByteArray expected = QByteArray::number(x, 'g', QLocale::FloatingPointShortest);
        if (json_number(x) != expected)
            QFAIL(qPrintable(QStringLiteral("%1 written as %2")
                                 .arg(QString::fromLatin1(expected), QString::fromLatin1(json_number(x)))));
    }
}

void TestSessionFile::written_text_is_qts_own_document_text()
{
    // A file written by this tool is, byte for byte, what Qt's JSON writer makes of the same
    // document: files from earlier versions diff cleanly against new ones.
    QRandomGenerator rng(1612);
    std::vector<session::SessionData> sessions;
    sessions.push_back(session::SessionData{}); // no points: an empty list
    for (int round = 0; round < 30; ++round)
        sessions.push_back(random_session(rng, round == 0 ? session::SessionData::kMaxPoints : -1));
    session::SessionData odd = random_session(rng, 3);
    odd.points[0] = {0.0, 0.0, -0.0};
    odd.points[1] = {1.7976931348623157e308, 100.0, 5e-324};
    odd.points[2] = {6397661729604124672.0, 1e-5, -1e21};
    odd.settings.note = QStringLiteral("ctrl \x01\x1f del \x7f nul ") + QChar(0) + QStringLiteral(" lone ")
                        + QChar(0xD800) + QStringLiteral(" \U0001F52D");
    sessions.push_back(odd);
    for (std::size_t i = 0; i < sessions.size(); ++i)
        QVERIFY2(session::session_json(sessions[i]) == qt_document_text(sessions[i]),
                 qPrintable(QStringLiteral("session %1").arg(i)));
}

void TestSessionFile::malformed_files_are_refused_naming_the_field_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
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
    QTest::newRow("point not an object")
        << spoilt(QStringLiteral("points[2]"), 7) << QStringLiteral("points[2]: not an object");
    QTest::newRow("amplitude") << spoilt(QStringLiteral("points[1].ampl_pct"), 150)
                               << QStringLiteral("points[1].ampl_pct: 150.0 is outside 0.0 to 100.0");
    QTest::newRow("frequency") << spoilt(QStringLiteral("points[3].f_mhz"), -0.001)
                               << QStringLiteral("points[3].f_mhz: -0.001 is below 0.0");
    QTest::newRow("phase missing") << spoilt(QStringLiteral("points[0].phase_deg"), removed)
                                   << QStringLiteral("points[0].phase_deg: missing");
    QJsonArray many;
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
    QTest::newRow("key twice in a point")
        << edited("\"phase_deg\": 200", "\"phase_deg\": 200, \"phase_deg\": 0")
        << QStringLiteral("points[2].phase_deg: given more than once");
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
    QCOMPARE(read.settings.starting.points, 16);
}

void TestSessionFile::unknown_ao_model_is_refused()
{
    QStringList known;
    for (const std::string& name : vexa::AODeviceList::GetList())
        known << QString::fromStdString(name);
    QVERIFY(!known.isEmpty());
    session::SessionData d;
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
    json.append(QByteArray(session::kMaxSessionFileBytes - json.size(), ' '));
    put_bytes(path, json);
    session::read_session(path); // at the bound: read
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
    d.points[40].ampl_pct = d.points[40].ampl_pct / 2.0 + 1.0;
    const QList<QByteArray> after = session::session_json(d).split('\n');
    QCOMPARE(after.size(), before.size());
    int differing = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        differing += before[i] != after[i] ? 1 : 0;
    QCOMPARE(differing, 1);
    QVERIFY(before.contains("    \"format\": \"ao-compensation-tool session\","));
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
        QVERIFY2(
            QString::fromUtf8(e.what()).startsWith(QStringLiteral("Could not write ") + impossible + ": "),
            e.what());
    }
    QCOMPARE(file_bytes(path), old_bytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1); // no temporary left
}

QTEST_GUILESS_MAIN(TestSessionFile)
#include "test_session_file.moc"
