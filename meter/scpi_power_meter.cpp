/*
 * Drives a meter by SCPI text over a ScpiLink and opens that link from an address. Readings and
 * identification go through query, which sends one command and waits for one line. A setting has
 * no reply of its own, so set_wavelength asks the error queue whether it was accepted. Failures
 * found here are thrown as MeterError.
 */
#include "meter/scpi_power_meter.h"

#include "meter/scpi_reply.h"

#include <QUrl>

namespace meter {
namespace {

constexpr quint16 kScpiRawPort = 5025;

[[noreturn]] void throw_text(const QString& text)
{
    throw MeterError(text.toStdString());
}

// The last arg() call fills %2 and %3 together, so a "%3" within the meter's own text stays as it
// is.
QString instrument_error_text(const ScpiError& e, const QByteArray& command)
{
    return QStringLiteral("meter reports error %1 \"%2\" after %3")
        .arg(e.code)
        .arg(e.text, QString::fromLatin1(command));
}

} // namespace

// Takes ownership of the link and sends nothing.
ScpiPowerMeter::ScpiPowerMeter(std::unique_ptr<ScpiLink> link, std::chrono::milliseconds reply_timeout)
    : link_(std::move(link))
    , reply_timeout_(reply_timeout)
{
}

QString ScpiPowerMeter::identify()
{
    return parse_identity_reply(query("*IDN?"));
}

void ScpiPowerMeter::set_wavelength(double nm)
{
    // Up to ten significant digits, without trailing zeros: 1550.0 is sent as "SENS:CORR:WAV
    // 1550".
    const QByteArray command = "SENS:CORR:WAV " + QByteArray::number(nm, 'g', 10);
    link_->send(command);
    check_error_queue(command);
}

double ScpiPowerMeter::read_power_w()
{
    return parse_power_reply(query("MEAS:POW?"));
}

QByteArray ScpiPowerMeter::query(const QByteArray& command)
{
    link_->send(command);
    if (std::optional<QByteArray> reply = link_->receive(reply_timeout_))
        return *reply;
    // Throws if the instrument queued an error or stays silent here too; the time-out below is
    // reported only when the queue is empty. With a 2000 ms reply time-out a silent meter thus
    // takes about 4 s to fail.
    check_error_queue(command);
    throw_text(QStringLiteral("meter did not answer %1 within %2 ms")
                   .arg(QString::fromLatin1(command))
                   .arg(reply_timeout_.count()));
}

void ScpiPowerMeter::check_error_queue(const QByteArray& after_command)
{
    link_->send("SYST:ERR?");
    const std::optional<QByteArray> reply = link_->receive(reply_timeout_);
    if (!reply)
        throw_text(QStringLiteral("meter did not answer SYST:ERR? within %1 ms").arg(reply_timeout_.count()));
    const ScpiError e = parse_error_reply(*reply);
    // Code 0 means an empty queue; positive and negative codes both throw, naming the command they
    // followed.
    if (e.code != 0)
        throw_text(instrument_error_text(e, after_command));
}

MeterAddress parse_meter_address(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const auto refuse = [&](const QString& why) {
        throw_text(QStringLiteral("meter address \"%1\": %2").arg(address, why));
    };
    if (!url.isValid())
        refuse(QStringLiteral("not an address"));
    MeterAddress a;
    if (url.scheme() == QLatin1String("tcp")) {
        if (url.host().isEmpty())
            refuse(QStringLiteral("no host"));
        if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
            refuse(QStringLiteral("expected tcp://host[:port]"));
        // QUrl gives 5025 when the address has no port, so only an explicit 0 falls below 1.
        const int port = url.port(kScpiRawPort);
        if (port < 1)
            refuse(QStringLiteral("bad port"));
        a.kind = MeterAddress::Kind::Tcp;
        a.host = url.host();
        a.port = static_cast<quint16>(port);
    } else if (url.scheme() == QLatin1String("usbtmc")) {
        if (!url.host().isEmpty() || url.port() != -1 || !url.path().startsWith(u'/') || url.hasQuery()
            || url.hasFragment())
            refuse(QStringLiteral("expected usbtmc:///dev/usbtmcN"));
        a.kind = MeterAddress::Kind::Usbtmc;
        a.path = url.path();
    } else {
        refuse(QStringLiteral("the link must be tcp:// or usbtmc://"));
    }
    return a;
}

std::unique_ptr<PowerMeter> open_meter(const QString& address, MeterTimeouts timeouts)
{
    const MeterAddress a = parse_meter_address(address);
    std::unique_ptr<ScpiLink> link = a.kind == MeterAddress::Kind::Tcp
                                         ? open_tcp_link(a.host, a.port, timeouts.connect)
                                         : open_usbtmc_link(a.path);
    // The meter owns the link from here on and closes it by destroying it.
    return std::make_unique<ScpiPowerMeter>(std::move(link), timeouts.reply);
}

} // namespace meter
