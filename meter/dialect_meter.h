// A power meter over any line link, speaking one dialect.
#pragma once

#include "meter/dialects.h"
#include "meter/power_meter.h"
#include "meter/scpi_link.h"

#include <functional>

namespace meter {

class DialectMeter : public PowerMeter {
public:
    DialectMeter(std::unique_ptr<ScpiLink> link, std::chrono::milliseconds reply_timeout,
                 std::stop_token stop = {});

    // Asks *IDN?, takes `dialect` (none: the one the identity names) and
    // prepares the meter: error queue cleared, unit set to watts and read
    // back, power measurement configured. Throws MeterError.
    void open(const Dialect* dialect = nullptr);

    QString identify() override;
    void set_wavelength(double nm) override;
    double read_power_w() override;

    const Dialect& dialect() const { return *dialect_; }

private:
    using Belongs = std::function<bool(const QByteArray& reply)>;

    // Sends a query, with the dialect's fence, after throwing away what
    // nobody read; its reply, or nothing at the time-out. Lines that cannot
    // be its reply (no fence, or not of the form `belongs` accepts) are
    // strays: skipped, the last one kept for the time-out's text.
    std::optional<QByteArray> exchange(const QByteArray& query, const Belongs& belongs = {});
    QByteArray query(const QByteArray& query);
    // Sends a command that answers nothing, then asks the error queue.
    void command(const QByteArray& command);
    // Throws the oldest entry of the instrument's error queue, if any.
    void check_error_queue(const QByteArray& after_command);
    // After a query went unanswered: the error queue says why, if it can;
    // then the event status and queue are cleared for the next user.
    [[noreturn]] void timed_out(const QByteArray& query);
    void set_watts();
    void check_stop() const;

    std::unique_ptr<ScpiLink> link_;
    std::chrono::milliseconds reply_timeout_;
    std::stop_token stop_;
    const Dialect* dialect_ = nullptr;
    QString identity_;
    std::optional<QByteArray> last_stray_;
};

} // namespace meter
