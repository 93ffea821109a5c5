// aoc flatten: the Tuning tab's measure and flatten, headless. The session's RF state is put on
// the synthesiser as the window does at start (image path in bypass), with the amplifier off; the
// calibration engine measures, fits, flattens and verifies (one refinement pass when the tolerance
// is missed) and leaves the amplifier off, and the session with the new amplitudes is written out.
#include "calibration/calibration.h"
#include "cli/commands.h"
#include "cli/flatten_run.h"
#include "cli/interrupt.h"
#include "cli/systems.h"
#include "common/format.h"
#include "jobs/job.h"
#include "session/session_file.h"
#include "synth/device_owner.h"
#include "synth/device_state.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <exception>
#include <variant>

namespace aoc {

namespace {

// Seconds between looks at the run, and so the longest a Ctrl+C waits to be seen.
constexpr double kPollSeconds = 0.1;

// The "[Cal]" lines and the progress, in the order the run reports them, as the job's lines.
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
        job_.line(QStringLiteral("progress: %1 %").arg(tenth * 10)
                  + (seconds_left ? QStringLiteral(", about %1 s left").arg(std::lround(*seconds_left))
                                  : QString()));
    }

private:
    jobs::Worker<std::monostate>& job_;
    int shown_tenth_ = 0;
};

// How the run ended: its result, or the failure that ends the command.
struct FlattenEnd {
    FlattenRun run;
    std::exception_ptr failure;
};

// The run's settings from the options (a usage error for settings a run cannot use, in the
// calibration's own words); the wavelength comes from the session. The run finds the amplifier
// off: flatten_session switches it off first.
cal::CalibrationSettings settings_from(const Invocation& in)
{
    cal::CalibrationSettings s;
    s.meter_address = in.required(QStringLiteral("meter"));
    s.step_pct = in.real(QStringLiteral("step"), s.step_pct);
    s.ceiling_pct = in.real(QStringLiteral("ceiling"), s.ceiling_pct);
    // Kept within what a duration holds; the check refuses what lies beyond its range.
    const double settle_ms = in.real(QStringLiteral("settle"), double(s.settle.count()));
    s.settle = std::chrono::milliseconds(
        std::isnan(settle_ms) ? -1 : std::llround(std::clamp(settle_ms, -1e12, 1e12)));
    const double reply_ms = in.real(QStringLiteral("meter-timeout"), double(s.timeouts.reply.count()));
    s.timeouts.reply = std::chrono::milliseconds(std::llround(std::clamp(reply_ms, -1e12, 1e12)));
    s.target_fraction = in.real(QStringLiteral("target"), s.target_fraction * 100.0) / 100.0;
    s.tolerance = in.real(QStringLiteral("tolerance"), s.tolerance * 100.0) / 100.0;
    s.amplifier_found_on = false;
    if (const std::optional<QString> problem = cal::settings_problem(s))
        throw UsageError(*problem);
    return s;
}

QJsonValue optional_number(std::optional<double> value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonObject point_json(const cal::PointResult& p)
{
    QJsonObject o{{"f_mhz", p.f_mhz},
                  {"ampl_before_pct", p.ampl_before_pct},
                  {"ampl_after_pct", p.ampl_after_pct},
                  {"power_before_w", optional_number(p.power_before_w)},
                  {"power_after_w", optional_number(p.power_after_w)},
                  {"ramp_top_pct", p.ramp_top_pct},
                  {"readings", p.readings},
                  {"ramped", p.ramped},
                  {"prediction_missed", p.prediction_missed}};
    if (p.ramp_end)
        o.insert("ramp_end", cal::ramp_end_text(*p.ramp_end));
    if (p.fit) {
        o.insert("peak_w", p.fit->g_w);
        o.insert("a0_pct", p.fit->a0_pct);
        o.insert("residual", p.fit->residual);
    } else {
        o.insert("unfit_reason", p.unfit_reason);
    }
    return o;
}

QString point_text(const cal::PointResult& p)
{
    const QString head = QStringLiteral("%1 MHz  %2 % -> %3 %")
                             .arg(notation::fixed(p.f_mhz, 6), notation::fixed(p.ampl_before_pct, 2),
                                  notation::fixed(p.ampl_after_pct, 2));
    if (!p.fit)
        return head + QStringLiteral("  not fitted: ") + p.unfit_reason;
    return head
           + QStringLiteral("  peak %1 at %2 %, residual %3%4")
                 .arg(cal::power_text(p.fit->g_w), notation::fixed(p.fit->a0_pct, 2),
                      cal::fraction_text(p.fit->residual),
                      p.power_after_w ? QStringLiteral(", reads ") + cal::power_text(*p.power_after_w)
                                      : QString());
}

QString percent_of(std::optional<double> fraction)
{
    return fraction ? cal::fraction_text(*fraction) : QStringLiteral("-");
}

void print_result(const Invocation& in, const cal::CalibrationResult& r, bool refined, const QString& output)
{
    QStringList lines;
    for (const cal::PointResult& p : r.points)
        lines << point_text(p);
    lines << QStringLiteral("flatness %1 before, %2 after; worst point %3 from the target %4%5")
                 .arg(percent_of(r.flatness_before), percent_of(r.flatness_after),
                      percent_of(r.worst_deviation),
                      r.target_w ? cal::power_text(*r.target_w) : QStringLiteral("-"),
                      refined ? QStringLiteral(" (refined)") : QString());
    lines << cal::readings_text(r);
    lines << QStringLiteral("wrote %1").arg(output);
    QJsonArray points, incomplete;
    for (const cal::PointResult& p : r.points) {
        points.append(point_json(p));
        if (const QString why = cal::incomplete_reason(p); !why.isEmpty())
            incomplete.append(QJsonObject{{"f_mhz", p.f_mhz}, {"reason", why}});
    }
    in.print(lines.join(u'\n'), QJsonObject{{"output", output},
                                            {"target_w", optional_number(r.target_w)},
                                            {"flatness_before", optional_number(r.flatness_before)},
                                            {"flatness_after", optional_number(r.flatness_after)},
                                            {"worst_deviation", optional_number(r.worst_deviation)},
                                            {"within_tolerance", r.within_tolerance},
                                            {"complete", r.complete},
                                            {"incomplete", incomplete},
                                            {"refined", refined},
                                            {"readings", r.readings},
                                            {"seconds", r.seconds},
                                            {"points", points}});
}

int run_flatten(const Invocation& in)
{
    const QString input = in.positionals(1).at(0);
    const QString port = in.required(QStringLiteral("system"));
    const OutputFile output = in.output();
    const cal::CalibrationSettings settings = settings_from(in);
    const session::SessionData data = session::read_session(InputFile(input, InputKind::Session).path());
    require_points(data);

    vexa::VexaSystem system = connect_system(port);
    const auto device = std::make_shared<DeviceOwner>(system);
    const CancelOnSignals cancel_on_signals;
    FlattenRun run;
    try {
        const DeviceLease lease = device->lease(QStringLiteral("calibration"));
        // A Ctrl+C seen between looks cancels the run, which clears the tone.
        jobs::Job<std::monostate, FlattenEnd> job([&](jobs::Worker<std::monostate>& w) {
            FlattenEnd end;
            try {
                LineObserver observer(w);
                end.run = flatten_session(lease.system(), data, settings, observer, w.stop_token());
            } catch (...) {
                end.failure = std::current_exception();
            }
            return end;
        });
        const FlattenEnd end = jobs::wait_to_end(
            job, kPollSeconds,
            [&in](const QStringList& lines) {
                for (const QString& line : lines)
                    in.err << line << '\n';
                in.err.flush();
            },
            &CancelOnSignals::interrupted);
        if (end.failure)
            std::rethrow_exception(end.failure);
        run = end.run;
    } catch (...) {
        leave_safe_and_disconnect(system);
        throw;
    }
    leave_safe_and_disconnect(system);

    const cal::CalibrationResult& result = run.result;
    output.write(
        [&](const QString& path) { session::write_session(path, with_flattened_amplitudes(data, result)); });
    print_result(in, result, run.refined, output.shown_name());
    if (!result.within_tolerance)
        in.err << "aoc: the flattened points miss the tolerance (worst point "
               << percent_of(result.worst_deviation)
               << " from the target); the session is written all the same\n";
    if (!result.complete)
        in.err << "aoc: " << cal::incomplete_text(result) << "; the session is written all the same\n";
    return result.within_tolerance && result.complete ? 0 : 1;
}

} // namespace

Command flatten_command()
{
    return {
        QStringLiteral("flatten"),
        QStringLiteral("Measures each point's saturation curve with a power meter, sets the amplitudes that "
                       "give every point the same power and writes the session; progress on standard error."),
        QStringLiteral("SESSION -o OUT.aocsession"),
        [](QCommandLineParser& p) {
            add_json_option(p);
            p.addOption({QStringLiteral("system"), QStringLiteral("The system's port (see 'aoc list')."),
                         QStringLiteral("PORT")});
            p.addOption({QStringLiteral("meter"),
                         QStringLiteral("The power meter: tcp://HOST[:PORT] (port 5025 by default) or "
                                        "usbtmc:///dev/usbtmcN."),
                         QStringLiteral("ADDRESS")});
            p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                         QStringLiteral("The session to write, with the new amplitudes ('-': standard "
                                        "output)."),
                         QStringLiteral("OUT.aocsession")});
            p.addOption({QStringLiteral("step"), QStringLiteral("Amplitude step of the ramp (default 2 %)."),
                         QStringLiteral("PCT")});
            p.addOption(
                {QStringLiteral("ceiling"),
                 QStringLiteral("No ramp goes above this amplitude, whatever the meter reads (default "
                                "100 %). Below it, with the defaults: ")
                     + cal::ramp_rules_text(cal::CalibrationSettings{}),
                 QStringLiteral("PCT")});
            p.addOption({QStringLiteral("settle"),
                         QStringLiteral("Wait after each tone change, before the reading (default 50 ms)."),
                         QStringLiteral("MS")});
            p.addOption({QStringLiteral("meter-timeout"),
                         QStringLiteral("How long the meter may take to answer one reading (default 2000 "
                                        "ms; thermal heads take seconds)."),
                         QStringLiteral("MS")});
            p.addOption({QStringLiteral("target"),
                         QStringLiteral("Target power as a share of the weakest peak (default 90 %)."),
                         QStringLiteral("PCT")});
            p.addOption({QStringLiteral("tolerance"),
                         QStringLiteral("Every point within this of the target, else one refinement pass "
                                        "(default 1 %). Status 1 when a point misses it or cannot be "
                                        "flattened."),
                         QStringLiteral("PCT")});
            p.addPositionalArgument(QStringLiteral("SESSION"),
                                    QStringLiteral("The session to flatten ('-': standard input)."));
        },
        run_flatten};
}

} // namespace aoc
