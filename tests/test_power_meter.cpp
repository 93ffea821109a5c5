// The SCPI power meter driver against a scripted instrument over both links
// (TCP socket and a terminal standing in for a USBTMC device), and its reply
// and address parsers.
#include "meter/power_meter.h"
#include "meter/scpi_power_meter.h"
#include "meter/scpi_reply.h"
#include "support/scpi_peer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <mutex>
#include <random>

using meter::MeterError;

namespace {

// What the scripted instrument does with MEAS:POW?.
enum class Mode { Normal, Silent, Garbage, DropLink, QueryError };

// A meter that answers the dialect: *IDN?, SENS:CORR:WAV, MEAS:POW?, SYST:ERR?.
struct ScriptedMeter {
    std::mutex mutex;
    Mode mode = Mode::Normal;
    double power_w = 0.0;
    double wavelength_nm = 0.0;
    bool refuse_wavelength = false;
    QList<QByteArray> error_queue;

    ScpiPeer::Answer answer(const QByteArray& command)
    {
        std::lock_guard lock(mutex);
        if (command == "*IDN?")
            return {"Acme,PM-1,0042,1.2\n"};
        if (command == "SYST:ERR?")
            return {error_queue.isEmpty() ? QByteArray("0,\"No error\"\n") : error_queue.takeFirst() + '\n'};
        if (command.startsWith("SENS:CORR:WAV ")) {
            if (refuse_wavelength)
                error_queue << "-222,\"Data out of range\"";
            else
                wavelength_nm = command.mid(14).toDouble();
            return {};
        }
        if (command == "MEAS:POW?") {
            switch (mode) {
            case Mode::Normal:
                return {QByteArray::number(power_w, 'E', 6) + '\n'};
            case Mode::Silent:
                return {};
            case Mode::Garbage:
                return {"\x15\x7f#OVR\n"};
            case Mode::DropLink:
                return {{}, true};
            case Mode::QueryError:
                error_queue << "-230,\"Data corrupt or stale\"";
                return {};
            }
        }
        error_queue << "-113,\"Undefined header\"";
        return {};
    }
};

constexpr std::chrono::milliseconds kShortReply{300};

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
    try {
        f();
    } catch (const MeterError& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestPowerMeter : public QObject {
    Q_OBJECT

private slots:
    void power_reply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("watts");
        QTest::newRow("scientific") << QByteArray("1.234560E-03\n") << true << 1.23456e-3;
        QTest::newRow("crlf, sign") << QByteArray("+2e-9\r\n") << true << 2e-9;
        QTest::newRow("negative dark") << QByteArray("-3.5E-10") << true << -3.5e-10;
        QTest::newRow("blanks, bare fraction") << QByteArray("  .5 \n") << true << 0.5;
        QTest::newRow("integer") << QByteArray("0") << true << 0.0;
        QTest::newRow("empty") << QByteArray("\n") << false << 0.0;
        QTest::newRow("word") << QByteArray("OVERRANGE\n") << false << 0.0;
        QTest::newRow("unit") << QByteArray("1.0E-3 W\n") << false << 0.0;
        QTest::newRow("decimal comma") << QByteArray("1,5E-3\n") << false << 0.0;
        QTest::newRow("open exponent") << QByteArray("1.0E\n") << false << 0.0;
        QTest::newRow("scpi overload") << QByteArray("9.9E37\n") << false << 0.0;
        QTest::newRow("scpi nan") << QByteArray("9.91E37\n") << false << 0.0;
        QTest::newRow("beyond double") << QByteArray("1e400\n") << false << 0.0;
        QTest::newRow("nan word") << QByteArray("nan\n") << false << 0.0;
        QTest::newRow("control bytes") << QByteArray("1.0\x01\n") << false << 0.0;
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

    void error_and_identity_replies()
    {
        QCOMPARE(meter::parse_error_reply("0,\"No error\"\n").code, 0);
        const meter::ScpiError e = meter::parse_error_reply("-113, \"Undefined header\"\r\n");
        QCOMPARE(e.code, -113);
        QCOMPARE(e.text, QStringLiteral("Undefined header"));
        for (const QByteArray& bad : {QByteArray("\"No error\""), QByteArray("0"), QByteArray("0,No error"),
                                      QByteArray("x,\"a\""), QByteArray("0,\"a\"b\"")})
            QVERIFY_THROWS_EXCEPTION(MeterError, meter::parse_error_reply(bad));

        QCOMPARE(meter::parse_identity_reply("Acme,PM-1,0042,1.2\r\n"), QStringLiteral("Acme,PM-1,0042,1.2"));
        for (const QByteArray& bad :
             {QByteArray(""), QByteArray("Acme PM-1"), QByteArray("a,b,c,d,e"), QByteArray("A\x80,b,c,d")})
            QVERIFY_THROWS_EXCEPTION(MeterError, meter::parse_identity_reply(bad));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected"); // kind|host|port or kind|path; empty: refused
        QTest::newRow("tcp default port") << "tcp://127.0.0.1"
                                          << "tcp|127.0.0.1|5025";
        QTest::newRow("tcp port") << "tcp://meter.lab:6000"
                                  << "tcp|meter.lab|6000";
        QTest::newRow("tcp blanks") << " tcp://10.0.0.7:5025 "
                                    << "tcp|10.0.0.7|5025";
        QTest::newRow("usbtmc") << "usbtmc:///dev/usbtmc0"
                                << "usbtmc|/dev/usbtmc0";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("bare host") << "127.0.0.1"
                                   << "";
        QTest::newRow("other scheme") << "http://127.0.0.1"
                                      << "";
        QTest::newRow("no host") << "tcp://"
                                 << "";
        QTest::newRow("path on tcp") << "tcp://host:5025/x"
                                     << "";
        QTest::newRow("port out of range") << "tcp://host:70000"
                                           << "";
        QTest::newRow("usbtmc with host") << "usbtmc://dev/usbtmc0"
                                          << "";
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            QVERIFY(meter_error_of([&] { meter::parse_meter_address(address); }).contains(u"meter address"));
            return;
        }
        const meter::MeterAddress a = meter::parse_meter_address(address);
        const QString got = a.kind == meter::MeterAddress::Kind::Tcp
                                ? QStringLiteral("tcp|%1|%2").arg(a.host).arg(a.port)
                                : QStringLiteral("usbtmc|%1").arg(a.path);
        QCOMPARE(got, expected);
    }

    void readings_round_trip_data() { add_link_rows(); }
    void readings_round_trip()
    {
        QFETCH(QString, link);
        ScriptedMeter m;
        const auto peer = make_peer(link, m);
        const auto pm =
            meter::open_meter(peer->address(), {std::chrono::seconds(2), std::chrono::seconds(2)});
        QCOMPARE(pm->identify(), QStringLiteral("Acme,PM-1,0042,1.2"));
        pm->set_wavelength(1064.5);
        QCOMPARE(m.wavelength_nm, 1064.5);
        std::mt19937 rng(15);
        std::uniform_real_distribution<double> exponent(-12.0, -1.0);
        for (int i = 0; i < 50; ++i) {
            const double sent = std::pow(10.0, exponent(rng));
            {
                std::lock_guard lock(m.mutex);
                m.power_w = sent;
            }
            const double got = pm->read_power_w();
            QVERIFY2(std::fabs(got - sent) <= 1e-6 * sent, qPrintable(QString::number(sent)));
        }
    }

    void faults_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        for (const QString& link : {QStringLiteral("tcp"), QStringLiteral("usbtmc")}) {
            const QByteArray l = link.toLatin1();
            QTest::newRow(l + " silent")
                << link << int(Mode::Silent) << "did not answer MEAS:POW? within 300 ms";
            QTest::newRow(l + " garbage") << link << int(Mode::Garbage) << "power reply is not a number";
            QTest::newRow(l + " link lost") << link << int(Mode::DropLink) << "lost";
            QTest::newRow(l + " instrument error")
                << link << int(Mode::QueryError) << "meter reports error -230 \"Data corrupt or stale\"";
        }
    }
    // Each fault ends in a MeterError that names it, within about the reply
    // time-out (twice for silence: the error queue is asked too).
    void faults()
    {
        QFETCH(QString, link);
        QFETCH(int, mode);
        QFETCH(QString, message);
        ScriptedMeter m;
        m.mode = static_cast<Mode>(mode);
        const auto peer = make_peer(link, m);
        const auto pm = meter::open_meter(peer->address(), {std::chrono::seconds(2), kShortReply});
        QElapsedTimer clock;
        clock.start();
        const QString error = meter_error_of([&] { pm->read_power_w(); });
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(clock.elapsed() < 3 * kShortReply.count());
    }

    void wavelength_refused_data() { add_link_rows(); }
    void wavelength_refused()
    {
        QFETCH(QString, link);
        ScriptedMeter m;
        m.refuse_wavelength = true;
        const auto peer = make_peer(link, m);
        const auto pm = meter::open_meter(peer->address(), {std::chrono::seconds(2), kShortReply});
        QCOMPARE(meter_error_of([&] { pm->set_wavelength(99999); }),
                 QStringLiteral("meter reports error -222 \"Data out of range\" after SENS:CORR:WAV 99999"));
    }

    void unreachable_meters()
    {
        // A port nobody listens on: take a free one from a peer, then end the peer.
        QString closed;
        {
            ScriptedMeter m;
            closed = make_peer(QStringLiteral("tcp"), m)->address();
        }
        QVERIFY(meter_error_of([&] { meter::open_meter(closed); }).startsWith(u"cannot reach the meter at"));
        QVERIFY(meter_error_of([&] {
                    meter::open_meter(QStringLiteral("usbtmc:///dev/nonexistent-usbtmc9"));
                }).startsWith(u"cannot open the meter at /dev/nonexistent-usbtmc9"));
    }
};

QTEST_GUILESS_MAIN(TestPowerMeter)
#include "test_power_meter.moc"
