// The power meter client: its reply, identity and address parsers; its
// exchange with a scripted meter over both links (TCP socket, and a terminal
// standing in for a USBTMC device); and the simulated bench's meter in each
// dialect, with the faults real meters show (stray replies, left in dBm,
// readings slower than the time-out) and a cancel in the middle of a wait.
#include "meter/dialect_meter.h"
#include "meter/dialects.h"
#include "meter/meter_address.h"
#include "meter/power_meter.h"
#include "meter/scpi_reply.h"
#include "support/scpi_peer.h"
#include "support/test_support.h"

#include <vexalib/sim.h>

#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <random>
#include <thread>

using meter::MeterError;
using namespace std::chrono_literals;

// Lets the test tables hold a dialect in a column and QFETCH take it out again. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(vexa::sim::MeterDialect)

namespace {

// What the scripted instrument does with READ?.
enum class Mode { Normal, Silent, Garbage, DropLink, QueryError, Twice, StrayFirst };

// A meter that answers the SCPI dialect as the client speaks it: *IDN?, *CLS,
// *OPC?, SENS:CORR:WAV, SENS:POW:UNIT, CONF:POW, READ?, SYST:ERR?, in
// compound messages; it records every message.
struct ScriptedMeter {
    // A message is answered while the test thread is blocked inside the client, so the two sides
    // run on different threads and share the fields below.
    std::mutex mutex;
    // Affects READ? alone, so opening a meter succeeds in every mode and the trouble starts with
    // the first reading.
    Mode mode = Mode::Normal;
    double power_w = 0.0;
    double wavelength_nm = 0.0;
    bool refuse_wavelength = false;
    QByteArray unit = "DBM";   // as the last user left it
    QByteArray settable = "W"; // the unit SENS:POW:UNIT can set; empty: that command is unknown
    // Oldest error first: SYST:ERR? takes one entry off the front, *CLS drops them all.
    QList<QByteArray> error_queue;
    // Messages are kept whole, before they are split into units, so a test can check how the
    // client groups commands and queries.
    QList<QByteArray> received;

    // Records the message, has answer_message() put the reply together from answer_unit(), then
    // applies the two modes that concern the finished reply. Done at this level, a repeated
    // reading carries its fence again and looks like a complete second answer.
    ScpiPeer::Answer answer(const QByteArray& message)
    {
        std::lock_guard lock(mutex);
        received << message;
        // Compares the start only, because the client sends the reading as READ?;*OPC? in one
        // message.
        const bool reading = message.startsWith("READ?");
        ScpiPeer::Answer a = answer_message(message, [this](const QByteArray& u) { return answer_unit(u); });
        if (reading && mode == Mode::Twice)
            a.bytes += a.bytes;
        // The stray line is a well-formed power close to 1 W. Nothing but the missing ";1" at its
        // end tells the client that it is not the reading.
        if (reading && mode == Mode::StrayFirst)
            a.bytes.prepend("9.999999E-01\n");
        return a;
    }

    // Handles one unit of a compound message. Commands give no value, since they have no reply; a
    // query gives an Answer, which is left empty when the meter is to stay silent.
    std::optional<ScpiPeer::Answer> answer_unit(const QByteArray& u)
    {
        if (u == "*IDN?")
            return ScpiPeer::Answer{"Acme,PM-1,0042,1.2"};
        if (u == "*OPC?")
            return ScpiPeer::Answer{"1"};
        if (u == "*CLS") {
            error_queue.clear();
            return std::nullopt;
        }
        // An empty queue still answers, with code 0, so the client can ask after each setting
        // without risking a time-out.
        if (u == "SYST:ERR?")
            return ScpiPeer::Answer{error_queue.isEmpty() ? QByteArray("0,\"No error\"")
                                                          : error_queue.takeFirst()};
        // The prefix is 14 characters long, blank included, hence mid(14) for the argument. A
        // refused value goes to the error queue and leaves wavelength_nm as it was.
        if (u.startsWith("SENS:CORR:WAV ")) {
            if (refuse_wavelength)
                error_queue << "-222,\"Data out of range\"";
            else
                wavelength_nm = u.mid(14).toDouble();
            return std::nullopt;
        }
        // A unit other than the settable one is ignored without an error, so only reading the unit
        // back reveals it. With settable empty the command falls through to "Undefined header"
        // below.
        if (u.startsWith("SENS:POW:UNIT ") && !settable.isEmpty()) {
            if (u.mid(14) == settable)
                unit = settable;
            return std::nullopt;
        }
        if (u == "SENS:POW:UNIT?")
            return ScpiPeer::Answer{unit};
        if (u == "CONF:POW")
            return std::nullopt;
        if (u == "READ?") {
            switch (mode) {
            case Mode::Silent:
                return ScpiPeer::Answer{};
            case Mode::Garbage:
                // Two control characters followed by text: the client shows each of them as "?" in
                // its error message.
                return ScpiPeer::Answer{"\x15\x7f#OVR"};
            case Mode::DropLink:
                return ScpiPeer::Answer{{}, true};
            case Mode::QueryError:
                // The meter notes the error and sends no reply, so the client can learn the cause
                // only by asking the error queue.
                error_queue << "-230,\"Data corrupt or stale\"";
                return ScpiPeer::Answer{};
            default:
                // Six decimals give seven significant digits, as in 1.234567E-03. The rounding
                // error is at most 5e-7 of the value, within the 1e-6 the reading test allows.
                return ScpiPeer::Answer{QByteArray::number(power_w, 'E', 6)};
            }
        }
        // Units not recognised above end here, including a unit command the meter was told not to
        // know.
        error_queue << "-113,\"Undefined header\"";
        return std::nullopt;
    }

    void set_power(double watts)
    {
        std::lock_guard lock(mutex);
        power_w = watts;
    }
};

// For tests that wait for a reply to fail or expect a refusal, so they finish quickly. One
// expected message in faults_data() spells out the 300 ms and has to change with it.
constexpr std::chrono::milliseconds kShortReply{300};

// The handler keeps a reference to m, so the meter must outlive its peer. The tests declare the
// meter first, which destroys it last. Any link name other than "tcp" gets the terminal.
std::unique_ptr<ScpiPeer> make_peer(const QString& link, ScriptedMeter& m)
{
    auto handler = [&m](const QByteArray& c) { return m.answer(c); };
    return link == QLatin1String("tcp") ? ScpiPeer::tcp(handler) : ScpiPeer::pty(handler);
}

void add_link_rows()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("usbtmc") << QStringLiteral("usbtmc");
}

// Runs f and gives the text of the MeterError it must throw.
template <typename F> QString meter_error_of(F&& f)
{
    // If f returns normally, the text below matches no expected message, so the caller's
    // comparison fails with a readable difference. Exceptions of unrelated types pass through to
    // the test.
    try {
        f();
    } catch (const MeterError& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("<no error>");
}

// The simulated bench lit: its system connected with the amplifier on and the
// tool's start-up levels, a noiseless meter that settles at once, serving on a
// free port in the given manner.
class LitBench {
public:
    explicit LitBench(vexa::sim::MeterBehaviour behaviour)
        : system_(connect_sim_system())
        , sp_(system_)
    {
        vexa::sim::OpticsSetting optics;
        // Without noise, dark noise or settling a reading can be compared with the computed
        // optical power at once and within a tight tolerance.
        optics.meter_noise = 0.0;
        optics.meter_dark_noise_w = 0.0;
        optics.meter_settling = 0ms;
        vexa::sim::SetOptics(optics);
        vexa::SystemFunc(system_).EnableAmplifier(true);
        // The amplitude source and both power levels are set before any tone is played, because
        // the light depends on them. A test then varies the tone's amplitude alone.
        sp_.SwitchRFAmplitudeControlSource(vexa::SignalPath::AmplitudeControl_INDEPENDENT);
        sp_.UpdateDDSPowerLevel(vexa::Percent(50.0));
        sp_.UpdateRFAmplitude(vexa::SignalPath::AmplitudeControl_WIPER_1, vexa::Percent(50.0),
                              vexa::RFChannel(1));
        // The behaviour is set before the meter starts, so the first client already meets the
        // wanted dialect and faults.
        vexa::sim::SetMeterBehaviour(behaviour);
        port_ = vexa::sim::StartMeter(0);
    }
    // The simulator's settings belong to the process and not to this object, so they are put back
    // for the next test row. The meter stops first and does not serve while they change.
    ~LitBench()
    {
        vexa::sim::StopMeter();
        vexa::sim::SetMeterBehaviour({});
        vexa::sim::SetOptics(vexa::sim::OpticsSetting{});
    }

    // The option is appended as it stands and so has to bring its own question mark, as in
    // "?dialect=pm".
    QString address(const QString& option = {}) const
    {
        return QStringLiteral("tcp://127.0.0.1:%1%2").arg(port_).arg(option);
    }
    // Plays a tone at 120 MHz; the noiseless power it gives.
    double play(double ampl_pct)
    {
        // Amplitude is the tone's single variable here. Reading the optical power straight
        // afterwards gives the reference for the meter's next reading.
        sp_.SetCalibrationTone(vexa::FAP(vexa::MHz(120.0), vexa::Percent(ampl_pct), vexa::Degrees(0.0)));
        return vexa::sim::OpticalPower();
    }

private:
    // sp_ is built from system_, and members are initialised in the order of their declaration, so
    // system_ must stay first.
    vexa::VexaSystem system_;
    vexa::SignalPath sp_;
    int port_ = 0;
};

} // namespace

class TestPowerMeter : public QObject {
    Q_OBJECT

private slots:
    // Valid rows cover the number forms accepted, with surrounding blanks and either line ending.
    // In the refused rows the whole line must be one finite number, so a correct number with
    // something after it is not enough; their watts column is not looked at.
    void power_reply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("watts");
        QTest::newRow("scientific") << QByteArray("1.234560E-03\n") << true << 1.23456e-3;
        QTest::newRow("crlf, sign") << QByteArray("+2e-9\r\n") << true << 2e-9;
        // A power slightly below zero is a valid reading and must not be confused with an error.
        QTest::newRow("negative dark") << QByteArray("-3.5E-10") << true << -3.5e-10;
        QTest::newRow("blanks, bare fraction") << QByteArray("  .5 \n") << true << 0.5;
        QTest::newRow("integer") << QByteArray("0") << true << 0.0;
        QTest::newRow("empty") << QByteArray("\n") << false << 0.0;
        QTest::newRow("word") << QByteArray("OVERRANGE\n") << false << 0.0;
        QTest::newRow("unit") << QByteArray("1.0E-3 W\n") << false << 0.0;
        QTest::newRow("decimal comma") << QByteArray("1,5E-3\n") << false << 0.0;
        QTest::newRow("open exponent") << QByteArray("1.0E\n") << false << 0.0;
        // SCPI uses 9.9E37 for infinity and 9.91E37 for "not a number". Both fit a double, so a
        // check for a well-formed finite number would let them through as powers.
        QTest::newRow("scpi overload") << QByteArray("9.9E37\n") << false << 0.0;
        QTest::newRow("scpi nan") << QByteArray("9.91E37\n") << false << 0.0;
        // The largest double is about 1.8E308, so this text is well formed but has no finite
        // value.
        QTest::newRow("beyond double") << QByteArray("1e400\n") << false << 0.0;
        QTest::newRow("nan word") << QByteArray("nan\n") << false << 0.0;
        QTest::newRow("control bytes") << QByteArray("1.0\x01\n") << false << 0.0;
        // Two numbers in one reply are refused rather than the first being taken, since there is
        // no telling which one answers the query.
        QTest::newRow("two lines") << QByteArray("1.0\n2.0\n") << false << 0.0;
    }
    void power_reply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, valid);
        QFETCH(double, watts);
        if (valid)
            QCOMPARE(meter::parse_power_reply(reply), watts);
        else
            QVERIFY_THROWS_EXCEPTION(MeterError, meter::parse_power_reply(reply));
    }

    // Covers two reply forms: a code with quoted text, and a code alone. For refused rows the code
    // and text columns are fillers that the test does not read.
    void error_replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("with_text"); // SYST:ERR?, else ERR? (a number alone)
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty queue") << QByteArray("0,\"No error\"\n") << true << true << 0 << "No error";
        QTest::newRow("blanks, crlf")
            << QByteArray("-113, \"Undefined header\"\r\n") << true << true << -113 << "Undefined header";
        QTest::newRow("signed zero") << QByteArray("+0,\"No error\"") << true << true << 0 << "No error";
        // Inside a quoted SCPI string a doubled quote stands for one quote character, so ""abc""
        // comes out as "abc" in quotes.
        QTest::newRow("doubled quotes") << QByteArray(R"(-222,"Value ""abc"" out of range")") << true << true
                                        << -222 << "Value \"abc\" out of range";
        // Of the four quotes the outer two delimit the string and the inner two make a single
        // quote character.
        QTest::newRow("only a quote") << QByteArray(R"(-1,"""")") << true << true << -1 << "\"";
        QTest::newRow("empty text") << QByteArray(R"(5,"")") << true << true << 5 << "";
        QTest::newRow("semicolon inside") << QByteArray(R"(-100,"a;b")") << true << true << -100 << "a;b";
        QTest::newRow("no code") << QByteArray("\"No error\"") << true << false << 0 << "";
        QTest::newRow("no text") << QByteArray("0") << true << false << 0 << "";
        QTest::newRow("text unquoted") << QByteArray("0,No error") << true << false << 0 << "";
        QTest::newRow("code a word") << QByteArray("x,\"a\"") << true << false << 0 << "";
        QTest::newRow("lone quote inside") << QByteArray(R"(0,"a"b")") << true << false << 0 << "";
        // The two quotes at the end count as one escaped quote, so the string is never closed.
        QTest::newRow("open string") << QByteArray(R"(0,"a"")") << true << false << 0 << "";
        // A power reading that arrives late must not pass for an answer from the error queue. The
        // same reply is tried further down for the number-only form, where reading just the
        // leading 6 would give a false error code.
        QTest::newRow("a reading") << QByteArray("6.08E-03") << true << false << 0 << "";
        QTest::newRow("number alone") << QByteArray("105\r\n") << false << true << 105 << "";
        QTest::newRow("number signed") << QByteArray("+0") << false << true << 0 << "";
        QTest::newRow("number a reading") << QByteArray("6.08E-03") << false << false << 0 << "";
        QTest::newRow("number empty") << QByteArray("") << false << false << 0 << "";
        QTest::newRow("number with text") << QByteArray("0,\"No error\"") << false << false << 0 << "";
    }
    void error_replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, with_text);
        QFETCH(bool, valid);
        QFETCH(int, code);
        QFETCH(QString, text);
        if (!valid) {
            // Both branches of the conditional need one type, so the bare code is wrapped in a
            // ScpiError. The value is dropped; what counts is that either parser throws with the
            // same opening words.
            const QString error = meter_error_of([&] {
                with_text ? meter::parse_error_reply(reply)
                          : meter::ScpiError{meter::parse_error_code_reply(reply), {}};
            });
            QVERIFY2(error.startsWith(u"error queue reply is malformed"), qPrintable(error));
        } else if (with_text) {
            const meter::ScpiError e = meter::parse_error_reply(reply);
            QCOMPARE(e.code, code);
            QCOMPARE(e.text, text);
        } else {
            QCOMPARE(meter::parse_error_code_reply(reply), code);
        }
    }

    void identities_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("dialect"); // judged by the reply; empty: refused
        QTest::newRow("four fields") << QByteArray("Acme,PM-1,0042,1.2\r\n") << "scpi";
        // This reply has four fields like the plain SCPI one above, so the field count is not
        // enough: the model in the second field decides. The next row shows the same for a model
        // recognised by the word LIGHTWAVE.
        QTest::newRow("lightwave mainframe") << QByteArray("Maker,8163B,DE123,V5.25") << "lightwave";
        QTest::newRow("lightwave by name")
            << QByteArray("VEXALIB,LIGHTWAVE MULTIMETER (SIMULATED),SIM-LW-0,1.0") << "lightwave";
        // With no commas at all the line is taken as a single free-form identity. Two or five
        // fields, below, fit neither form and are refused.
        QTest::newRow("one line") << QByteArray("Maker 1936-R v1.2.3 07/11/12 SN1234\r\n") << "pm";
        QTest::newRow("two fields") << QByteArray("Acme,PM-1") << "";
        QTest::newRow("five fields") << QByteArray("a,b,c,d,e") << "";
        QTest::newRow("empty") << QByteArray("\r\n") << "";
        QTest::newRow("not printable") << QByteArray("A\x80,b,c,d") << "";
    }
    // The dialect follows the identity's form; a form no dialect answers is
    // refused with the way out: naming the dialect in the address.
    void identities()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, dialect);
        if (dialect.isEmpty()) {
            // Two refusals are accepted: one that suggests ?dialect= for a readable reply of
            // unknown form, and one for a reply that is malformed in itself, such as an empty one.
            const QString error = meter_error_of([&] { meter::dialect_of_identity(reply); });
            QVERIFY2(error.contains(u"?dialect=") || error.startsWith(u"identification reply is malformed"),
                     qPrintable(error));
            return;
        }
        const meter::Dialect& d = meter::dialect_of_identity(reply);
        QCOMPARE(QLatin1String(d.name), dialect);
        // The dialect found must also accept the reply under its own identity rule and give back
        // the text without the line ending.
        QCOMPARE(meter::parse_identity_reply(reply, d.identity), QString::fromLatin1(reply.trimmed()));
    }

    // The client adds *OPC? to its queries, so a complete answer ends in ";1". The rows check that
    // this end is recognised, signed or not, and cut off, while the same characters inside a
    // quoted text are left alone.
    void fenced_replies_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("reply"); // "<none>": the line ends no fenced query
        QTest::newRow("reading") << QByteArray("6.1E-03;1") << QByteArray("6.1E-03");
        QTest::newRow("signed, crlf") << QByteArray("+1;+1\r\n") << QByteArray("+1");
        // The first ";1" is part of the error text and the second is the fence, so a plain search
        // for the first semicolon would cut the reply short.
        QTest::newRow("quoted semicolon") << QByteArray(R"(-100,"a;1";1)") << QByteArray(R"(-100,"a;1")");
        QTest::newRow("doubled quotes")
            << QByteArray(R"(0,"say ""x;1""";1)") << QByteArray(R"(0,"say ""x;1""")");
        QTest::newRow("no fence") << QByteArray("6.1E-03") << QByteArray("<none>");
        // The 1 shows that the meter finished, but no reply came before it, so the line does not
        // count as an answer.
        QTest::newRow("fence alone") << QByteArray("1") << QByteArray("<none>");
        QTest::newRow("not the fence") << QByteArray("6.1E-03;0") << QByteArray("<none>");
        // The line ends in a quote: its ";1" belongs to the string, so there is no fence.
        QTest::newRow("inside a string") << QByteArray(R"("a;1")") << QByteArray("<none>");
    }
    void fenced_replies()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, reply);
        QCOMPARE(meter::reply_before_fence(line).value_or("<none>"), reply);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        // One column serves accepted and refused addresses alike. An accepted address ends in the
        // dialect's name, or in an empty field when the address names none.
        QTest::addColumn<QString>(
            "expected"); // kind|host|port|dialect or kind|path|dialect; else the refusal
        // Without a port in the address, 5025 is used.
        QTest::newRow("tcp default port") << "tcp://127.0.0.1"
                                          << "tcp|127.0.0.1|5025|";
        QTest::newRow("tcp port") << "tcp://meter.lab:6000"
                                  << "tcp|meter.lab|6000|";
        QTest::newRow("tcp blanks") << " tcp://10.0.0.7:5025 "
                                    << "tcp|10.0.0.7|5025|";
        QTest::newRow("tcp dialect") << "tcp://10.0.0.7:5025?dialect=lightwave"
                                     << "tcp|10.0.0.7|5025|lightwave";
        QTest::newRow("usbtmc") << "usbtmc:///dev/usbtmc0"
                                << "usbtmc|/dev/usbtmc0|";
        QTest::newRow("usbtmc dialect") << "usbtmc:///dev/usbtmc1?dialect=pm"
                                        << "usbtmc|/dev/usbtmc1|pm";
        QTest::newRow("empty") << ""
                               << "meter address \"\": not an address";
        QTest::newRow("bare host") << "127.0.0.1"
                                   << "meter address \"127.0.0.1\": the link must be tcp:// or usbtmc://";
        QTest::newRow("other scheme")
            << "http://127.0.0.1"
            << "meter address \"http://127.0.0.1\": the link must be tcp:// or usbtmc://";
        QTest::newRow("no host") << "tcp://"
                                 << "meter address \"tcp://\": no host";
        QTest::newRow("path on tcp")
            << "tcp://host:5025/x"
            << "meter address \"tcp://host:5025/x\": expected tcp://host[:port][?dialect=NAME]";
        // Ports end at 65535, so the address as a whole is rejected, with the same words as an
        // empty one.
        QTest::newRow("port out of range") << "tcp://host:70000"
                                           << "meter address \"tcp://host:70000\": not an address";
        // With two slashes instead of three, "dev" is read as a host and the path shrinks to
        // /usbtmc0, so the address is refused with the expected form.
        QTest::newRow("usbtmc with host")
            << "usbtmc://dev/usbtmc0"
            << "meter address \"usbtmc://dev/usbtmc0\": expected usbtmc:///dev/usbtmcN[?dialect=NAME]";
        // The message lists the known dialects in order, so adding or renaming one changes this
        // text.
        QTest::newRow("unknown dialect")
            << "tcp://host?dialect=gpib"
            << "meter address \"tcp://host?dialect=gpib\": unknown dialect \"gpib\" (scpi, lightwave, pm)";
        QTest::newRow("unknown option")
            << "tcp://host?speed=3"
            << "meter address \"tcp://host?speed=3\": the only option is ?dialect=NAME";
        // Naming the dialect twice is refused rather than letting the first or the last one win.
        QTest::newRow("two dialects")
            << "tcp://host?dialect=pm&dialect=scpi"
            << "meter address \"tcp://host?dialect=pm&dialect=scpi\": the only option is ?dialect=NAME";
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QString got;
        try {
            const meter::MeterAddress a = meter::parse_meter_address(address);
            // The dialect pointer is null when the address leaves the choice to the meter's
            // identity.
            const QString dialect = a.dialect ? QLatin1String(a.dialect->name) : QString();
            got = a.kind == meter::MeterAddress::Kind::Tcp
                      ? QStringLiteral("tcp|%1|%2|%3").arg(a.host).arg(a.port).arg(dialect)
                      : QStringLiteral("usbtmc|%1|%2").arg(a.path, dialect);
        } catch (const MeterError& e) {
            got = QString::fromStdString(e.what());
        }
        // A refusal's text and a parsed address both end up in got, so this one comparison also
        // catches an address accepted by mistake and one refused by mistake.
        QCOMPARE(got, expected);
    }

    // The driver refuses less than 100 ms: a shorter wait asks for that much
    // instead of giving up on the device.
    void usbtmc_time_outs()
    {
        // 99 and 100 sit on either side of the limit: the first is raised, the second kept. Longer
        // waits pass unchanged, and a wait of zero still becomes 100.
        const std::pair<int, int> cases[] = {{0, 100}, {1, 100}, {99, 100}, {100, 100}, {2500, 2500}};
        for (const auto& [wait, driver] : cases)
            QCOMPARE(meter::usbtmc_driver_timeout(std::chrono::milliseconds(wait)).count(), driver);
    }

    // Opening prepares the meter once (status cleared, watts set and read
    // back, power configured); each reading is then one fenced READ?.
    void opening_and_reading_data() { add_link_rows(); }
    void opening_and_reading()
    {
        QFETCH(QString, link);
        ScriptedMeter m;
        const auto peer = make_peer(link, m);
        const auto pm = meter::open_meter(peer->address(), {2s, 2s});
        QCOMPARE(pm->identify(), QStringLiteral("Acme,PM-1,0042,1.2"));
        pm->set_wavelength(1064.5);
        // Needs no wait: set_wavelength() asks the error queue after the command, so the meter has
        // handled the setting by the time the call returns.
        QCOMPARE(m.wavelength_nm, 1064.5);
        // A fixed seed makes the twenty powers the same in every run. Drawing the exponent evenly
        // spreads them over eleven decades, from 1 pW to 0.1 W, so small powers are tested as much
        // as large ones.
        std::mt19937 rng(15);
        std::uniform_real_distribution<double> exponent(-12.0, -1.0);
        constexpr int kReadings = 20;
        for (int i = 0; i < kReadings; ++i) {
            const double sent = std::pow(10.0, exponent(rng));
            m.set_power(sent);
            const double got = pm->read_power_w();
            QVERIFY2(std::fabs(got - sent) <= 1e-6 * sent, qPrintable(QString::number(sent)));
        }
        // The full exchange in order. *IDN? occurs once although identify() is called later, so
        // the identity is kept from opening. *CLS comes before the first setting, so an old error
        // is not blamed on it, and each setting is followed by a look at the error queue.
        QList<QByteArray> expected = {"*IDN?",
                                      "*CLS",
                                      "SENS:POW:UNIT W",
                                      "SYST:ERR?;*OPC?",
                                      "SENS:POW:UNIT?;*OPC?",
                                      "CONF:POW",
                                      "SYST:ERR?;*OPC?",
                                      "SENS:CORR:WAV 1064.5",
                                      "SYST:ERR?;*OPC?"};
        // A good reading costs a single message; the error queue is not asked after it.
        for (int i = 0; i < kReadings; ++i)
            expected << "READ?;*OPC?";
        std::lock_guard lock(m.mutex);
        QCOMPARE(m.received, expected);
    }

    // The messages are compared by their beginning, because the one for a lost link goes on with
    // the peer's address, which differs between runs and links.
    void faults_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        for (const QString& link : {QStringLiteral("tcp"), QStringLiteral("usbtmc")}) {
            const QByteArray l = link.toLatin1();
            QTest::newRow(l + " silent")
                << link << int(Mode::Silent) << "meter did not answer READ? within 300 ms";
            QTest::newRow(l + " garbage")
                << link << int(Mode::Garbage) << "power reply is not a number: \"??#OVR\"";
            QTest::newRow(l + " link lost") << link << int(Mode::DropLink) << "link to the meter at ";
            QTest::newRow(l + " instrument error")
                << link << int(Mode::QueryError)
                << "meter reports error -230 \"Data corrupt or stale\" after READ?";
        }
    }
    // Each fault ends in a MeterError that names it, within about the reply
    // time-out (twice for silence: the error queue is asked too). The bound
    // only tells a wait that ends from one that hangs: a loaded two-core
    // machine under a sanitizer adds seconds.
    void faults()
    {
        QFETCH(QString, link);
        QFETCH(int, mode);
        QFETCH(QString, message);
        ScriptedMeter m;
        m.mode = static_cast<Mode>(mode);
        const auto peer = make_peer(link, m);
        // Opening gets a generous 2 s to connect, then each reply has the short limit, so the
        // failing reading is what sets the length of the test.
        const auto pm = meter::open_meter(peer->address(), {2s, kShortReply});
        QElapsedTimer clock;
        clock.start();
        const QString error = meter_error_of([&] { pm->read_power_w(); });
        QVERIFY2(error.startsWith(message), qPrintable(error));
        QVERIFY2(clock.elapsed() < 3 * kShortReply.count() + 5000,
                 qPrintable(QString::number(clock.elapsed())));
    }

    // A reply that answers no query (a meter answering twice, or a line
    // before the reply) never takes the place of the next reading.
    void stray_replies_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("mode");
        for (const QString& link : {QStringLiteral("tcp"), QStringLiteral("usbtmc")}) {
            // The second copy of one reading is still waiting when the next is asked for, so a
            // client that takes the first line it finds falls one reading behind.
            QTest::newRow(qPrintable(link + " twice")) << link << int(Mode::Twice);
            QTest::newRow(qPrintable(link + " stray first")) << link << int(Mode::StrayFirst);
        }
    }
    void stray_replies()
    {
        QFETCH(QString, link);
        QFETCH(int, mode);
        ScriptedMeter m;
        m.mode = static_cast<Mode>(mode);
        const auto peer = make_peer(link, m);
        const auto pm = meter::open_meter(peer->address(), {2s, 2s});
        // Each power differs from the one before, so an old reply shows: the second reading would
        // give 0.001 instead of 0.002. The stray line's value lies far above all ten.
        for (int i = 1; i <= 10; ++i) {
            m.set_power(i * 1e-3);
            QCOMPARE(pm->read_power_w(), i * 1e-3);
        }
    }

    void wavelength_refused_data() { add_link_rows(); }
    void wavelength_refused()
    {
        QFETCH(QString, link);
        ScriptedMeter m;
        m.refuse_wavelength = true;
        const auto peer = make_peer(link, m);
        const auto pm = meter::open_meter(peer->address(), {2s, kShortReply});
        // The message names the command with its value as sent, so the user sees which setting the
        // meter refused.
        QCOMPARE(meter_error_of([&] { pm->set_wavelength(99999); }),
                 QStringLiteral("meter reports error -222 \"Data out of range\" after SENS:CORR:WAV 99999"));
    }

    // A meter that cannot be put in watts is refused at opening, saying so.
    void unit_refused_data()
    {
        QTest::addColumn<QByteArray>("settable");
        QTest::addColumn<QByteArray>("left_in");
        QTest::addColumn<QString>("message");
        // The meter ignores the W without reporting an error. The client notices because it asks
        // for the unit afterwards and still gets DBM.
        QTest::newRow("stays in dBm")
            << QByteArray("DBM") << QByteArray("DBM")
            << "the meter still reads in dBm after SENS:POW:UNIT W (the calibration "
               "needs watts): set its unit to W by hand";
        // A unit other than dBm is quoted as the meter sent it.
        QTest::newRow("stays in amperes") << QByteArray("A") << QByteArray("A")
                                          << "the meter still reads in unit \"A\" after SENS:POW:UNIT W (the "
                                             "calibration needs watts): set its unit to W by hand";
        // Here the command itself fails, so the error queue gives the reason and the unit is not
        // read back.
        QTest::newRow("no unit command") << QByteArray() << QByteArray("DBM")
                                         << "cannot set the meter's unit to watts: meter reports error -113 "
                                            "\"Undefined header\" after SENS:POW:UNIT W";
    }
    void unit_refused()
    {
        QFETCH(QByteArray, settable);
        QFETCH(QByteArray, left_in);
        QFETCH(QString, message);
        ScriptedMeter m;
        m.settable = settable;
        m.unit = left_in;
        const auto peer = make_peer(QStringLiteral("tcp"), m);
        QCOMPARE(meter_error_of([&] { meter::open_meter(peer->address(), {2s, kShortReply}); }), message);
    }

    void unreachable_meters()
    {
        // A port bound and not listening refuses connections, and nobody else can take it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system choose a free one when binding; getsockname()
        // then tells which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&a), size) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0);
        const QString closed = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(a.sin_port));
        // The socket is closed after this attempt and not before, so the port remains taken and
        // the refusal is certain.
        QCOMPARE(meter_error_of([&] { meter::open_meter(closed); }),
                 QStringLiteral("cannot reach the meter at 127.0.0.1:%1: Connection refused")
                     .arg(ntohs(a.sin_port)));
        ::close(fd);
        // Only the beginning is compared; the rest of the message is left open.
        QVERIFY(meter_error_of([&] {
                    meter::open_meter(QStringLiteral("usbtmc:///dev/nonexistent-usbtmc9"));
                }).startsWith(u"cannot open the meter at /dev/nonexistent-usbtmc9"));
    }

    // Every dialect against the bench's meter speaking it: the wavelength
    // arrives in nm (a reading at twice the wavelength is half), readings
    // follow the light, also from a meter left in dBm or one that answers
    // every query twice.
    void dialects_data()
    {
        QTest::addColumn<vexa::sim::MeterDialect>("dialect");
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("in_dbm");
        QTest::addColumn<bool>("twice");
        QTest::addColumn<QString>("identity");
        using D = vexa::sim::MeterDialect;
        // The identities are compared in full, so each row also proves that the bench is speaking
        // the intended dialect.
        const QString scpi = QStringLiteral("VEXALIB,SIMULATED POWER METER,SIM-PM-0,1.0");
        const QString lightwave = QStringLiteral("VEXALIB,LIGHTWAVE MULTIMETER (SIMULATED),SIM-LW-0,1.0");
        const QString pm = QStringLiteral("VEXALIB SIM-PM-2 v1.0 SN0000");
        QTest::newRow("scpi") << D::Scpi << "" << false << false << scpi;
        QTest::newRow("lightwave") << D::Lightwave << "" << false << false << lightwave;
        QTest::newRow("pm") << D::Pm << "" << false << false << pm;
        // With the dialect named in the address the outcome must equal that of the row where it is
        // found from the identity.
        QTest::newRow("lightwave named")
            << D::Lightwave << "?dialect=lightwave" << false << false << lightwave;
        QTest::newRow("scpi in dBm") << D::Scpi << "" << true << false << scpi;
        QTest::newRow("lightwave in dBm") << D::Lightwave << "" << true << false << lightwave;
        QTest::newRow("pm in dBm") << D::Pm << "" << true << false << pm;
        QTest::newRow("scpi twice") << D::Scpi << "" << false << true << scpi;
        QTest::newRow("lightwave twice") << D::Lightwave << "" << false << true << lightwave;
        QTest::newRow("pm twice") << D::Pm << "" << false << true << pm;
    }
    void dialects()
    {
        QFETCH(vexa::sim::MeterDialect, dialect);
        QFETCH(QString, option);
        QFETCH(bool, in_dbm);
        QFETCH(bool, twice);
        QFETCH(QString, identity);
        // The values go in by position, and the behaviour takes twice before in_dbm, the reverse
        // of the columns' order.
        LitBench bench({dialect, twice, in_dbm});
        const auto pm = meter::open_meter(bench.address(option), {2s, 2s});
        QCOMPARE(pm->identify(), identity);
        // Once the meter is set to the light's own wavelength, its reading should equal the true
        // power without a correction factor.
        pm->set_wavelength(vexa::sim::Optics().wavelength_nm);
        for (double ampl : {20.0, 35.0, 50.0, 65.0}) {
            const double light = bench.play(ampl);
            // With no light a reading of zero would satisfy the relative tolerance and prove
            // nothing.
            QVERIFY(light > 0.0);
            const double got = pm->read_power_w();
            QVERIFY2(std::fabs(got - light) <= 1e-5 * light,
                     qPrintable(QStringLiteral("%1 %: read %2 W of %3 W").arg(ampl).arg(got).arg(light)));
        }
        // The meter's reading scales with the light's wavelength over the one set, so doubling the
        // setting halves it. A wavelength sent in the wrong unit would not give this ratio.
        pm->set_wavelength(2 * vexa::sim::Optics().wavelength_nm);
        const double light = bench.play(40.0);
        QVERIFY(std::fabs(pm->read_power_w() - light / 2) <= 1e-5 * light);
    }

    // A reading slower than the time-out fails as a time-out: its late reply
    // is never taken for the error queue's.
    void slow_readings_data()
    {
        QTest::addColumn<vexa::sim::MeterDialect>("dialect");
        QTest::newRow("scpi") << vexa::sim::MeterDialect::Scpi;
        QTest::newRow("lightwave") << vexa::sim::MeterDialect::Lightwave;
        QTest::newRow("pm") << vexa::sim::MeterDialect::Pm;
    }
    void slow_readings()
    {
        QFETCH(vexa::sim::MeterDialect, dialect);
        // The meter needs 1500 ms and the client waits 1000, so the reply comes about half a
        // second too late, when the client may already be asking the error queue.
        LitBench bench({dialect, false, false, 1500ms});
        const auto pm = meter::open_meter(bench.address(), {2s, 1000ms});
        // Each dialect has its own read command, and the expected message quotes it, so it is
        // looked up from the identity.
        const QByteArray read = meter::dialect_of_identity(pm->identify().toLatin1()).read;
        QCOMPARE(meter_error_of([&] { pm->read_power_w(); }),
                 QStringLiteral("meter did not answer %1 within 1000 ms").arg(QLatin1String(read)));
        const double light = bench.play(30.0);
        // A second client with 5 s of patience gets a proper value from the same slow meter, so
        // the failure above was a matter of time alone.
        const auto patient = meter::open_meter(bench.address(), {2s, 5000ms});
        // This test sets no wavelength, so the meter still corrects for 633 nm and the expected
        // power is scaled by the light's wavelength over 633.
        QVERIFY(std::fabs(patient->read_power_w() - light * vexa::sim::Optics().wavelength_nm / 633.0)
                <= 1e-5 * light);
    }

    // A stop ends a wait for the meter at once, with MeterCancelled, long
    // before the reply time-out.
    void cancel_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("opening") << "opening";
        QTest::newRow("reading") << "reading";
    }
    void cancel()
    {
        QFETCH(QString, during);
        constexpr std::chrono::milliseconds kLongReply{10000};
        // Leaves every message unanswered, so opening gets stuck at its first query.
        const auto silent = ScpiPeer::tcp([](const QByteArray&) { return ScpiPeer::Answer{}; });
        // The bench is built only for the reading case. It is declared before pm, so the client is
        // destroyed before the meter it talks to.
        std::optional<LitBench> slow_bench;
        std::stop_source stop;
        std::unique_ptr<meter::PowerMeter> pm;
        if (during == QLatin1String("reading")) {
            // The meter takes 20 s for a reading, twice the reply limit, so neither a reply nor a
            // time-out can end the wait before the stop does.
            slow_bench.emplace(
                vexa::sim::MeterBehaviour{vexa::sim::MeterDialect::Scpi, false, false, 2 * kLongReply});
            // The stop token is handed over at opening and has to go on working for the readings
            // made later.
            pm = meter::open_meter(slow_bench->address(), {2s, kLongReply}, stop.get_token());
        }
        // An empty pm marks the opening case: the wait is then the opening itself, against the
        // silent peer.
        const auto wait = [&] {
            if (pm)
                pm->read_power_w();
            else
                meter::open_meter(silent->address(), {2s, kLongReply}, stop.get_token());
        };
        QElapsedTimer clock;
        clock.start();
        // The 200 ms let the wait begin before the stop arrives. The thread is declared after the
        // stop source, so it is joined before the source goes away.
        std::jthread canceller([&] {
            std::this_thread::sleep_for(200ms);
            stop.request_stop();
        });
        QVERIFY_THROWS_EXCEPTION(meter::MeterCancelled, wait());
        // Half of the reply limit, 5 s, is far more than the 200 ms needed, yet tells a cancelled
        // wait from one that ran to its time-out.
        QVERIFY2(clock.elapsed() < kLongReply.count() / 2, qPrintable(QString::number(clock.elapsed())));
        pm.reset();
    }
};

// The client uses no widgets, so this main does without a graphical application and the test runs
// without a display.
QTEST_GUILESS_MAIN(TestPowerMeter)
#include "test_power_meter.moc"
