// The aoc program, each command run as a real process against the simulated
// bench (VEXALIB_SIM_BENCH), in a simulator state folder of each test's own:
// results, usage errors, bad files and device faults, with the device's state
// read back through the simulator's control API afterwards.
#include "app/compensation_tool.h"
#include "session/session_file.h"
#include "store/lut_store.h"
#include "support/tcp_relay.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <numeric>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(AOC_PROGRAM);
constexpr int kTimeoutMs = 60000;

// What a finished program left behind. A status of -1 means that it did not end by itself with an
// exit code: it crashed, or it was killed after the time-out. `out` is decoded as UTF-8, which
// alters bytes that are not text, so a binary table written to standard output has to be compared
// through raw_out.
struct Run {
    int status = -1;
    QString out;
    QString err;
    QByteArray raw_out; // standard output's bytes, for a file written there
    // Takes an array as an array (what list prints) and anything else as an object. Output that is
    // no JSON at all gives an empty object, in which a missing key reads as 0, false or an empty
    // string. A check that expects such a value therefore needs another beside it to show that the
    // output was parsed.
    QJsonValue json() const
    {
        return QJsonDocument::fromJson(out.toUtf8()).isArray()
                   ? QJsonValue(QJsonDocument::fromJson(out.toUtf8()).array())
                   : QJsonValue(QJsonDocument::fromJson(out.toUtf8()).object());
    }
};

// aoc's own error line ("aoc: ..."), after whatever the library wrote before it.
bool has_error_line(const QString& err)
{
    // The prefix counts at the start of the text or right after a line break, so "aoc: " in the
    // middle of a library message is not taken for an error line.
    static const QRegularExpression line(QStringLiteral("(^|\\n)aoc: "));
    return line.match(err).hasMatch();
}

// The port the library names when VEXALIB_SIM_VERBOSE asks it to say where its meter listens.
std::optional<int> announced_meter_port(const QString& err)
{
    // The line break at the end is part of the pattern because standard error arrives in pieces.
    // If "…:40" came first and "123" with the line break after it, a pattern without the break
    // would take port 40 from the first piece.
    static const QRegularExpression line(
        QStringLiteral("vexalib: simulated power meter listening on 127\\.0\\.0\\.1:([0-9]+)\n"));
    const QRegularExpressionMatch m = line.match(err);
    return m.hasMatch() ? std::optional(m.captured(1).toInt()) : std::nullopt;
}

// One simulated bench for the programs a test runs: its setting and its own state folder.
class Bench {
public:
    // The setting goes to the programs through the environment, so it shapes the simulator inside
    // each program that the bench starts. The simulator in this test process does not see it,
    // which is why a bench with a fault can still be prepared and read back from here.
    explicit Bench(const QString& setting = QString())
        : setting_(setting)
    {
    }

    // A bench whose meter a program reaches at meter_address() as a LAN meter. Each program's own
    // simulated meter binds a port of the system's choosing and names it; the test's relay, at a
    // port it holds for the bench's life, passes the program's connections on to it.
    static std::unique_ptr<Bench> with_meter(const QString& setting)
    {
        // The meter's port 0 goes in front of the caller's settings, so an empty setting works too
        // and gives a bench with the default optics and a meter.
        auto bench = std::make_unique<Bench>(QStringLiteral("meter=0; ") + setting);
        bench->meter_ = std::make_unique<TcpRelay>();
        return bench;
    }

    // For benches made by with_meter(): any other bench has no relay to ask.
    QString meter_address() const { return meter_->address(); }

    QProcessEnvironment environment() const
    {
        // Starts from the test's own environment, so that PATH and the like stay, then sets or
        // removes what decides the result. VEXALIB_SIM_VERBOSE is removed when there is no relay,
        // or a value set by whoever runs the tests would put the meter's line on the program's
        // standard error.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEXALIB_SIM_BENCH"), setting_);
        env.insert(QStringLiteral("VEXALIB_SIM_STATE_DIR"), state_.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // aoc needs no display at all
        if (meter_)
            env.insert(QStringLiteral("VEXALIB_SIM_VERBOSE"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("VEXALIB_SIM_VERBOSE"));
        return env;
    }

    // Adds to `err` what the program has written on standard error since; once the meter's port is
    // named there, the relay passes connections to it.
    void read_err(QProcess& p, QString& err) const
    {
        // Reading takes the bytes out of the process object, so the caller passes the same string
        // each time and keeps it. The port is searched for in the whole text gathered so far,
        // which also finds a line that came in two pieces. Telling the relay the same port again
        // changes nothing.
        err += QString::fromUtf8(p.readAllStandardError());
        if (meter_)
            if (const std::optional<int> port = announced_meter_port(err))
                meter_->pass_to(*port);
    }

    // Starts the program without waiting. A test that acts while it runs, such as one that sends a
    // signal, uses this with read_err(); run() does the same steps and waits for the end.
    void start(QProcess& p, const QStringList& args) const
    {
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(files_.path()); // a file aoc makes by mistake stays with the test
        p.start(kProgram, args);
    }

    // The program's run; `input` is its standard input when given.
    Run run(const QStringList& args, const std::optional<QByteArray>& input = std::nullopt) const
    {
        QProcess p;
        start(p, args);
        if (input) {
            p.write(*input);
            // Closing the channel gives the program its end of input. Without it, a command that
            // reads "-" to the end would wait until the time-out.
            p.closeWriteChannel();
        }
        QString err;
        if (meter_) {
            // Until the meter has named its port (or the program has ended without one).
            p.setReadChannel(QProcess::StandardError);
            QElapsedTimer clock;
            clock.start();
            // A program with a relay in its path cannot be left to waitForFinished() straight
            // away: its connection to the meter would wait at the relay, which learns the port
            // from this loop. Commands that start no meter, such as generate, leave the loop by
            // ending.
            while (!announced_meter_port(err) && p.state() != QProcess::NotRunning
                   && clock.elapsed() < kTimeoutMs) {
                p.waitForReadyRead(50);
                read_err(p, err);
            }
        }
        Run r = finished(p);
        // The loop has already taken the first part of standard error; finished() returns what
        // came later. Putting the two together in order lets a test search the whole text.
        r.err.prepend(err);
        return r;
    }

    // The run of aoc `args` in a shell, its standard output redirected as `redirection` says
    // (">&-": closed, ">/dev/full": a full disk).
    Run run_redirected(const QStringList& args, const QString& redirection) const
    {
        // The program is $0 and its arguments are "$@", so the shell leaves spaces in temporary
        // paths alone; the redirection alone is read as shell text. exec replaces the shell, so
        // the status is that of aoc itself. No working directory is set here, so relative file
        // names would land in the test's own.
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(
            QStringLiteral("bash"),
            QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + redirection, kProgram}
                + args);
        return finished(p);
    }

    static Run finished(QProcess& p)
    {
        // A program that overruns the limit is killed, and the second wait collects it; for one
        // that has ended, that wait returns at once. The kill shows as a crash exit and so as
        // status -1, which no test here takes for an expected status.
        if (!p.waitForFinished(kTimeoutMs))
            p.kill();
        p.waitForFinished();
        const QByteArray out = p.readAllStandardOutput();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(out),
                QString::fromUtf8(p.readAllStandardError()), out};
    }

    // The device as it comes up after a power cycle: this process's bench on the same state folder.
    vexa::sim::DeviceState power_cycled(std::size_t system = 0) const
    {
        // Aims the simulator of this process at the bench's folder and lays it out afresh, so the
        // state comes from what the program left on disk. The folder must be set before the reset.
        // Afterwards this process still points at that folder, which store_default() and some
        // tests use to store through the library directly.
        vexa::sim::SetStateDir(state_.path().toStdString());
        vexa::sim::ClearFaults();
        vexa::sim::ResetBench();
        vexa::VexaSystem s = vexa::ConnectionList().Scan().at(system);
        s.Connect();
        // Copied by value while the system is connected, so the caller's state outlives the
        // disconnect below.
        const vexa::sim::DeviceState state = vexa::sim::State(system);
        // A connected system is in use: the next aoc of the test could not connect.
        s.Disconnect();
        return state;
    }

    QString file(const QString& name) const { return files_.filePath(name); }

    // Stores `table` as the default of the bench's first system, as a power cycle finds it.
    void store_default(const vexa::CompensationTable& table) const
    {
        // Called for its effect, not its result: it points this process's simulator at the bench's
        // folder and clears faults, so that the store below ends up where the programs will look.
        power_cycled();
        vexa::VexaSystem s = vexa::ConnectionList().Scan().at(0);
        s.Connect();
        // A negative index means that the store failed. The helper has no way to fail the test and
        // stop it from here, and going on without the default would make later checks misleading,
        // so it ends the test program.
        if (vexa::CompensationTableDownload(s, table).Store(vexa::FileDefault_DEFAULT, kDefaultTableName) < 0)
            qFatal("could not store the default");
        s.Disconnect(); // in use while connected: aoc could not connect
    }

private:
    QString setting_;
    // Both folders are removed with the Bench. A Bench() made for a single run takes its files
    // with it, so a test that reads files or device state afterwards keeps a named one.
    QTemporaryDir state_;
    QTemporaryDir files_;
    std::unique_ptr<TcpRelay> meter_;
};

// Entries lie within the limits of a valid table: 0 to 100 % and -180 to 180 degrees, over 60 to
// 140 MHz. The caller's generator moves on with each entry, so two tables drawn in a row differ,
// while a fixed seed brings the same pair in the next run.
vexa::CompensationTable random_table(std::mt19937& rng, std::size_t size = 1024)
{
    std::uniform_real_distribution<double> ampl(0.0, 100.0);
    std::uniform_real_distribution<double> phase(-180.0, 180.0);
    vexa::CompensationTable t(size, vexa::MHz(60.0), vexa::MHz(140.0), {});
    for (std::size_t i = 0; i < size; ++i)
        t.SetEntry(i, vexa::CompensationPoint(vexa::Percent(ampl(rng)), vexa::Degrees(phase(rng))));
    return t;
}

// Returns the path so that saving can stand inside an argument list. The file is complete before
// the program starts, because the arguments are evaluated first.
QString saved(const vexa::CompensationTable& t, const QString& path)
{
    if (!t.Save(path.toStdString()))
        qFatal("could not save %s", qPrintable(path));
    return path;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces a file's whole content, which is how tests damage a file that was first written
// correctly. A failed check returns from this helper and marks the test as failed, but does not
// stop the caller.
void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// CRC-32 as the LUT format has it (IEEE 802.3, reflected), written out here so that a test can
// make files with a right checksum around values the library refuses.
quint32 lut_crc(const QByteArray& bytes)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: byte 0xFF would otherwise widen to 0xFFFFFFFF and
        // change the upper 24 bits too. The register starts with all bits set, takes the low bit
        // first through eight shifts per byte, and is inverted at the end.
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// A LUT file laid out as vexalib/docs/lut-format.md says, its checksum right: `count` entries of
// 50 % and 0 deg between `lower` and `upper`, entry 3 holding `amplitude` and `phase`.
QByteArray lut_file(quint32 count, double lower, double upper, double amplitude, double phase)
{
    // The length is given because the text is binary: five letters, CR, LF and 0x1A make 8 bytes.
    // With the fields below the header takes 8 + 2 + 2 + 4 + 8 + 8 = 32 bytes, an entry 16 and the
    // checksum 4, so a file of 300 entries is 32 + 4800 + 4 = 4836 bytes long.
    QByteArray bytes("VXLUT\r\n\x1a", 8);
    const auto put = [&bytes](auto value) {
        // Appends a value as it lies in memory, so both its width and its byte order come from
        // here. The casts at the calls fix the width: a bare 1 would be an int and take four bytes
        // where the layout has two.
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(quint16(1));
    put(quint16(0));
    put(count);
    put(lower);
    put(upper);
    for (quint32 i = 0; i < count; ++i) {
        // Entry 3 is the fourth one, so `count` must be at least 4 for the special values to
        // appear in the file.
        put(i == 3 ? amplitude : 50.0);
        put(i == 3 ? phase : 0.0);
    }
    // The checksum covers everything before it, the magic included. It is computed before put()
    // appends, so its own bytes are not part of the sum.
    put(lut_crc(bytes));
    return bytes;
}

// With --json, a failure is one JSON object on standard output whose "error" the error line on
// standard error tells.
bool is_json_error(const Run& r)
{
    // An array is refused here, so list must also print an object when it fails. The error text is
    // looked for from the last "aoc: " onwards, because the library and the protocol may have
    // written lines of their own earlier on standard error.
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
    const QString error = doc.object().value(QStringLiteral("error")).toString();
    return doc.isObject() && !error.isEmpty() && r.err.contains(QStringLiteral("aoc: "))
           && r.err.mid(r.err.lastIndexOf(QStringLiteral("aoc: "))).contains(error);
}

// The largest resident size of any child process this test has waited for, in kB.
long children_peak_kb()
{
    // This is a high-water mark that does not fall again: a check against it also covers the
    // programs that earlier tests ran and waited for, not just the latest one.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

bool is_node(const QString& path, mode_t type)
{
    struct stat st {};
    // lstat() looks at the name itself, so a symbolic link put in place of the node would not pass
    // for it. The mask leaves the file type without the permission bits.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// The table as the device words keep it: amplitude and phase within a step of the device's words.
bool device_holds(const vexa::sim::DeviceState& state, const vexa::CompensationTable& t)
{
    // A device without a live table, or with one of another size, holds something else. The limit
    // of 0.01 lies above the steps of 16-bit words, 100 / 65535 = 0.0015 % and 360 / 65536 =
    // 0.0055 degrees. remainder() makes the phases wrap: 180 against -180 is a difference of 360,
    // which counts as 0.
    if (!state.live_table || state.live_table->entries.size() != t.Size())
        return false;
    for (std::size_t i = 0; i < t.Size(); ++i) {
        const auto& got = state.live_table->entries[i];
        if (std::abs(got.Amplitude().value - t[i].Amplitude().value) > 0.01
            || std::abs(std::remainder(got.Phase().value - t[i].Phase().value, 360.0)) > 0.01)
            return false;
    }
    return true;
}

// A session of random points (frequencies out of order, as after edits) and random styles.
session::SessionData random_session(std::mt19937& rng)
{
    std::uniform_int_distribution<int> count(8, 64);
    std::uniform_real_distribution<double> freq(50.0, 150.0);
    std::uniform_real_distribution<double> ampl(0.0, 100.0);
    std::uniform_real_distribution<double> phase(-180.0, 180.0);
    std::uniform_int_distribution<int> style(vexa::InterpolationStyle_SPOT, vexa::InterpolationStyle_BSPLINE);
    session::SessionData d;
    // The points are left in the order drawn, so a command that renders the session has to sort
    // them itself. The session's other settings keep their defaults; a test that needs particular
    // styles sets them afterwards.
    d.points.resize(std::size_t(count(rng)));
    for (LUTPoint& p : d.points)
        p = {freq(rng), ampl(rng), phase(rng)};
    d.styles = {style(rng), style(rng)};
    return d;
}

// A device word of the simulated synthesiser: amplitude and phase as 16-bit fractions.
std::pair<long, long> device_word(const vexa::CompensationPoint& p)
{
    // Gives the whole numbers to compare instead of reals with a tolerance. 50 % is 32767.5 steps
    // and rounds to 32768; -90 degrees becomes 270 and so 49152. A phase of 359.999 degrees rounds
    // up to 65536, which the last modulo brings back to 0, the same angle.
    const double a = std::clamp(p.Amplitude().value, 0.0, 100.0);
    double turn = std::fmod(p.Phase().value, 360.0);
    if (turn < 0.0)
        turn += 360.0;
    return {std::lround(a / 100.0 * 65535.0), std::lround(turn / 360.0 * 65536.0) % 65536};
}

// The device's live table is the table, word for word as the device keeps it.
bool device_words_equal(const vexa::sim::DeviceState& state, const vexa::CompensationTable& t)
{
    // Stricter than device_holds(): the span has to match exactly and each entry must give the
    // same word. It suits a table that took the same way to the device as the one it is compared
    // with; a neighbouring word, which the other check lets pass, fails here.
    if (!state.live_table || state.live_table->entries.size() != t.Size()
        || state.live_table->lower_mhz != t.LowerFrequency().value
        || state.live_table->upper_mhz != t.UpperFrequency().value)
        return false;
    for (std::size_t i = 0; i < t.Size(); ++i)
        if (device_word(state.live_table->entries[i]) != device_word(t[i]))
            return false;
    return true;
}

// Renders a session with aoc into the bench's file `name`; the file's path.
QString saved_render(const Bench& bench, const QString& session_path, const QString& name)
{
    // Returns the file's path, so it can stand inside an argument list like saved(). It renders
    // with the session's own styles. A failed render ends the test program, since the comparison
    // that follows would have nothing to compare.
    const QString path = bench.file(name);
    const Run r = bench.run({"render", session_path, "-o", path});
    if (r.status != 0)
        qFatal("aoc render failed: %s", qPrintable(r.err));
    return path;
}

// A new command has to be added here for its --help and --version to be checked.
const QStringList kCommands{"list",  "generate", "render", "store", "flatten",
                            "check", "info",     "diff",   "tone"};

} // namespace

class TestAocCli : public QObject {
    Q_OBJECT

private slots:
    // aoc flatten --help states the ceiling and the rules that end a ramp below it.
    void flatten_help_states_the_safety_rules()
    {
        // simplified() turns line breaks and runs of spaces into single spaces, so the rules are
        // found wherever the help text wraps. The percentages and the count in the texts are the
        // program's defaults as printed; changing a default means changing the text here.
        const Run help = Bench().run({"flatten", "--help"});
        QCOMPARE(help.status, 0);
        const QString text = help.out.simplified();
        for (const char* rule :
             {"No ramp goes above this amplitude, whatever the meter reads (default 100 %)",
              "a reading 3.00 % below its highest",
              "after 3 readings in a row no more than 0.50 % above its highest",
              "15.00 % above the saturation drive that its neighbours already fitted",
              "Status 1 when a point misses it or cannot be flattened"})
            QVERIFY2(text.contains(QLatin1String(rule)), rule);
    }

    void help_and_version_on_every_command()
    {
        const Bench bench;
        const Run top = bench.run({"--help"});
        QCOMPARE(top.status, 0);
        for (const QString& c : kCommands) {
            // The line break and the two spaces tie the match to an entry of the command list, so
            // a word like "check" or "info" in a sentence of the help does not count.
            QVERIFY2(top.out.contains(QStringLiteral("\n  ") + c), qPrintable(c));
            const Run help = bench.run({c, "--help"});
            QCOMPARE(help.status, 0);
            QVERIFY2(help.out.startsWith(QStringLiteral("Usage: aoc ") + c + QStringLiteral(" [options]")),
                     qPrintable(help.out));
            QVERIFY(help.out.contains(QStringLiteral("--version")));
            const Run version = bench.run({c, "--version"});
            QCOMPARE(version.status, 0);
            QCOMPARE(version.out, QStringLiteral("aoc " AOC_VERSION "\n"));
        }
        QCOMPARE(bench.run({"--version"}).out, QStringLiteral("aoc " AOC_VERSION "\n"));
    }

    // The bash completion offers the commands, each command's options, the styles and the ports
    // aoc lists.
    void bash_completion_data()
    {
        // A row holds one typed line, split at single spaces, so no word in it may contain one.
        // Several offers are expected in one string, joined by spaces in the order in which the
        // completion gives them.
        QTest::addColumn<QString>("line"); // the words typed, the last one being completed
        QTest::addColumn<QString>("offered");
        QTest::newRow("command") << "aoc re"
                                 << "render";
        QTest::newRow("option") << "aoc render x --amp"
                                << "--amp-style";
        QTest::newRow("flatten option") << "aoc flatten x --met"
                                        << "--meter --meter-timeout";
        QTest::newRow("check option") << "aoc check x --wav"
                                      << "--wavelength";
        QTest::newRow("style") << "aoc render x --phase-style B"
                               << "B-Spline";
        QTest::newRow("port") << "aoc store t.lut --system S"
                              << "SIM0 SIM1";
    }
    void bash_completion()
    {
        QFETCH(QString, line);
        QFETCH(QString, offered);
        const QStringList words = line.split(QLatin1Char(' '));
        // Does by hand what bash does on Tab: the words go into COMP_WORDS, COMP_CWORD is the
        // index of the last one, and the function leaves its offers in COMPREPLY. "aoc re" has two
        // words, so the index is 1, and the offer is "render".
        const QString script =
            QStringLiteral("source '%1/packaging/completion/aoc'; COMP_WORDS=(%2); COMP_CWORD=%3; _aoc; "
                           "echo \"${COMPREPLY[*]}\"")
                .arg(QStringLiteral(AOC_SOURCE_DIR), line)
                .arg(words.size() - 1);
        QProcess bash;
        // Two systems, so that the port row shows a list rather than a single name; the rows about
        // options do not depend on it.
        QProcessEnvironment env = Bench(QStringLiteral("systems=2")).environment();
        // The program's folder goes to the front of PATH, so that an aoc called by name in the
        // completion script is the one under test and not an installed one.
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(kProgram).absolutePath() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        bash.setProcessEnvironment(env);
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        QVERIFY(bash.waitForFinished(kTimeoutMs));
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()).trimmed(), offered);
    }

    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate'";
        QTest::newRow("unknown option")
            << QStringList{"list", "--bogus"} << "Unknown option 'bogus' (see 'aoc list --help')";
        QTest::newRow("unknown option, with --json")
            << QStringList{"list", "--bogus", "--json"} << "Unknown option 'bogus'";
        QTest::newRow("list takes no argument") << QStringList{"list", "x"} << "unexpected argument 'x'";
        QTest::newRow("info without file") << QStringList{"info"} << "missing argument";
        QTest::newRow("info with two files") << QStringList{"info", "a", "b"} << "unexpected argument 'b'";
        QTest::newRow("diff with one file") << QStringList{"diff", "a"} << "missing argument";
        QTest::newRow("diff negative tolerance")
            << QStringList{"diff", "--amp-tol", "-1", "a", "b"} << "tolerances cannot be negative";
        QTest::newRow("store without system") << QStringList{"store", "x.lut"} << "--system is required";
        QTest::newRow("store time-out not a number")
            << QStringList{"store", "x.lut", "--system", "SIM0", "--timeout", "soon"}
            << "--timeout: 'soon' is not a number";
        QTest::newRow("store time-out zero")
            << QStringList{"store", "x.lut", "--system", "SIM0", "--timeout", "0"}
            << "--timeout must be more";
        QTest::newRow("option without its value")
            << QStringList{"store", "x.lut", "--system"} << "Missing value after '--system'";
        QTest::newRow("tone without frequency")
            << QStringList{"tone", "--system", "SIM0", "--ampl", "5"} << "--freq is required";
        QTest::newRow("flatten without meter")
            << QStringList{"flatten", "s.aocsession", "--system", "SIM0", "-o", "f.aocsession"}
            << "--meter is required";
        QTest::newRow("flatten without output")
            << QStringList{"flatten", "s.aocsession", "--system", "SIM0", "--meter", "tcp://127.0.0.1"}
            << "--output is required";
        // A complete command line for flatten, as check further down is for its command. The rows
        // append one or two options to it, so what they add is the reason for the refusal. The
        // session file named does not exist, yet status 2 is expected: the options are judged
        // before it matters.
        const QStringList flatten{"flatten", "s.aocsession",    "--system", "SIM0",
                                  "--meter", "tcp://127.0.0.1", "-o",       "f.aocsession"};
        QTest::newRow("flatten step zero") << flatten + QStringList{"--step", "0"}
                                           << "aoc: the amplitude step must be 0.01 % to 100 %, not 0 %";
        QTest::newRow("flatten target above 100 %")
            << flatten + QStringList{"--target", "120"}
            << "aoc: the target must be more than 0 % and at most 100 % of the weakest peak, not 120 %";
        // 3 % is a valid ceiling and 5 % a valid step; the pair is refused because a ramp could
        // not take its first step.
        QTest::newRow("flatten ceiling below one step")
            << flatten + QStringList{"--ceiling", "3", "--step", "5"}
            << "aoc: the amplitude ceiling (3.00 %) is below one step (5.00 %)";
        QTest::newRow("flatten settle beyond a minute")
            << flatten + QStringList{"--settle", "90000"}
            << "aoc: the settle time must be 0 to 60000 ms, not 90000 ms";
        QTest::newRow("flatten meter time-out below the usbtmc floor")
            << flatten + QStringList{"--meter-timeout", "50"}
            << "aoc: the meter's reply time-out must be 100 to 60000 ms, not 50 ms";
        QTest::newRow("flatten tolerance zero")
            << flatten + QStringList{"--tolerance", "0"}
            << "aoc: the tolerance must be more than 0 % and less than 100 %, not 0 %";
        QTest::newRow("check without meter")
            << QStringList{"check", "s.aocsession", "--system", "SIM0"} << "--meter is required";
        const QStringList check{"check", "s.aocsession", "--system", "SIM0", "--meter", "tcp://127.0.0.1"};
        QTest::newRow("check tolerance zero")
            << check + QStringList{"--tolerance", "0"}
            << "aoc: the tolerance must be more than 0 % and less than 100 %, not 0 %";
        QTest::newRow("check wavelength below zero")
            << check + QStringList{"--wavelength", "-5", "--json"}
            << "aoc: the wavelength must be more than 0 nm, not -5 nm";
        QTest::newRow("check settle not finite")
            << check + QStringList{"--settle", "inf"} << "--settle: 'inf' is not a number";
        QTest::newRow("tone stop with a tone")
            << QStringList{"tone", "--stop", "--freq", "100"} << "--stop takes no --freq";
        QTest::newRow("standard output for the file and the JSON")
            << QStringList{"generate", "-o", "-", "--json"}
            << "--json and -o - would both write standard output";
        // One number grammar: no option takes a number that is not finite.
        QTest::newRow("tolerance not a number")
            << QStringList{"diff", "--amp-tol", "nan", "a", "b"} << "--amp-tol: 'nan' is not a number";
        QTest::newRow("infinite tolerance")
            << QStringList{"diff", "--phase-tol", "inf", "a", "b"} << "--phase-tol: 'inf' is not a number";
        QTest::newRow("infinite time-out")
            << QStringList{"store", "x.lut", "--system", "SIM0", "--timeout", "inf"}
            << "--timeout: 'inf' is not a number";
        QTest::newRow("frequency minus infinity")
            << QStringList{"generate", "--fmin", "-inf", "-o", "x"} << "--fmin: '-inf' is not a number";
        QTest::newRow("tone frequency NaN")
            << QStringList{"tone", "--system", "SIM0", "--freq", "NaN", "--ampl", "5"}
            << "--freq: 'NaN' is not a number";
        QTest::newRow("infinite settle time")
            << QStringList{"flatten",         "s.aocsession", "--system",     "SIM0",     "--meter",
                           "tcp://127.0.0.1", "-o",           "f.aocsession", "--settle", "inf"}
            << "--settle: 'inf' is not a number";
    }
    void usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = Bench().run(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(has_error_line(r.err) && r.err.contains(message), qPrintable(r.err));
        // With --json the error goes to standard output as an object too, even when the command
        // line itself is wrong; without it standard output stays empty, so a pipe behind aoc gets
        // no text that it could take for a result.
        if (args.contains(QStringLiteral("--json")))
            QVERIFY2(is_json_error(r), qPrintable(r.out));
        else
            QCOMPARE(r.out, QString());
    }

    // With --json every command that fails prints one JSON object with "error" on standard output,
    // beside its error line.
    void json_failures_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("args"); // "FILE": a file of the test's own that does not exist
        QTest::addColumn<int>("status");
        QTest::newRow("list") << "fault=scan" << QStringList{"list"} << 1;
        // Status 2 marks a command line that cannot be right, here an unknown model name; the rows
        // with status 1 have a valid command line and fail at a file or at the bench.
        QTest::newRow("generate") << QString()
                                  << QStringList{"generate", "--model", "NoSuchAOM", "-o", "FILE"} << 2;
        QTest::newRow("render") << QString() << QStringList{"render", "FILE", "-o", "FILE"} << 1;
        QTest::newRow("store") << QString() << QStringList{"store", "FILE", "--system", "SIM4"} << 1;
        QTest::newRow("flatten") << QString()
                                 << QStringList{"flatten",           "FILE", "--system", "SIM0", "--meter",
                                                "tcp://127.0.0.1:1", "-o",   "FILE"}
                                 << 1;
        QTest::newRow("check") << QString() << QStringList{"check", "FILE",    "--system",
                                                           "SIM0",  "--meter", "tcp://127.0.0.1:1"}
                               << 1;
        // The word SESSION stands for a good session, so that this row gets past reading the input
        // and fails at the meter. The row before it fails at the missing file already.
        QTest::newRow("check, no meter")
            << QString()
            << QStringList{"check", "SESSION", "--system", "SIM0", "--meter", "tcp://127.0.0.1:1"} << 1;
        QTest::newRow("info") << QString() << QStringList{"info", "FILE"} << 1;
        // diff keeps status 1 for tables that differ, so a file it cannot read is status 2.
        QTest::newRow("diff") << QString() << QStringList{"diff", "FILE", "FILE"} << 2;
        QTest::newRow("tone") << "fault=tone"
                              << QStringList{"tone", "--system", "SIM0", "--freq", "100", "--ampl", "40"}
                              << 1;
    }
    void json_failures()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        const Bench bench(setting);
        // Replaces the word wherever it stands in an argument, as input and as output alike. The
        // bench's folder is new, so the name "nothing" is known not to exist in it.
        args.replaceInStrings(QStringLiteral("FILE"), bench.file(QStringLiteral("nothing")));
        if (args.contains(QStringLiteral("SESSION"))) {
            QCOMPARE(bench.run({"generate", "-o", bench.file(QStringLiteral("s.aocsession"))}).status, 0);
            args.replaceInStrings(QStringLiteral("SESSION"), bench.file(QStringLiteral("s.aocsession")));
        }
        // --json is added here for all rows, after the other arguments, so the rows need not
        // repeat it.
        const Run r = bench.run(args + QStringList{"--json"});
        QCOMPARE(r.status, status);
        QVERIFY2(is_json_error(r), qPrintable(r.out + r.err));
    }

    void list_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("ports");
        QTest::newRow("default bench") << QString() << QStringList{"SIM0"};
        QTest::newRow("three systems") << "systems=3" << QStringList{"SIM0", "SIM1", "SIM2"};
        // An empty bench is a valid answer: status 0 with no line of text, and an empty array in
        // JSON.
        QTest::newRow("none") << "none" << QStringList{};
    }
    void list()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, ports);
        const Bench bench(setting);
        const Run text = bench.run({"list"});
        QCOMPARE(text.status, 0);
        QStringList expected;
        // One line per system, its fields separated by tabs and in port order. Scripts may cut
        // these lines apart, so the comparison is of the whole text, separators included.
        for (const QString& p : ports)
            expected << p + QStringLiteral("\txRTU-4 (simulated)\tsimulated\n");
        QCOMPARE(text.out, expected.join(QString()));

        const Run json = bench.run({"list", "--json"});
        QCOMPARE(json.status, 0);
        const QJsonArray systems = json.json().toArray();
        QCOMPARE(systems.size(), ports.size());
        for (qsizetype i = 0; i < ports.size(); ++i) {
            QCOMPARE(systems[i]["port"].toString(), ports[i]);
            QVERIFY(systems[i]["simulated"].toBool());
        }
    }

    void list_failure_is_status_1()
    {
        // The scan itself fails here, which must not look like the empty bench of the test above:
        // that one ends with status 0.
        const Run r = Bench("fault=scan").run({"list"});
        QCOMPARE(r.status, 1);
        QVERIFY2(has_error_line(r.err), qPrintable(r.err));
    }

    // The figures of a good file, against the table that was saved.
    void info_of_a_table()
    {
        std::mt19937 rng(7);
        const vexa::CompensationTable t = random_table(rng, 300);
        const Bench bench;
        const QString path = saved(t, bench.file("t.lut"));
        const Run r = bench.run({"info", "--json", path});
        QCOMPARE(r.status, 0);
        const QJsonObject o = r.json().toObject();
        // The minima start at the top of the range and the maxima at the bottom, so the entries
        // themselves decide all four figures.
        double amin = 100, amax = 0, pmin = 180, pmax = -180;
        for (std::size_t i = 0; i < t.Size(); ++i) {
            amin = std::min(amin, t[i].Amplitude().value);
            amax = std::max(amax, t[i].Amplitude().value);
            pmin = std::min(pmin, t[i].Phase().value);
            pmax = std::max(pmax, t[i].Phase().value);
        }
        QCOMPARE(o["version"].toInt(), 1);
        QCOMPARE(o["entries"].toInt(), 300);
        QCOMPARE(o["lower_mhz"].toDouble(), 60.0);
        QCOMPARE(o["upper_mhz"].toDouble(), 140.0);
        QCOMPARE(o["amplitude_pct"]["min"].toDouble(), amin);
        QCOMPARE(o["amplitude_pct"]["max"].toDouble(), amax);
        QCOMPARE(o["phase_deg"]["min"].toDouble(), pmin);
        QCOMPARE(o["phase_deg"]["max"].toDouble(), pmax);
        QCOMPARE(o["checksum"].toString(), QStringLiteral("ok"));
        QVERIFY(o["valid"].toBool());

        const Run text = bench.run({"info", path});
        QCOMPARE(text.status, 0);
        // The same figures in the text form. The last check spans two lines, which also fixes that
        // the verdict follows the checksum directly.
        QVERIFY(text.out.contains(QStringLiteral("entries: 300\n")));
        QVERIFY(text.out.contains(QStringLiteral("span: 60.000 .. 140.000 MHz\n")));
        QVERIFY(text.out.contains(QStringLiteral("checksum: ok\nvalid: yes\n")));
    }

    // Damaged files: what info still tells, and its status.
    void info_of_bad_files_data()
    {
        QTest::addColumn<int>("damage"); // 0 byte flipped in an entry, 1 truncated, 2 not a LUT, 3 missing
        QTest::addColumn<QString>("checksum"); // empty: nothing printed
        QTest::addColumn<QString>("message");
        QTest::newRow("flipped byte") << 0 << "mismatch"
                                      << "checksum mismatch";
        // A file of 300 entries takes 32 bytes of header, 4800 of entries and 4 of checksum, 4836
        // in all. Cutting off 100 leaves 4736: the header can still be read and tells how much is
        // lacking.
        QTest::newRow("truncated") << 1 << "missing"
                                   << "truncated: 300 entries need 4836 bytes";
        QTest::newRow("not a LUT file") << 2 << QString() << "not a LUT file (bad magic)";
        QTest::newRow("missing file") << 3 << QString() << "t.lut";
    }
    void info_of_bad_files()
    {
        QFETCH(int, damage);
        QFETCH(QString, checksum);
        QFETCH(QString, message);
        std::mt19937 rng(8);
        const Bench bench;
        const QString path = bench.file("t.lut");
        QByteArray bytes = read_all(saved(random_table(rng, 300), path));
        // Byte 100 lies 68 bytes past the 32-byte header, in the amplitude of entry 4. Flipping
        // that bit changes the value by a few parts in a hundred thousand, so it still looks like
        // a percentage and the checksum is what gives the damage away.
        if (damage == 0)
            bytes[100] = char(bytes[100] ^ 0x10);
        else if (damage == 1)
            bytes.chop(100);
        else if (damage == 2)
            bytes = QByteArrayLiteral("{\"points\": []}");
        // The file was written first in this case as well; removing it leaves a path that is well
        // formed but names nothing, and the message must name it.
        if (damage == 3)
            QFile::remove(path);
        else
            write_all(path, bytes);

        const Run r = bench.run({"info", "--json", path});
        QCOMPARE(r.status, 1);
        QVERIFY2(has_error_line(r.err) && r.err.contains(message), qPrintable(r.err));
        QVERIFY2(is_json_error(r), qPrintable(r.out));
        // An empty column means that not even a header could be read. The JSON then holds the
        // error and no other key, so a script cannot mistake a default for a figure of the file.
        if (checksum.isEmpty()) {
            QCOMPARE(r.json().toObject().keys(), QStringList{"error"});
            return;
        }
        QCOMPARE(r.json()["checksum"].toString(), checksum);
        QVERIFY(!r.json()["valid"].toBool());
    }

    // Files whose checksum is right around values the library refuses: info says what the library
    // says, with the figures it can still read.
    void info_follows_the_library_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("amplitude"); // of entry 3; the others hold 50 % and 0 deg
        QTest::addColumn<double>("phase");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<QString>("problem");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // The control row: it shows that lut_file() lays out a file the library accepts, so the
        // other rows are refused for the value they change and not for a wrong layout.
        QTest::newRow("good") << 1024 << 60.0 << 140.0 << 40.0 << 10.0 << "ok" << QString();
        QTest::newRow("amplitude NaN") << 1024 << 60.0 << 140.0 << nan << 0.0 << "ok"
                                       << "entry 3: amplitude nan is not a percentage";
        QTest::newRow("amplitude 150 %") << 1024 << 60.0 << 140.0 << 150.0 << 0.0 << "ok"
                                         << "entry 3: amplitude 150 is not a percentage";
        QTest::newRow("infinite phase") << 1024 << 60.0 << 140.0 << 50.0 << -inf << "ok"
                                        << "entry 3: phase -inf is not a finite angle";
        QTest::newRow("upside-down span") << 1024 << 140.0 << 60.0 << 50.0 << 0.0 << "ok"
                                          << "lower frequency 140 MHz is above the upper frequency 60 MHz";
        QTest::newRow("infinite span") << 1024 << 60.0 << inf << 50.0 << 0.0 << "ok"
                                       << "frequency span is not finite";
        // 1048577 entries make a file of 32 + 16 * 1048577 + 4 = 16777268 bytes. The count in the
        // header is enough to refuse it, so the checksum is reported as unchecked and not as right
        // or wrong, although the file is whole.
        QTest::newRow("one entry more than the largest table")
            << (1 << 20) + 1 << 60.0 << 140.0 << 50.0 << 0.0 << "unchecked"
            << "more than the largest LUT file";
    }
    void info_follows_the_library()
    {
        QFETCH(int, entries);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, amplitude);
        QFETCH(double, phase);
        QFETCH(QString, checksum);
        QFETCH(QString, problem);
        const Bench bench;
        const QString path = bench.file("t.lut");
        write_all(path, lut_file(quint32(entries), lower, upper, amplitude, phase));

        const Run r = bench.run({"info", "--json", path});
        const QJsonObject o = r.json().toObject();
        QCOMPARE(o["entries"].toInteger(), entries);
        QCOMPARE(o["checksum"].toString(), checksum);
        QCOMPARE(o["valid"].toBool(), problem.isEmpty());
        if (problem.isEmpty()) {
            QCOMPARE(r.status, 0);
            // Entry 3 stands out on both counts: its 40 % is the minimum beside the others' 50 %,
            // and its 10 degrees the maximum beside their 0. Seeing both shows that info looks at
            // the entries and does not just repeat the header.
            QCOMPARE(o["amplitude_pct"]["min"].toDouble(), 40.0);
            QCOMPARE(o["phase_deg"]["max"].toDouble(), 10.0);
            // A comparison with null, not with an absent key, which would read as undefined: a
            // good file carries the key "problem" as well, so that the object has the same shape
            // either way.
            QCOMPARE(o["problem"], QJsonValue(QJsonValue::Null));
            return;
        }
        QCOMPARE(r.status, 1);
        QVERIFY2(o["problem"].toString().contains(problem), qPrintable(r.out));
        QVERIFY2(is_json_error(r), qPrintable(r.out + r.err));
        // The text form still prints the figures on standard output when the file is refused, with
        // the verdict among them; the status tells of the failure.
        const Run text = bench.run({"info", path});
        QCOMPARE(text.status, 1);
        QVERIFY2(text.out.contains(QStringLiteral("checksum: %1\nvalid: no\n").arg(checksum)),
                 qPrintable(text.out));
    }

    // info reads what a table needs, as the library does, whatever the input holds: an endless
    // device, a FIFO nobody writes, a file far larger than any table.
    void info_reads_only_what_a_table_needs_data()
    {
        QTest::addColumn<int>("input"); // 0 /dev/zero, 1 a FIFO without a writer, 2 a 512 MiB file
        QTest::addColumn<QString>("message");
        QTest::newRow("endless zeros") << 0 << "not a LUT file (bad magic)";
        // The five seconds of the message are the program's own limit. They lie well within the
        // minute that finished() allows, so a program that hung would show as status -1 and not as
        // this message.
        QTest::newRow("FIFO without a writer") << 1 << "nothing came to read within 5 s";
        QTest::newRow("512 MiB file") << 2 << "more than the largest LUT file";
    }
    void info_reads_only_what_a_table_needs()
    {
        QFETCH(int, input);
        QFETCH(QString, message);
        const Bench bench;
        QString path = QStringLiteral("/dev/zero");
        if (input == 1) {
            // Nobody opens this FIFO for writing. An ordinary open for reading would block until
            // somebody did, and the program would not get as far as a time-out of its own.
            path = bench.file("fifo");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (input == 2) {
            // A table's header and entries, then a hole up to 512 MiB: no disk space taken.
            path = bench.file("big.lut");
            write_all(path, lut_file(1024, 60.0, 140.0, 50.0, 0.0));
            QFile big(path);
            QVERIFY(big.resize(qint64(512) << 20));
        }
        const Run r = bench.run({"info", path});
        QCOMPARE(r.status, 1);
        QVERIFY2(has_error_line(r.err) && r.err.contains(message), qPrintable(r.err));
        // Far below what reading the input whole would take (512 MiB), far above aoc's own size.
        QVERIFY2(children_peak_kb() < 200 * 1024, qPrintable(QString::number(children_peak_kb())));
        // The header is whole, so the count and the span can be told although the file is refused
        // for its size. A table of 1024 entries needs 32 + 16384 + 4 = 16420 bytes; whatever lies
        // beyond has no meaning for it.
        if (input == 2)
            QVERIFY(r.out.contains(QStringLiteral("entries: 1024\nspan: 60.000 .. 140.000 MHz\n")));
    }

    void diff_data()
    {
        QTest::addColumn<int>("change"); // see below
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("differing"); // -1: shapes differ
        // Changes: 0 none, 1 an amplitude and a phase in two different entries, 2 one phase moved
        // by a turn, 3 a table one entry shorter, 4 all phases moved by a turn. Status 0 means
        // equal within the tolerances, status 1 different.
        QTest::newRow("same table") << 0 << QStringList{} << 0 << 0;
        QTest::newRow("two entries changed") << 1 << QStringList{} << 1 << 2;
        // The same changes as in the row above, 0.5 % and 3 degrees, now under limits of 0.6 % and
        // 3.5 degrees: no entry counts as differing and the status turns to 0.
        QTest::newRow("changes within the tolerance")
            << 1 << QStringList{"--amp-tol", "0.6", "--phase-tol", "3.5"} << 0 << 0;
        QTest::newRow("phase a whole turn apart") << 2 << QStringList{} << 0 << 0;
        QTest::newRow("other size") << 3 << QStringList{} << 1 << -1;
        // p + 360 is p plus a turn rounded to a real: the rounding is no difference.
        QTest::newRow("every phase a turn on") << 4 << QStringList{} << 0 << 0;
    }
    void diff()
    {
        QFETCH(int, change);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(int, differing);
        std::mt19937 rng(9);
        const vexa::CompensationTable a = random_table(rng, 512);
        vexa::CompensationTable b = a;
        // Starts from the entry in `a`, not from the one in `b`, so a shift is measured against
        // the first table whatever `b` holds by then.
        const auto shifted = [&](std::size_t i, double da, double dp) {
            b.SetEntry(i, vexa::CompensationPoint(vexa::Percent(a[i].Amplitude().value + da),
                                                  vexa::Degrees(a[i].Phase().value + dp)));
        };
        if (change == 1) {
            shifted(17, 0.5, 0.0);
            shifted(400, 0.0, -3.0);
        } else if (change == 2) {
            shifted(5, 0.0, 360.0);
        } else if (change == 3) {
            b = random_table(rng, 511);
        } else if (change == 4) {
            for (std::size_t i = 0; i < a.Size(); ++i)
                shifted(i, 0.0, 360.0);
        }
        const Bench bench;
        const QString pa = saved(a, bench.file("a.lut"));
        const QString pb = saved(b, bench.file("b.lut"));

        // The options go in front of the two files, and the order of the files is kept: `a` is the
        // first, the one whose frequencies are checked below.
        const Run r = bench.run(QStringList{"diff", "--json"} + options + QStringList{pa, pb});
        QCOMPARE(r.status, status);
        const QJsonObject o = r.json().toObject();
        QCOMPARE(o["differ"].toBool(), status == 1);
        QCOMPARE(o["same_shape"].toBool(), differing >= 0);
        if (differing < 0)
            return;
        QCOMPARE(o["differing"].toInt(), differing);
        // Also holds for the rows with whole turns: the rounding of p + 360 must not show even as
        // a tiny maximum. The row with tolerances is left out, because there the largest
        // difference stays 3 degrees although no entry counts.
        if (differing == 0 && options.isEmpty())
            QCOMPARE(o["max_phase_diff"]["value"].toDouble(), 0.0);
        // Runs for the row with tolerances too, so the largest differences and their places are
        // reported even when they are within the limits. 0.5 was added to a random real and
        // rounded, hence the small margin instead of an exact comparison.
        if (change == 1) {
            QCOMPARE(o["max_amplitude_diff"]["index"].toInt(), 17);
            QVERIFY(std::abs(o["max_amplitude_diff"]["value"].toDouble() - 0.5) < 1e-9);
            QCOMPARE(o["max_amplitude_diff"]["freq_mhz"].toDouble(), a.FrequencyAt(17).value);
            QCOMPARE(o["max_phase_diff"]["index"].toInt(), 400);
            QVERIFY(std::abs(o["max_phase_diff"]["value"].toDouble() - 3.0) < 1e-9);
        }
    }

    // Sessions whose phases lie whole turns apart render to the same table on the device: diff
    // finds no difference although the rendering rounds each one its own way.
    void diff_of_sessions_turns_apart()
    {
        std::mt19937 rng(24);
        const Bench bench;
        // Turns in both directions and several at once. The phases move by 360, -720 and 1800
        // degrees, and the larger the number, the fewer bits are left for the angle itself, so the
        // rounding differs from case to case.
        for (const double turns : {1.0, -2.0, 5.0}) {
            session::SessionData d = random_session(rng);
            session::write_session(bench.file("a.aocsession"), d);
            for (LUTPoint& p : d.points)
                p.phase_deg += 360.0 * turns;
            session::write_session(bench.file("b.aocsession"), d);
            const Run r =
                bench.run({"diff", "--json", saved_render(bench, bench.file("a.aocsession"), "a.lut"),
                           saved_render(bench, bench.file("b.aocsession"), "b.lut")});
            QVERIFY2(r.status == 0, qPrintable(QString::number(turns) + r.out));
            QCOMPARE(r.json()["differing"].toInt(), 0);
        }
    }

    // As diff does: trouble with an input is status 2.
    void diff_of_an_unreadable_file()
    {
        std::mt19937 rng(10);
        const Bench bench;
        const QString pa = saved(random_table(rng), bench.file("a.lut"));
        // The first file is good, so the failure comes from the second. A script can thus tell
        // "they differ", status 1, from "they could not be compared", status 2.
        const Run r = bench.run({"diff", pa, bench.file("nothing.lut")});
        QCOMPARE(r.status, 2);
        QVERIFY2(has_error_line(r.err), qPrintable(r.err));
    }

    void tone_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("tone") << QString() << QStringList{"--system", "SIM0", "--freq", "100", "--ampl", "40"}
                              << 0;
        QTest::newRow("tone with phase")
            << "systems=2"
            << QStringList{"--system", "SIM1", "--freq", "90.5", "--ampl", "3", "--phase", "45"} << 0;
        // Without --system the stop goes to the whole bench, here two systems. The check in tone()
        // names both ports, so another row with --stop would need the same setting.
        QTest::newRow("stop everywhere") << "systems=2" << QStringList{"--stop"} << 0;
        QTest::newRow("no such system")
            << QString() << QStringList{"--system", "SIM7", "--freq", "100", "--ampl", "40"} << 1;
        QTest::newRow("device refuses the tone")
            << "fault=tone" << QStringList{"--system", "SIM0", "--freq", "100", "--ampl", "40"} << 1;
        // The amplitude is a number like any other to the option parser, so 140 % ends like a
        // refusal by the device, with status 1, and not as a usage error.
        QTest::newRow("amplitude out of range")
            << QString() << QStringList{"--system", "SIM0", "--freq", "100", "--ampl", "140"} << 1;
    }
    void tone()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        const Run r = Bench(setting).run(QStringList{"tone", "--json"} + args);
        QCOMPARE(r.status, status);
        QCOMPARE(has_error_line(r.err), status != 0);
        // The frequency expected is the word after --freq in the row, so the rows need no column
        // of their own for it.
        if (status == 0 && !args.contains(QStringLiteral("--stop")))
            QCOMPARE(r.json()["freq_mhz"].toDouble(),
                     args.at(args.indexOf(QStringLiteral("--freq")) + 1).toDouble());
        if (args.contains(QStringLiteral("--stop")))
            QCOMPARE(r.json()["stopped"].toArray(), (QJsonArray{"SIM0", "SIM1"}));
    }

    // A stored table is the device's default after a power cycle; the
    // protocol's lines went to standard error, the result to standard output.
    void store_sets_the_default()
    {
        std::mt19937 rng(11);
        const vexa::CompensationTable t = random_table(rng);
        const Bench bench;
        // saved() writes the table while the argument list is built, so the file is there when the
        // program starts.
        const Run r = bench.run({"store", "--json", saved(t, bench.file("t.lut")), "--system", "SIM0"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.contains(QStringLiteral("[Store] Store DEFAULT requested. name='LUTDFLT'\n")));
        QVERIFY(r.err.contains(QStringLiteral("[CTDL:GLOBAL] Verify terminal event=42")));
        QVERIFY(
            r.err.contains(QStringLiteral("[Store] \u2705 Stored LUT as DEFAULT startup table: 'LUTDFLT'")));
        QCOMPARE(r.json()["outcome"].toString(), QStringLiteral("stored"));
        QCOMPARE(r.json()["index"].toInt(), 0);
        // The program has ended by now, so what this reads came through the state folder alone; a
        // table that was merely live in the program's simulator would not be found.
        const vexa::sim::DeviceState state = bench.power_cycled();
        // When there is no default, "none" takes its place, so the comparison fails with a
        // readable text instead of throwing on an empty optional.
        QCOMPARE(state.default_file.value_or("none"), std::string(kDefaultTableName));
        QVERIFY(device_holds(state, t));
    }

    // Faults during a store: status 1, the failure on standard error, and the
    // default stored before still the device's default.
    void store_faults_keep_the_default_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("fill_storage");
        QTest::addColumn<QString>("error");
        QTest::newRow("time-out") << "fault=no-events" << false << "Timed out waiting for event.";
        QTest::newRow("verify failure")
            << "fault=verify-fail:6" << false << "Download/verify failed before store (verify_err=6)";
        QTest::newRow("store refused")
            << "fault=store" << false << "Failed to store LUT as DEFAULT (Store() returned <0).";
        QTest::newRow("full storage")
            << QString() << true << "Failed to store LUT as DEFAULT (Store() returned <0).";
        QTest::newRow("no such system") << QString() << false << "no system at port";
    }
    // Two tables are needed to tell the outcomes apart: the first is stored beforehand, the second
    // is what the failing program tries to store. After the power cycle the first one must be
    // live, under its own name.
    void store_faults_keep_the_default()
    {
        QFETCH(QString, setting);
        QFETCH(bool, fill_storage);
        QFETCH(QString, error);
        std::mt19937 rng(12);
        const vexa::CompensationTable first = random_table(rng);
        const vexa::CompensationTable second = random_table(rng);
        const Bench bench(setting);
        // The default before: stored here, on the device of the bench's state folder. A full file
        // system has its default under another name, so that storing LUTDFLT needs a new slot.
        const std::string first_name = fill_storage ? "OLDDFLT" : kDefaultTableName;
        {
            // The fault in the bench's setting applies to the programs, not to this process, whose
            // faults are cleared here. That is why the first default can be stored on a bench
            // whose stores are going to fail.
            bench.power_cycled();
            vexa::VexaSystem s = vexa::ConnectionList().Scan().at(0);
            s.Connect();
            QVERIFY(vexa::CompensationTableDownload(s, first).Store(vexa::FileDefault_DEFAULT, first_name)
                    >= 0);
            // Without fill_storage the condition is false at once and nothing is added. Otherwise
            // files F0, F1 and so on go in until the slots of a default system are taken; the
            // default stored above already holds one of them.
            for (int i = 0;
                 fill_storage && vexa::sim::State().files.size() < vexa::sim::SystemSpec{}.file_slots; ++i)
                QVERIFY(vexa::CompensationTableDownload(s, second).Store(vexa::FileDefault_NON_DEFAULT,
                                                                         "F" + std::to_string(i))
                        >= 0);
            s.Disconnect(); // in use while connected: aoc below could not connect
        }
        // The bench has one system, SIM0, so SIM4 names none. The row is told by its expected
        // error instead of by a further column.
        const QString port = error.startsWith(QStringLiteral("no system")) ? "SIM4" : "SIM0";

        // Half a second keeps the row without events short: the program gives up after that time,
        // where its default limit might hold up the test for longer.
        const Run r = bench.run(
            {"store", "--timeout", "0.5", saved(second, bench.file("second.lut")), "--system", port});

        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("aoc: ")) && r.err.contains(error), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        const vexa::sim::DeviceState state = bench.power_cycled();
        QCOMPARE(state.default_file.value_or("none"), first_name);
        QVERIFY(device_holds(state, first));
    }

    // A generated session: the window's defaults, points as the Setup tab spaces them.
    void generate_with_the_window_defaults()
    {
        const Bench bench;
        const QString path = bench.file("start.aocsession");
        const Run r = bench.run({"generate", "--json", "-o", path});
        QCOMPARE(r.status, 0);
        const session::SessionData d = session::read_session(path);
        QCOMPARE(int(d.points.size()), 16);
        for (std::size_t i = 0; i < d.points.size(); ++i) {
            // Sixteen points have fifteen gaps, hence the division by 15: point 3 lies at 100 + 40
            // * 0.2 = 108 MHz. The two edge points start at amplitude 0 and the others at 60 %,
            // which later tests on such a session rely on when they count judged points.
            QCOMPARE(d.points[i].f_mhz, 100.0 + 40.0 * (double(i) / 15.0));
            QCOMPARE(d.points[i].ampl_pct, i == 0 || i == 15 ? 0.0 : 60.0);
            QCOMPARE(d.points[i].phase_deg, 0.0);
        }
        QCOMPARE(d.settings.starting.points, 16);
        QCOMPARE(r.json()["points"].toInt(), 16);
    }

    // A model seeds the phases as the window's Generate does: the same points.
    void generate_seeds_phases_like_the_window()
    {
        // Takes the first model the library knows instead of naming one, so the test does not
        // depend on a particular entry of the list.
        const QString model = QString::fromStdString(vexa::AODeviceList::GetList().at(0));
        const Bench bench;
        const QString path = bench.file("seeded.aocsession");
        const Run r = bench.run({"generate", "--fmin", "80", "--fmax", "120", "--points", "33", "--ampl",
                                 "45", "--model", model, "--wavelength", "1064", "-o", path});
        QCOMPARE(r.status, 0);
        QVERIFY(r.err.contains(QStringLiteral("[LUT] Phase seeded from AO model '%1'.").arg(model)));

        // Stands in for the window's dialogs: a message box would otherwise wait for a click that
        // does not come. It must be alive while the window is used.
        PromptRecorder prompts;
        auto tool = make_tool(connect_sim_system());
        // The same values as on the command line above, entered in the window's own fields, so
        // that the two ways to a session are compared and not a formula written out a second time.
        tool->spin_fmin->setValue(80.0);
        tool->spin_fmax->setValue(120.0);
        tool->spin_points->setValue(33);
        tool->spin_start_ampl->setValue(45.0);
        tool->ao_model->setCurrentText(model);
        tool->spin_wl_nm->setValue(1064.0);
        tool->on_generate_LUT();
        const session::SessionData d = session::read_session(path);
        QCOMPARE(d.points.size(), tool->lut_points_global.size());
        // Equal phases alone would prove little, since two sets of zeros agree too. At least one
        // must differ from 0 to show that the model had an effect.
        bool some_phase = false;
        for (std::size_t i = 0; i < d.points.size(); ++i) {
            QCOMPARE(d.points[i].f_mhz, tool->lut_points_global[i].f_mhz);
            QCOMPARE(d.points[i].ampl_pct, tool->lut_points_global[i].ampl_pct);
            QCOMPARE(d.points[i].phase_deg, tool->lut_points_global[i].phase_deg);
            some_phase = some_phase || d.points[i].phase_deg != 0.0;
        }
        QVERIFY(some_phase);
    }

    void generate_usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no output") << QStringList{"generate"} << "--output is required";
        QTest::newRow("too few points") << QStringList{"generate", "--points", "5", "-o", "x"} << "--points";
        QTest::newRow("fractional points")
            << QStringList{"generate", "--points", "9.5", "-o", "x"} << "--points";
        QTest::newRow("frequency beyond the box")
            << QStringList{"generate", "--fmax", "20000", "-o", "x"} << "--fmin and --fmax";
        QTest::newRow("amplitude beyond 100")
            << QStringList{"generate", "--ampl", "101", "-o", "x"} << "--ampl";
        QTest::newRow("unknown model")
            << QStringList{"generate", "--model", "NoSuchAOM", "-o", "x"} << "NoSuchAOM";
    }
    // Each row must fail before a file is written. The text expected is the option at fault or the
    // rejected name, not the full sentence, so the wording of the message may change without
    // touching this test.
    void generate_usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = Bench().run(args);
        QCOMPARE(r.status, 2);
        QVERIFY2(has_error_line(r.err) && r.err.contains(message), qPrintable(r.err));
    }

    // Seeded random sessions: aoc render's file is the window's saved file, byte for byte.
    void render_equals_the_window_save()
    {
        // The fixed seed makes the six sessions the same in the next run with the same library,
        // and the round is printed on failure, so a failing session can be brought back.
        std::mt19937 rng(20261216);
        const Bench bench;
        PromptRecorder prompts;
        for (int round = 0; round < 6; ++round) {
            const session::SessionData d = random_session(rng);
            const QString session_path = bench.file(QStringLiteral("s%1.aocsession").arg(round));
            session::write_session(session_path, d);
            const QString rendered = bench.file(QStringLiteral("aoc%1.lut").arg(round));
            const Run r = bench.run({"render", session_path, "-o", rendered});
            QCOMPARE(r.status, 0);

            // This also lays out a fresh bench in the test process. The program's bench is a
            // separate one in a folder of its own, so neither side sees the other's device.
            auto tool = make_tool(connect_sim_system());
            // Puts the points in directly, out of order as they were drawn, because a generation
            // would replace them by evenly spaced ones. Saving then has the same work to do as aoc
            // render.
            tool->lut_points_global = d.points;
            // A style's value and its place in the combo box need not be the same number, so the
            // window's own lookup turns one into the other.
            tool->cmb_amp_interp->setCurrentIndex(tool->_interp_index_for_value(d.styles.amplitude));
            tool->cmb_phase_interp->setCurrentIndex(tool->_interp_index_for_value(d.styles.phase));
            prompts.next_save_file_name = bench.file(QStringLiteral("window%1.lut").arg(round));
            tool->on_save_lut();
            const QByteArray window_bytes = read_all(prompts.next_save_file_name);
            // read_all() gives an empty array for a file it cannot open, so a save that wrote
            // nothing is caught here, before the comparison reports a mere difference.
            QVERIFY(!window_bytes.isEmpty());
            QVERIFY2(read_all(rendered) == window_bytes, qPrintable(QString::number(round)));
        }
    }

    // Styles given on the command line replace the session's: the same file as a session
    // that holds them.
    void render_with_other_styles()
    {
        std::mt19937 rng(5);
        const Bench bench;
        session::SessionData d = random_session(rng);
        // Both styles are fixed, and both differ from those asked for below. With random ones the
        // session might hold the requested styles already, and options without effect would go
        // unnoticed.
        d.styles = {vexa::InterpolationStyle_LINEAR, vexa::InterpolationStyle_LINEAR};
        const QString linear = bench.file("linear.aocsession");
        session::write_session(linear, d);
        d.styles = {vexa::InterpolationStyle_LINEXTEND, vexa::InterpolationStyle_STEP};
        const QString styled = bench.file("styled.aocsession");
        session::write_session(styled, d);

        QCOMPARE(bench
                     .run({"render", linear, "--amp-style", "linear-extend", "--phase-style", "Step", "-o",
                           bench.file("a.lut")})
                     .status,
                 0);
        QCOMPARE(bench.run({"render", styled, "-o", bench.file("b.lut")}).status, 0);
        QCOMPARE(read_all(bench.file("a.lut")), read_all(bench.file("b.lut")));
        // The counterpart: without the options the same session gives another file, so the
        // equality above does not come from styles that make no difference for these points.
        QVERIFY(read_all(bench.file("a.lut")) != read_all(saved_render(bench, linear, "c.lut")));
    }

    // The CSV holds every entry, in numbers that read back to the very table.
    void render_csv()
    {
        std::mt19937 rng(6);
        const Bench bench;
        const QString session_path = bench.file("s.aocsession");
        session::write_session(session_path, random_session(rng));
        // The reference is the rendered file read back through the library. Rendering it also
        // creates t.lut, which the loop below takes as its second input, so this has to come
        // first.
        const vexa::CompensationTable table =
            vexa::CompensationTable::Load(saved_render(bench, session_path, "t.lut").toStdString());
        for (const QString& input : {session_path, bench.file("t.lut")}) {
            const QString csv = bench.file("t.csv");
            QCOMPARE(bench.run({"render", "--csv", input, "-o", csv}).status, 0);
            const QStringList lines =
                QString::fromUtf8(read_all(csv)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // One line more than the table has entries, for the heading. The split drops empty
            // parts, so the line break at the end of the file does not count as a line.
            QCOMPARE(lines.size(), int(table.Size()) + 1);
            QCOMPARE(lines.first(), QStringLiteral("index,freq_mhz,ampl_pct,phase_deg"));
            for (std::size_t i = 0; i < table.Size(); ++i) {
                const QStringList f = lines.at(int(i) + 1).split(QLatin1Char(','));
                QCOMPARE(f.at(0).toULongLong(), i);
                QCOMPARE(f.at(1).toDouble(), table.FrequencyAt(i).value);
                QCOMPARE(f.at(2).toDouble(), table[i].Amplitude().value);
                QCOMPARE(f.at(3).toDouble(), table[i].Phase().value);
            }
        }
    }

    void render_errors_data()
    {
        QTest::addColumn<int>("input"); // 0 missing, 1 malformed session, 2 LUT file
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing session") << 0 << QStringList{} << 1 << "nothing.aocsession";
        QTest::newRow("malformed session") << 1 << QStringList{} << 1 << "points[0].ampl_pct";
        // A LUT file holds entries that are already interpolated, so a style has nothing left to
        // act on; the combination is refused as a usage error and not ignored.
        QTest::newRow("styles for a LUT file")
            << 2 << QStringList{"--amp-style", "Spot"} << 2 << "need a session";
        QTest::newRow("unknown style")
            << 1 << QStringList{"--phase-style", "Cubic"} << 2 << "unknown style 'Cubic'";
        QTest::newRow("no output") << 2 << QStringList{"--csv"} << 2 << "--output is required";
        QTest::newRow("output folder missing") << 2 << QStringList{"-o", "FOLDER/out.lut"} << 1
                                               << "Could not write FOLDER/out.lut: No such file or directory";
    }
    void render_errors()
    {
        QFETCH(int, input);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, message);
        std::mt19937 rng(4);
        const Bench bench;
        QString path = bench.file("nothing.aocsession");
        if (input == 1) {
            session::write_session(path, random_session(rng));
            QByteArray text = read_all(path);
            // Puts the digits 1000 in front of each amplitude, so 12.5 becomes 100012.5. The text
            // stays valid JSON and fails at the range of the value; the message names the first
            // point, where reading stops.
            text.replace("\"ampl_pct\": ", "\"ampl_pct\": 1000");
            write_all(path, text);
        } else if (input == 2) {
            path = saved(random_table(rng), bench.file("t.lut"));
        }
        const QString folder = bench.file("no such folder");
        // The folder's name is known only once the bench exists, so the row carries a word in its
        // place. It is replaced in the message as well, because the error repeats the path as it
        // was given.
        options.replaceInStrings(QStringLiteral("FOLDER"), folder);
        message.replace(QStringLiteral("FOLDER"), folder);
        QStringList args = QStringList{"render", path} + options;
        // Rows about the input get a good output path here, or they would fail for the lack of
        // one. The row with --csv and no -o is left as it is, since the missing output is what it
        // tests.
        if (!options.contains(QStringLiteral("--csv")) && !options.contains(QStringLiteral("-o")))
            args << "-o" << bench.file("out.lut");
        const Run r = bench.run(args);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(QStringLiteral("aoc: ")) && r.err.contains(message), qPrintable(r.err));
        // A failed command leaves no file behind under the output name, not even an empty or
        // half-written one.
        QVERIFY(!QFile::exists(bench.file("out.lut")));
    }

    // After aoc store of a session and a power cycle, the device's default is aoc render's
    // file, word for word as the device keeps it.
    void stored_session_is_the_rendered_file()
    {
        std::mt19937 rng(14);
        const Bench bench;
        const QString session_path = bench.file("s.aocsession");
        session::write_session(session_path, random_session(rng));
        const QString rendered = saved_render(bench, session_path, "r.lut");
        const Run r = bench.run({"store", session_path, "--system", "SIM0"});
        QCOMPARE(r.status, 0);
        const vexa::sim::DeviceState state = bench.power_cycled();
        QCOMPARE(state.default_file.value_or("none"), std::string(kDefaultTableName));
        // Compares words and not values within a limit: the session is rendered once to a file and
        // once on the way to the device, and both have to come out as the same table.
        QVERIFY(device_words_equal(state, vexa::CompensationTable::Load(rendered.toStdString())));
    }

    // SIGINT (Ctrl+C) or SIGTERM during a long command cancels it as the window's Cancel does; aoc
    // then ends by that signal, so that a shell sees 130 or 143 and a loop around it stops. The
    // default stored before stays the device's default.
    void signal_cancels_then_ends_by_it_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("mid_way"); // a line on standard error once the job is under way
        // The text to wait for must come from the job itself, after its preparations. A signal
        // sent earlier could hit the program before it is able to cancel, a later one after it has
        // finished.
        QTest::newRow("store, Ctrl+C") << "store" << SIGINT << "StartDownload() -> True";
        QTest::newRow("store, TERM") << "store" << SIGTERM << "StartDownload() -> True";
        // The ramp rules come before the first point is read; the fit lines only once every point
        // is, too near the end of a run that reads a handful per point.
        QTest::newRow("flatten, Ctrl+C") << "flatten" << SIGINT << "[Cal] Ramp: ";
        QTest::newRow("check, Ctrl+C") << "check" << SIGINT << "[Cal] Check: f=";
        QTest::newRow("check, TERM") << "check" << SIGTERM << "[Cal] Check: f=";
    }
    void signal_cancels_then_ends_by_it()
    {
        QFETCH(QString, command);
        QFETCH(int, signal);
        QFETCH(QString, mid_way);
        std::mt19937 rng(13);
        // The slow link stretches the download so that the signal falls within it. The same bench
        // serves the three commands; store has no use for the meter, but its line on standard
        // error does no harm.
        const auto metered = Bench::with_meter(QStringLiteral("link=slow; meter-settle=3"));
        const Bench& bench = *metered;
        const vexa::CompensationTable before = random_table(rng);
        // Stored before the program starts, so there is a default that a cancelled command could
        // spoil. Its survival is checked at the end for the measuring commands as well.
        bench.store_default(before);
        const QString flat = bench.file("flat.aocsession");
        QStringList args{"store", "--json", saved(random_table(rng), bench.file("t.lut")), "--system",
                         "SIM0"};
        if (command != QStringLiteral("store"))
            QCOMPARE(bench.run({"generate", "-o", bench.file("start.aocsession")}).status, 0);
        if (command != QStringLiteral("store")) {
            // A check reads once per point: a second each, so that the signal comes mid-way.
            const bool check = command == QStringLiteral("check");
            args = QStringList{command,
                               "--json",
                               bench.file("start.aocsession"),
                               "--system",
                               "SIM0",
                               "--meter",
                               bench.meter_address(),
                               "--settle",
                               check ? "1000" : "6"}
                   + (check ? QStringList{} : QStringList{"-o", flat});
        }
        QProcess p;
        bench.start(p, args);
        QString err;
        // The comma expression reads standard error anew at each try and then searches it; the
        // same read tells the relay the meter's port, without which the measuring commands could
        // not go on. The extra parentheses keep the macro from taking the comma as the end of its
        // argument.
        QTRY_VERIFY_WITH_TIMEOUT((bench.read_err(p, err), err.contains(mid_way)), 30000);
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(20000));
        // Adds what came after the last try, which holds the lines about the cancellation checked
        // below.
        err += QString::fromUtf8(p.readAllStandardError());

        // Killed by the signal (Qt gives its number as the code of such an end): 128 + signal in
        // a shell.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        QCOMPARE(p.exitCode(), signal);
        // The program prints its JSON before it ends by the signal, so a script gets the reason
        // even from a run that was stopped.
        const QJsonObject json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QVERIFY2(!json["error"].toString().isEmpty(), qPrintable(err));
        if (command == QStringLiteral("store")) {
            QVERIFY2(err.contains(QStringLiteral("[Store] Cancelled by operator.\n")), qPrintable(err));
            // One line for each event the store had subscribed to: a cancelled store gives its
            // subscriptions back just as a completed one would.
            QCOMPARE(err.count(QStringLiteral("Unsubscribed evt=")), 4);
            QCOMPARE(json["outcome"].toString(), QStringLiteral("cancelled"));
        } else {
            QVERIFY2(err.contains(QStringLiteral("aoc: cancelled\n")), qPrintable(err));
            // The pass cleared the tone and put the amplifier back off, as it found it.
            QVERIFY2(err.contains(QStringLiteral("[Cal] Amplifier off again, as the run found it.\n"
                                                 "[Cal] Cancelled; tone cleared, points unchanged.\n")),
                     qPrintable(err));
            // flatten writes its session after the last point, so a cancelled run leaves no file
            // that might pass for a flattened one.
            QVERIFY(!QFileInfo::exists(flat));
        }
        const vexa::sim::DeviceState state = bench.power_cycled();
        QCOMPARE(state.default_file.value_or("none"), std::string(kDefaultTableName));
        QVERIFY(device_holds(state, before));
    }

    // "-" is standard input for an input and standard output for -o: the same bytes as a file.
    void standard_input_and_output()
    {
        std::mt19937 rng(21);
        const Bench bench;
        const QString session_path = bench.file("s.aocsession");
        session::write_session(session_path, random_session(rng));
        const QString file = saved_render(bench, session_path, "file.lut");

        const Run render = bench.run({"render", session_path, "-o", "-"});
        QCOMPARE(render.status, 0);
        // Compared as bytes: a table is binary, and decoding it as text would alter it.
        QCOMPARE(render.raw_out, read_all(file));
        QVERIFY2(render.err.contains(QStringLiteral("\nwrote standard output: 1024 entries")),
                 qPrintable(render.err));
        // The program's working directory is the bench's file folder, so an output taken literally
        // as a file name would appear here.
        QVERIFY(!QFileInfo::exists(bench.file("-")));

        const Run generate = bench.run({"generate", "--points", "20", "-o", "-"});
        QCOMPARE(generate.status, 0);
        QCOMPARE(bench.run({"generate", "--points", "20", "-o", bench.file("g.aocsession")}).status, 0);
        // Two separate runs give the same bytes, so a session holds nothing that changes from run
        // to run, such as a time of writing.
        QCOMPARE(generate.raw_out, read_all(bench.file("g.aocsession")));

        const Run info = bench.run({"info", "--json", "-"}, read_all(file));
        QCOMPARE(info.status, 0);
        QCOMPARE(info.json()["entries"].toInt(), 1024);
        QVERIFY(info.json()["valid"].toBool());
        QCOMPARE(bench.run({"diff", "-", file}, read_all(file)).status, 0);
        QCOMPARE(
            bench.run({"diff", file, "-"}, read_all(saved(random_table(rng), bench.file("o.lut")))).status,
            1);
        // Standard input can be read to its end once, so it cannot serve as both tables. Status 2
        // marks this as trouble with the inputs, not as a difference.
        QCOMPARE(bench.run({"diff", "-", "-"}, read_all(file)).status, 2);

        QCOMPARE(bench.run({"render", "-", "-o", bench.file("piped.lut")}, read_all(session_path)).status, 0);
        QCOMPARE(read_all(bench.file("piped.lut")), read_all(file));
    }

    // An -o that names a FIFO or a character device is written in place; any other file that is
    // not a regular file is refused. Neither is ever replaced by a regular file.
    void special_output_targets_data()
    {
        QTest::addColumn<int>("type"); // S_IFIFO, S_IFCHR or S_IFSOCK
        QTest::newRow("FIFO") << int(S_IFIFO);
        QTest::newRow("character device") << int(S_IFCHR);
        QTest::newRow("socket") << int(S_IFSOCK);
    }
    void special_output_targets()
    {
        QFETCH(int, type);
        std::mt19937 rng(22);
        const Bench bench;
        const QString session_path = bench.file("s.aocsession");
        session::write_session(session_path, random_session(rng));
        const QByteArray expected = read_all(saved_render(bench, session_path, "file.lut"));
        const QString target = bench.file("target");
        const QByteArray target_name = QFile::encodeName(target);
        int reader = -1;
        QLocalServer socket;
        // The reader is opened first, without blocking. Opening a FIFO for writing waits until
        // there is a reader, so without this one the program could not start to write.
        if (type == S_IFIFO) {
            QCOMPARE(::mkfifo(target_name.constData(), 0600), 0);
            reader = ::open(target_name.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        } else if (type == S_IFCHR) {
            // A node of its own with the numbers of /dev/null: the real one is never at stake.
            if (::mknod(target_name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device node needs CAP_MKNOD");
        } else {
            // Listening creates a socket file under the full path given. The server object has to
            // stay alive until the checks are done, because it removes that file when it closes.
            QVERIFY(socket.listen(target));
        }

        const Run r = bench.run({"render", session_path, "-o", target});
        // Checked before the status and for each type: whatever the outcome of the run, the target
        // must still be the node that was made here and not a regular file of the same name.
        QVERIFY(is_node(target, mode_t(type)));
        if (type == S_IFSOCK) {
            QCOMPARE(r.status, 1);
            QVERIFY2(
                r.err.contains(QStringLiteral("is not a regular file, a character device or a FIFO: it is "
                                              "not replaced")),
                qPrintable(r.err));
            return;
        }
        QVERIFY2(r.status == 0, qPrintable(r.err));
        if (type == S_IFIFO) {
            // One byte more than expected, so that surplus output shows as a longer result instead
            // of being cut off. The table of 16420 bytes fits into a pipe's usual 64 KiB, so the
            // program can finish writing before anything is read, and a single read gets it all.
            QByteArray got(expected.size() + 1, '\0');
            const ssize_t n = ::read(reader, got.data(), std::size_t(got.size()));
            ::close(reader);
            // A failed read gives -1, which becomes an empty array here and then fails the
            // comparison.
            got.resize(std::max<ssize_t>(n, 0));
            QCOMPARE(got, expected);
        }
    }

    // A result that does not reach standard output is a failure with its cause, not a silent
    // success (diff calls that trouble, status 2).
    void failed_writes_of_standard_output_data()
    {
        QTest::addColumn<QStringList>("args"); // TABLE: a LUT file
        QTest::addColumn<QString>("redirection");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Opening /dev/full works and writing to it fails, as on a full disk. The output is short
        // enough to stay in a buffer at first, so the error may not show until the buffer is
        // flushed at the end of the program.
        QTest::newRow("list --json, disk full") << QStringList{"list", "--json"} << ">/dev/full" << 1
                                                << "aoc: standard output: No space left on device";
        QTest::newRow("info, standard output closed")
            << QStringList{"info", "TABLE"} << ">&-" << 1 << "aoc: standard output: Bad file descriptor";
        QTest::newRow("version, disk full") << QStringList{"--version"} << ">/dev/full" << 1
                                            << "aoc: standard output: No space left on device";
        QTest::newRow("the file on standard output, disk full")
            << QStringList{"render", "--csv", "TABLE", "-o", "-"} << ">/dev/full" << 1
            << "aoc: standard output: No space left on device";
        QTest::newRow("diff, disk full") << QStringList{"diff", "TABLE", "TABLE"} << ">/dev/full" << 2
                                         << "aoc: standard output: No space left on device";
    }
    void failed_writes_of_standard_output()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, redirection);
        QFETCH(int, status);
        QFETCH(QString, message);
        std::mt19937 rng(23);
        const Bench bench;
        args.replaceInStrings(QStringLiteral("TABLE"), saved(random_table(rng), bench.file("t.lut")));
        // Needs the shell: QProcess connects standard output to a pipe of its own, which neither
        // fills up nor is closed from the start. Standard error still comes back through the pipe.
        const Run r = bench.run_redirected(args, redirection);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // A generated session flattened on the bench's own meter, reached over TCP like a LAN meter: the
    // written session holds the amplitudes the result reports, the measured power comes out flat.
    void flatten_on_the_simulated_meter()
    {
        const auto metered = Bench::with_meter(QStringLiteral("meter-settle=3"));
        const Bench& bench = *metered;
        const QString start = bench.file("start.aocsession");
        const QString flat = bench.file("flat.aocsession");
        QCOMPARE(bench.run({"generate", "-o", start}).status, 0);
        // The settle time of 6 ms is twice the simulated meter's 3 ms, so a reading is taken once
        // the meter has followed the new amplitude.
        const Run r = bench.run({"flatten", "--json", "--system", "SIM0", "--meter", bench.meter_address(),
                                 "--settle", "6", start, "-o", flat});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QJsonObject json = r.json().toObject();
        // The first figure shows that there was something to flatten: a spread of more than 20 %
        // before and less than 2 % after. On a bench that was flat from the start, the second
        // alone would pass without any work.
        QVERIFY(json["flatness_before"].toDouble() > 0.2);
        QVERIFY(json["flatness_after"].toDouble() < 0.02);
        QVERIFY(json["worst_deviation"].toDouble() <= 0.01);
        QVERIFY(json["within_tolerance"].toBool());
        QVERIFY(json["complete"].toBool());
        QCOMPARE(json["incomplete"].toArray().size(), qsizetype(0));
        const QJsonArray points = json["points"].toArray();
        const session::SessionData before = session::read_session(start);
        const session::SessionData after = session::read_session(flat);
        QCOMPARE(points.size(), qsizetype(16));
        QCOMPARE(after.points.size(), before.points.size());
        // The readings: every point's, and the run's with the sensor check's, within 8 per point.
        int readings = 0;
        for (const QJsonValue& p : points)
            readings += p["readings"].toInt();
        // At least five readings for each of the 16 points, 80 in all. The run's own total must be
        // higher, as it includes the sensor check, but at most 8 * 16 = 128, which keeps a change
        // in the ramp from making runs much longer unnoticed.
        QVERIFY(readings >= 16 * 5);
        QVERIFY2(json["readings"].toInt() > readings && json["readings"].toInt() <= 8 * 16,
                 qPrintable(QString::number(json["readings"].toInt())));
        QVERIFY(json["seconds"].toDouble() > 0.0);
        // The log and the JSON must tell the same number of readings.
        QVERIFY(r.err.contains(
            QStringLiteral("[Cal] Readings: %1 meter reading(s), ").arg(json["readings"].toInt())));
        for (qsizetype i = 0; i < points.size(); ++i) {
            const auto row = std::size_t(i);
            QCOMPARE(after.points[row].f_mhz, before.points[row].f_mhz);
            QCOMPARE(after.points[row].phase_deg, before.points[row].phase_deg);
            // The session must hold what the report says. Frequencies and phases stay as they
            // were, and the new amplitude lies below the one at which the point's power peaks,
            // that is on the rising side, where more drive still gives more light.
            QCOMPARE(after.points[row].ampl_pct, points[i]["ampl_after_pct"].toDouble());
            QVERIFY(points[i]["ampl_after_pct"].toDouble() < points[i]["a0_pct"].toDouble());
        }
        // One fit line per point, the two edge points included: their starting amplitude of 0 does
        // not exempt them from being flattened, unlike in a check.
        QCOMPARE(r.err.count(QRegularExpression(QStringLiteral("\\[Cal\\] f=[0-9.]+MHz fit: "))), 16);
        // Progress is no error: its lines have a form of their own.
        QVERIFY2(!has_error_line(r.err), qPrintable(r.err));
        QVERIFY(r.err.contains(QRegularExpression(QStringLiteral("(^|\\n)progress: [0-9]+ %"))));
        QVERIFY(r.err.contains(QStringLiteral("[Cal] Result: target ")));
        // The device was put in a known state, amplifier off, and is left so.
        QVERIFY(r.err.contains(QStringLiteral("\n[Cal] Amplifier off again, as the run found it.\n")));
    }

    // The library speaks of its simulated meter only when VEXALIB_SIM_VERBOSE asks: standard error
    // is the program's own otherwise.
    void meter_line_only_when_asked_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::newRow("not asked") << false;
        QTest::newRow("asked") << true;
    }
    void meter_line_only_when_asked()
    {
        QFETCH(bool, asked);
        // The bench without a relay has the same meter setting but leaves VEXALIB_SIM_VERBOSE out
        // of the environment, so the two rows differ in that variable alone.
        const auto bench =
            asked ? Bench::with_meter(QString()) : std::make_unique<Bench>(QStringLiteral("meter=0"));
        const QString start = bench->file("start.aocsession");
        QCOMPARE(bench->run({"generate", "-o", start}).status, 0);
        // No meter at that port: the run ends after it has connected the system, which starts the
        // simulated meter.
        const Run r = bench->run({"flatten", "--system", "SIM0", "--meter", "tcp://127.0.0.1:1", start, "-o",
                                  bench->file("flat.aocsession")});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("cannot reach the meter at 127.0.0.1:1")), qPrintable(r.err));
        QCOMPARE(announced_meter_port(r.err).has_value(), asked);
    }

    // On a synthesiser whose stored default is active, aoc flatten measures the device itself (the
    // image path in bypass), not the device through that table: here a table that halves every
    // tone, which would move every peak to twice its amplitude, past the ceiling.
    void flatten_measures_past_an_active_default()
    {
        const auto metered = Bench::with_meter(QStringLiteral("meter-settle=3"));
        const Bench& bench = *metered;
        const QString start = bench.file("start.aocsession");
        QCOMPARE(bench.run({"generate", "-o", start}).status, 0);
        // Runs one flatten and returns its status with the amplitude of each point's peak. A point
        // without such a figure becomes -1, which cannot be mistaken for a real amplitude.
        const auto peak_amplitudes = [&](const QString& name) {
            const Run r = bench.run({"flatten", "--json", "--system", "SIM0", "--meter",
                                     bench.meter_address(), "--settle", "6", start, "-o", bench.file(name)});
            QList<double> a0;
            for (const QJsonValue& p : r.json()["points"].toArray())
                a0 << p["a0_pct"].toDouble(-1.0);
            return std::pair{r.status, a0};
        };
        const auto [plain_status, plain] = peak_amplitudes(QStringLiteral("plain.aocsession"));
        QCOMPARE(plain_status, 0);
        {
            bench.power_cycled();
            vexa::VexaSystem s = vexa::ConnectionList().Scan().at(0);
            s.Connect();
            // The table covers 1 to 500 MHz, far more than the session's 100 to 140 MHz, so no
            // tone falls outside it, and it holds 50 % throughout.
            const vexa::CompensationTable half(
                1024, vexa::MHz(1.0), vexa::MHz(500.0),
                vexa::CompensationPoint(vexa::Percent(50.0), vexa::Degrees(0.0)));
            QVERIFY(
                vexa::CompensationTableDownload(s, half).Store(vexa::FileDefault_DEFAULT, kDefaultTableName)
                >= 0);
            s.Disconnect();
        }
        // Makes sure of the premise: after a power cycle the stored table really is applied to
        // amplitudes. Without it the second run would equal the first for the wrong reason.
        QCOMPARE(bench.power_cycled().image_comp_amplitude, int(vexa::Compensation_ACTIVE));
        const auto [status, through_default] = peak_amplitudes(QStringLiteral("active.aocsession"));
        QCOMPARE(status, 0);
        QCOMPARE(through_default.size(), plain.size());
        // Compares the peaks as ratios, with 5 % left for noise. Had the table been in the path, a
        // peak would have moved to twice its amplitude, a ratio of 2.
        for (qsizetype i = 0; i < plain.size(); ++i)
            QVERIFY2(std::abs(through_default[i] / plain[i] - 1.0) < 0.05,
                     qPrintable(QStringLiteral("point %1: peak at %2 % through the default, %3 % without")
                                    .arg(i)
                                    .arg(through_default[i])
                                    .arg(plain[i])));
    }

    // A beam that walks off the sensor above a frequency: those points cannot be flattened, the
    // session is written all the same, the status is 1 and the JSON names the points and why.
    void flatten_incomplete_fails()
    {
        const double walk_off = 130.0;
        const auto metered = Bench::with_meter(QStringLiteral("meter-settle=3; walk-off=%1").arg(walk_off));
        const Bench& bench = *metered;
        const QString start = bench.file("start.aocsession");
        const QString flat = bench.file("flat.aocsession");
        QCOMPARE(bench.run({"generate", "-o", start}).status, 0);
        const Run r = bench.run({"flatten", "--json", "--system", "SIM0", "--meter", bench.meter_address(),
                                 "--settle", "6", start, "-o", flat});
        QCOMPARE(r.status, 1);
        const QJsonObject json = r.json().toObject();
        QVERIFY(!json["complete"].toBool());
        QSet<double> named;
        for (const QJsonValue& v : json["incomplete"].toArray()) {
            // The generated points are 2.67 MHz apart, so the nearest to 130 MHz lie at 129.33 and
            // 132 MHz. The first is close enough to the edge that it may be named or not; points
            // below 129 MHz must not be.
            QVERIFY(v["f_mhz"].toDouble() > walk_off - 1.0);
            QVERIFY(!v["reason"].toString().isEmpty());
            named.insert(v["f_mhz"].toDouble());
        }
        int dark = 0;
        for (const QJsonValue& p : json["points"].toArray())
            if (p["f_mhz"].toDouble() > walk_off + 1.5) {
                ++dark;
                QVERIFY(named.contains(p["f_mhz"].toDouble()));
                QCOMPARE(p["ampl_after_pct"].toDouble(), p["ampl_before_pct"].toDouble());
                QVERIFY(p["unfit_reason"].toString().size() > 0);
            }
        QVERIFY(dark > 0);
        // The number in the message comes from the JSON's list, so the two reports must agree,
        // whichever way the point at the edge of the sensor went.
        QVERIFY2(
            r.err.contains(QStringLiteral("aoc: %1 of 16 point(s) not flattened, their amplitudes kept: ")
                               .arg(named.size())),
            qPrintable(r.err));
        // The flattened points are worth keeping, so the file is written although the status is 1;
        // a script has to look at the status and not at the file's presence.
        QVERIFY(QFileInfo::exists(flat));
    }

    // A meter that cannot be reached ends in status 1 with aoc's error line and no session written.
    void flatten_failures_write_nothing_data()
    {
        QTest::addColumn<QString>("meter");
        QTest::addColumn<QString>("message");
        QTest::newRow("no meter") << "tcp://127.0.0.1:1"
                                  << "aoc: cannot reach the meter at 127.0.0.1:1";
        QTest::newRow("not a meter address")
            << "gpib://7"
            << "aoc: meter address \"gpib://7\": the link must be tcp:// or usbtmc://";
    }
    void flatten_failures_write_nothing()
    {
        QFETCH(QString, meter);
        QFETCH(QString, message);
        // The simulated meter is switched off altogether, so that nothing on this machine answers
        // in its place.
        const Bench bench(QStringLiteral("meter=off"));
        const QString start = bench.file("start.aocsession");
        const QString flat = bench.file("flat.aocsession");
        QCOMPARE(bench.run({"generate", "-o", start}).status, 0);
        const Run r = bench.run({"flatten", "--system", "SIM0", "--meter", meter, start, "-o", flat});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        // Unlike a run with some points left over, one that has no meter has no result, and
        // therefore no file.
        QVERIFY(!QFileInfo::exists(flat));
    }

    // aoc check on the bench's own meter: one reading per point of a generated session (its edges
    // at amplitude 0 left out, as the man page says), the status by the tolerance, the JSON's
    // figures those of its own readings, and the session left as it was.
    void check_judges_by_the_tolerance()
    {
        const auto metered = Bench::with_meter(QStringLiteral("meter-settle=3"));
        const Bench& bench = *metered;
        const QString start = bench.file("start.aocsession");
        QCOMPARE(bench.run({"generate", "-o", start}).status, 0);
        // Kept as bytes, so that the comparison at the end also notices a session rewritten with
        // the same content in another form.
        const QByteArray session_bytes = read_all(start);
        const session::SessionData data = session::read_session(start);
        const auto check = [&](const QStringList& more) {
            return bench.run(QStringList{"check", start, "--system", "SIM0", "--meter", bench.meter_address(),
                                         "--settle", "6"}
                             + more);
        };
        // A first run to learn how far the bench is from flat. Either status is right here, since
        // the default tolerance has not been chosen with this bench in mind.
        const Run first = check({"--json"});
        QVERIFY2(first.status == 0 || first.status == 1, qPrintable(first.err));
        const double worst = first.json()["worst_deviation"].toDouble();
        QVERIFY(worst > 0.0);

        // The limits are set around the deviation just measured. If it was 0.10, the runs get
        // 0.15, which must pass, and 0.067, which must fail; the factor of 1.5 leaves room for the
        // meter's noise from one run to the next.
        for (const double tolerance : {1.5 * worst, worst / 1.5}) {
            const bool within = tolerance > worst;
            // The option takes per cent and the JSON gives a fraction. Seventeen digits carry a
            // double through text without loss, so the value that comes back may differ by no more
            // than the rounding of the conversion.
            const Run r = check({"--json", "--tolerance", QString::number(100.0 * tolerance, 'g', 17)});
            QCOMPARE(r.status, within ? 0 : 1);
            const QJsonObject json = r.json().toObject();
            QCOMPARE(json["within_tolerance"].toBool(), within);
            QVERIFY(std::fabs(json["tolerance"].toDouble() - tolerance) < 1e-12);
            // This list is for points that should have given light and did not. The edges at
            // amplitude 0 are marked as left out in their own entries below, but do not appear
            // here and do not spoil the verdict.
            QCOMPARE(json["not_judged"].toArray().size(), qsizetype(0));
            const QJsonArray points = json["points"].toArray();
            QCOMPARE(points.size(), qsizetype(data.points.size()));
            std::vector<double> read;
            for (qsizetype i = 0; i < points.size(); ++i) {
                const LUTPoint& p = data.points[std::size_t(i)];
                QCOMPARE(points[i]["f_mhz"].toDouble(), p.f_mhz);
                QCOMPARE(points[i]["ampl_pct"].toDouble(), p.ampl_pct);
                QCOMPARE(points[i]["phase_deg"].toDouble(), p.phase_deg);
                if (p.ampl_pct == 0.0) {
                    QCOMPARE(points[i]["not_judged"].toString(), QStringLiteral("amplitude 0, left out"));
                    QVERIFY(points[i]["power_w"].isNull() && points[i]["deviation"].isNull());
                } else {
                    read.push_back(points[i]["power_w"].toDouble());
                }
            }
            QVERIFY(read.size() > 2);
            // Works the figures out again from the readings in the same report. For readings of
            // 0.8, 1.0 and 1.2 W the mean is 1.0 W, the flatness (1.2 - 0.8) / 1.0 = 0.4 and the
            // worst deviation 0.2.
            const double mean = std::accumulate(read.begin(), read.end(), 0.0) / double(read.size());
            const auto [lo, hi] = std::minmax_element(read.begin(), read.end());
            double farthest = 0.0;
            for (double w : read)
                farthest = std::max(farthest, std::fabs(w - mean) / mean);
            QVERIFY(std::fabs(json["mean_w"].toDouble() - mean) < 1e-12 * mean);
            QVERIFY(std::fabs(json["flatness"].toDouble() - (*hi - *lo) / mean) < 1e-12);
            QVERIFY(std::fabs(json["worst_deviation"].toDouble() - farthest) < 1e-12);
            // One log line per judged point: a point left out gets no tone and no reading.
            QCOMPARE(r.err.count(QRegularExpression(QStringLiteral(R"(\[Cal\] Check: f=[0-9.]+MHz at )"))),
                     qsizetype(read.size()));
            QVERIFY(r.err.contains(QStringLiteral("\n[Cal] Amplifier off again, as the run found it.\n")));
            // A bench outside the tolerance is reported as an error line too, so the verdict is
            // seen even when standard output goes to a file.
            QCOMPARE(has_error_line(r.err), !within);
        }
        QCOMPARE(read_all(start), session_bytes);

        // Without --json: a line per point, then the verdict.
        const Run text = check({"--tolerance", QString::number(150.0 * worst, 'g', 17)});
        QCOMPARE(text.status, 0);
        const QStringList lines = text.out.trimmed().split(u'\n');
        QCOMPARE(lines.size(), qsizetype(data.points.size() + 1));
        QVERIFY2(lines.last().startsWith(u"flatness ")
                     && lines.last().contains(u": within the tolerance of "),
                 qPrintable(lines.last()));
        // The lines stand in the order of the session's points, so a line can be told by its
        // position. A point left out says why; the others end with their signed deviation from the
        // mean.
        for (std::size_t i = 0; i < data.points.size(); ++i)
            QVERIFY2(data.points[i].ampl_pct == 0.0
                         ? lines[qsizetype(i)].endsWith(u"not judged: amplitude 0, left out")
                         : lines[qsizetype(i)].contains(
                             QRegularExpression(QStringLiteral(" [+-][0-9.]+ % from the mean$"))),
                     qPrintable(lines[qsizetype(i)]));
    }

    // A beam that has walked off the sensor above a frequency since the table was made: the check
    // fails and names the points beyond it as dark, in the JSON and on standard error.
    void check_names_the_point_gone_dark()
    {
        const double walk_off = 130.0;
        const auto metered = Bench::with_meter(QStringLiteral("meter-settle=3; walk-off=%1").arg(walk_off));
        const Bench& bench = *metered;
        const QString start = bench.file("start.aocsession");
        QCOMPARE(bench.run({"generate", "-o", start}).status, 0);
        const Run r = bench.run({"check", "--json", start, "--system", "SIM0", "--meter",
                                 bench.meter_address(), "--settle", "6", "--tolerance", "20"});
        QCOMPARE(r.status, 1);
        const QJsonObject json = r.json().toObject();
        QVERIFY(!json["within_tolerance"].toBool());
        // The lit points are judged among themselves; the dark ones are named.
        QVERIFY(json["worst_f_mhz"].toDouble() < walk_off);
        // Less than the tolerance of 20 %, so the lit points would have passed by themselves:
        // status 1 comes from the dark points alone.
        QVERIFY(json["worst_deviation"].toDouble() < 0.2);
        QSet<double> named;
        for (const QJsonValue& v : json["not_judged"].toArray()) {
            QCOMPARE(v["reason"].toString(), QStringLiteral("no light"));
            named.insert(v["f_mhz"].toDouble());
        }
        int dark = 0;
        for (const QJsonValue& p : json["points"].toArray())
            if (p["f_mhz"].toDouble() > walk_off + 1.5 && p["ampl_pct"].toDouble() > 0.0) {
                ++dark;
                QVERIFY(named.contains(p["f_mhz"].toDouble()));
                // The reading is reported although the point is not judged: the meter did answer,
                // and a power near nothing is what shows that the light is gone. A deviation from
                // the mean would say nothing here.
                QVERIFY(p["deviation"].isNull() && !p["power_w"].isNull());
            }
        QVERIFY(dark > 0);
        // No point beyond those counted may be named, so the one at 129.33 MHz still has to pass
        // as lit.
        QCOMPARE(named.size(), dark);
        QVERIFY2(r.err.contains(
                     QStringLiteral("aoc: the bench is outside the tolerance of 20.00 % (not judged: f=")),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("MHz (no light))\n")), qPrintable(r.err));
    }
};

// With Qt Widgets in use this macro creates a QApplication, which the tests that build the main
// window need. The line after it brings in the meta-object code of the class, which moc generates
// from this source because the class is declared here and not in a header.
QTEST_MAIN(TestAocCli)
#include "test_aoc_cli.moc"
