/*
 * Talks to a power meter in lines of text, with the strings taken from one dialect row and carried
 * by one link. open() has to run first, because setting the wavelength and reading power use the
 * dialect it picks. Queries go through exchange(), which drops old input, sends, and waits for a
 * line that can be the reply. Commands answer nothing, so command() asks the error queue after
 * each one. A refusal or a silence of the meter surfaces as MeterError, and a stop request seen
 * before sending as MeterCancelled.
 */
#include "meter/dialect_meter.h"

#include "meter/meter_address.h"
#include "meter/scpi_reply.h"

namespace meter {
namespace {

[[noreturn]] void throw_text(const QString& text)
{
    throw MeterError(text.toStdString());
}

// Turns a parser that throws into a yes-or-no test, so that check_error_queue() can sort replies
// by form.
template <typename Parse> bool parses(Parse&& parse)
{
    try {
        parse();
        return true;
    } catch (const MeterError&) {
        return false;
    }
}

QByteArray unit_of(const QByteArray& reply)
{
    // A reply of " +w" becomes "W" and "+1" becomes "1", the spellings the dialect rows use for
    // comparison.
    QByteArray unit = reply.trimmed().toUpper();
    if (unit.startsWith('+'))
        unit.remove(0, 1);
    return unit;
}

} // namespace

DialectMeter::DialectMeter(std::unique_ptr<ScpiLink> link, std::chrono::milliseconds reply_timeout,
                           std::stop_token stop)
    : link_(std::move(link))
    , reply_timeout_(reply_timeout)
    , stop_(std::move(stop))
{
}

void DialectMeter::open(const Dialect* dialect)
{
    // On the first open no dialect is set yet, so this query goes out without a fence, and a
    // silence is reported without asking the error queue.
    const QByteArray identity = query("*IDN?");
    dialect_ = dialect ? dialect : &dialect_of_identity(identity);
    // When the caller names the dialect, the identity is not held to that dialect's form.
    identity_ = parse_identity_reply(identity, dialect ? IdentityForm::AnyLine : dialect_->identity);
    // Errors an earlier user left are not to be blamed on this one.
    if (*dialect_->clear)
        link_->send(dialect_->clear);
    set_watts();
    if (*dialect_->configure)
        command(dialect_->configure);
}

QString DialectMeter::identify()
{
    return identity_;
}

void DialectMeter::set_wavelength(double nm)
{
    command(dialect_->wavelength_command(nm));
}

double DialectMeter::read_power_w()
{
    return parse_power_reply(query(dialect_->read));
}

void DialectMeter::set_watts()
{
    try {
        command(dialect_->set_watts);
    } catch (const MeterError& e) {
        throw_text(
            QStringLiteral("cannot set the meter's unit to watts: %1").arg(QString::fromUtf8(e.what())));
    }
    // The unit is read back because an empty error queue alone does not prove that the meter
    // changed it.
    const QByteArray unit = unit_of(query(dialect_->unit_query));
    if (unit == dialect_->watts_reply)
        return;
    const QString now = unit == dialect_->dbm_reply ? QStringLiteral("dBm")
                                                    : QStringLiteral("unit \"%1\"").arg(shown_reply(unit));
    throw_text(
        QStringLiteral("the meter still reads in %1 after %2 (the calibration needs watts): set its unit "
                       "to W by hand")
            .arg(now, QLatin1String(dialect_->set_watts)));
}

void DialectMeter::check_stop() const
{
    if (stop_.stop_requested())
        throw MeterCancelled();
}

std::optional<QByteArray> DialectMeter::exchange(const QByteArray& query, const Belongs& belongs)
{
    check_stop();
    last_stray_.reset();
    // A late reply to an earlier query may still be waiting and would be taken for the answer to
    // this one.
    link_->discard_input();
    // With the fence "*OPC?" a query "READ?" is sent as "READ?;*OPC?", and its reply carries the
    // fence's answer at the end. A stale line without that ending is told apart and skipped.
    const bool fenced = dialect_ && *dialect_->fence;
    link_->send(fenced ? query + ';' + dialect_->fence : query);
    // One deadline covers the whole loop, so strays do not extend the wait: with 3000 ms, a stray
    // after 1000 ms leaves 2000 ms.
    const QDeadlineTimer deadline(reply_timeout_);
    while (std::optional<QByteArray> line =
               link_->receive(std::chrono::milliseconds(deadline.remainingTime()), stop_)) {
        const std::optional<QByteArray> reply = fenced ? reply_before_fence(*line) : line;
        if (reply && (!belongs || belongs(*reply)))
            return reply;
        last_stray_ = line;
    }
    return std::nullopt;
}

QByteArray DialectMeter::query(const QByteArray& query)
{
    if (std::optional<QByteArray> reply = exchange(query))
        return *reply;
    // Does not return, which is why no value follows.
    timed_out(query);
}

void DialectMeter::command(const QByteArray& command)
{
    check_stop();
    link_->send(command);
    check_error_queue(command);
}

void DialectMeter::check_error_queue(const QByteArray& after_command)
{
    const bool with_text = dialect_->error_form == Dialect::ErrorForm::CodeAndText;
    const auto is_entry = [with_text](const QByteArray& r) {
        return with_text ? parses([&] { parse_error_reply(r); }) : parses([&] { parse_error_code_reply(r); });
    };
    // A late reply to an earlier query is no entry of the queue: skipped.
    const std::optional<QByteArray> reply = exchange(dialect_->error_query, is_entry);
    // Thrown directly, not through timed_out(), which itself calls this method and would recurse
    // on a silent meter.
    if (!reply)
        throw_text(QStringLiteral("meter did not answer %1 within %2 ms")
                       .arg(QLatin1String(dialect_->error_query))
                       .arg(reply_timeout_.count()));
    // The same parser already accepted this reply in is_entry, so it does not fail here.
    const ScpiError e = with_text ? parse_error_reply(*reply) : ScpiError{parse_error_code_reply(*reply), {}};
    if (e.code == 0)
        return;
    const QString text = e.text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(e.text);
    throw_text(QStringLiteral("meter reports error %1%2 after %3")
                   .arg(e.code)
                   .arg(text, QString::fromLatin1(after_command)));
}

void DialectMeter::timed_out(const QByteArray& query)
{
    // Copied first, because the error query below runs another exchange(), which resets
    // last_stray_.
    const std::optional<QByteArray> stray = last_stray_;
    if (dialect_) {
        // If the queue holds an error, this throws, and that message replaces the time-out text
        // below.
        check_error_queue(query);
        if (*dialect_->clear)
            link_->send(dialect_->clear);
    }
    QString text = QStringLiteral("meter did not answer %1 within %2 ms")
                       .arg(QString::fromLatin1(query))
                       .arg(reply_timeout_.count());
    if (stray)
        text += QStringLiteral(" (it sent \"%1\", which answers no query)").arg(shown_reply(*stray));
    throw_text(text);
}

std::unique_ptr<PowerMeter> open_meter(const QString& address, MeterTimeouts timeouts, std::stop_token stop)
{
    const MeterAddress a = parse_meter_address(address);
    std::unique_ptr<ScpiLink> link = a.kind == MeterAddress::Kind::Tcp
                                         ? open_tcp_link(a.host, a.port, timeouts.connect, stop)
                                         : open_usbtmc_link(a.path);
    auto meter = std::make_unique<DialectMeter>(std::move(link), timeouts.reply, stop);
    // The meter already owns the link, so if this throws both are released together.
    meter->open(a.dialect);
    return meter;
}

} // namespace meter
