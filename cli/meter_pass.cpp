#include "cli/meter_pass.h"

#include "cli/interrupt.h"
#include "cli/systems.h"
#include "common/format.h"
#include "jobs/job.h"
#include "synth/device_owner.h"
#include "synth/device_state.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <variant>

namespace aoc {

namespace {

// Seconds between looks at the pass, and so the longest a Ctrl+C waits to be seen.
constexpr double kPollSeconds = 0.1;

// The "[Cal]" lines and the progress, in the order the pass reports them, as the job's lines.
class LineObserver : public cal::CalibrationObserver {
public:
    explicit LineObserver(jobs::Worker<std::monostate>& job)
        : job_(job)
    {
    }

    void log(const QString& line) override { job_.line(line); }

    void progress(double fraction, std::optional<double> seconds_left) override
    {
        const int tenth = int(std::floor(fraction * 10.0));
        if (tenth <= shown_tenth_)
            return;
        shown_tenth_ = tenth;
        job_.line(QStringLiteral("progress: ") + notation::percent(tenth * 10, 0)
                  + (seconds_left ? QStringLiteral(", about %1 s left").arg(std::lround(*seconds_left))
                                  : QString()));
    }

private:
    jobs::Worker<std::monostate>& job_;
    int shown_tenth_ = 0;
};

// A duration option in milliseconds, kept within what a duration holds; the settings' check refuses
// what lies beyond its range (a NaN becomes -1 ms for it to refuse).
std::chrono::milliseconds milliseconds(const Invocation& in, const QString& option,
                                       std::chrono::milliseconds fallback)
{
    const double ms = in.real(option, double(fallback.count()));
    return std::chrono::milliseconds(std::isnan(ms) ? -1 : std::llround(std::clamp(ms, -1e12, 1e12)));
}

} // namespace

QJsonValue optional_number(std::optional<double> value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

void add_meter_options(QCommandLineParser& p)
{
    p.addOption({QStringLiteral("system"), QStringLiteral("The system's port (see 'aoc list')."),
                 QStringLiteral("PORT")});
    p.addOption({QStringLiteral("meter"),
                 QStringLiteral("The power meter: tcp://HOST[:PORT] (port 5025 by default) or "
                                "usbtmc:///dev/usbtmcN."),
                 QStringLiteral("ADDRESS")});
    p.addOption({QStringLiteral("settle"),
                 QStringLiteral("Wait after each tone change, before the reading (default 50 ms)."),
                 QStringLiteral("MS")});
    p.addOption({QStringLiteral("meter-timeout"),
                 QStringLiteral("How long the meter may take to answer one reading (default 2000 "
                                "ms; thermal heads take seconds)."),
                 QStringLiteral("MS")});
}

cal::CalibrationSettings meter_settings_from(const Invocation& in)
{
    cal::CalibrationSettings s;
    s.meter_address = in.required(QStringLiteral("meter"));
    s.settle = milliseconds(in, QStringLiteral("settle"), s.settle);
    s.timeouts.reply = milliseconds(in, QStringLiteral("meter-timeout"), s.timeouts.reply);
    s.tolerance = in.real(QStringLiteral("tolerance"), s.tolerance * 100.0) / 100.0;
    s.amplifier_found_on = false;
    return s;
}

void refuse_unusable(const cal::CalibrationSettings& settings)
{
    if (const std::optional<QString> problem = cal::settings_problem(settings))
        throw UsageError(*problem);
}

void run_meter_pass(const Invocation& in, const QString& port, const QString& holder, const MeterPass& pass)
{
    vexa::VexaSystem system = connect_system(port);
    const auto device = std::make_shared<DeviceOwner>(system);
    const CancelOnSignals cancel_on_signals;
    try {
        const DeviceLease lease = device->lease(holder);
        // A Ctrl+C seen between looks cancels the pass, which clears the tone.
        jobs::Job<std::monostate, std::exception_ptr> job([&](jobs::Worker<std::monostate>& w) {
            std::exception_ptr failure;
            try {
                LineObserver observer(w);
                pass(lease.system(), observer, w.stop_token());
            } catch (...) {
                failure = std::current_exception();
            }
            return failure;
        });
        const std::exception_ptr failure = jobs::wait_to_end(
            job, kPollSeconds,
            [&in](const QStringList& lines) {
                for (const QString& line : lines)
                    in.err << line << '\n';
                in.err.flush();
            },
            &CancelOnSignals::interrupted);
        if (failure)
            std::rethrow_exception(failure);
    } catch (...) {
        leave_safe_and_disconnect(system);
        throw;
    }
    leave_safe_and_disconnect(system);
}

} // namespace aoc
