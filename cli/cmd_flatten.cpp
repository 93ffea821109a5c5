// aoc flatten: the Tuning tab's measure and flatten, headless. The session's RF state is put on
// the synthesiser as the window does at start (image path in bypass), the calibration engine measures, fits,
// flattens and verifies (one refinement pass when the tolerance is missed), and the session with
// the new amplitudes is written out.
#include "calibration/calibration.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/systems.h"
#include "common/format.h"
#include "jobs/job.h"
#include "session/session_file.h"
#include "session/tuning_session.h"
#include "synth/device_owner.h"
#include "synth/device_state.h"

#include <QJsonArray>
#include <QJsonObject>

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
struct FlattenRun {
    cal::CalibrationResult result;
    bool refined = false;
    std::exception_ptr failure;
};

// The run's settings from the options (a usage error for a value out of range); the wavelength
// comes from the session.
cal::CalibrationSettings settings_from(const Invocation& in)
{
    cal::CalibrationSettings s;
    s.meter_address = in.required(QStringLiteral("meter"));
    s.step_pct = in.real(QStringLiteral("step"), s.step_pct);
    s.ceiling_pct = in.real(QStringLiteral("ceiling"), s.ceiling_pct);
    s.settle =
        std::chrono::milliseconds(std::lround(in.real(QStringLiteral("settle"), double(s.settle.count()))));
    s.target_fraction = in.real(QStringLiteral("target"), s.target_fraction * 100.0) / 100.0;
    s.tolerance = in.real(QStringLiteral("tolerance"), s.tolerance * 100.0) / 100.0;
    if (!(s.step_pct > 0.0 && s.step_pct <= 100.0))
        throw UsageError(QStringLiteral("--step must be more than 0 and at most 100 %"));
    if (!(s.ceiling_pct > 0.0 && s.ceiling_pct <= 100.0))
        throw UsageError(QStringLiteral("--ceiling must be more than 0 and at most 100 %"));
    if (s.settle.count() < 0)
        throw UsageError(QStringLiteral("--settle must be 0 ms or more"));
    if (!(s.target_fraction > 0.0 && s.target_fraction <= 1.0))
        throw UsageError(QStringLiteral("--target must be more than 0 and at most 100 %"));
    if (!(s.tolerance > 0.0))
        throw UsageError(QStringLiteral("--tolerance must be more than 0 %"));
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
                  {"power_after_w", optional_number(p.power_after_w)}};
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
    lines << QStringLiteral("wrote %1").arg(output);
    QJsonArray points;
    for (const cal::PointResult& p : r.points)
        points.append(point_json(p));
    in.print(lines.join(u'\n'), QJsonObject{{"output", output},
                                            {"target_w", optional_number(r.target_w)},
                                            {"flatness_before", optional_number(r.flatness_before)},
                                            {"flatness_after", optional_number(r.flatness_after)},
                                            {"worst_deviation", optional_number(r.worst_deviation)},
                                            {"within_tolerance", r.within_tolerance},
                                            {"refined", refined},
                                            {"points", points}});
}

int run_flatten(const Invocation& in)
{
    const QString input = in.positionals(1).at(0);
    const QString port = in.required(QStringLiteral("system"));
    const OutputFile output = in.output();
    cal::CalibrationSettings settings = settings_from(in);
    session::SessionData data = session::read_session(InputFile(input, InputKind::Session).path());
    settings.wavelength_nm = data.settings.ao.wavelength_nm;
    if (data.points.empty())
        throw std::runtime_error("the session has no points to flatten");

    vexa::VexaSystem system = connect_system(port);
    const auto device = std::make_shared<DeviceOwner>(system);
    const CancelOnSignals cancel_on_signals;
    FlattenRun run;
    try {
        const DeviceLease lease = device->lease(QStringLiteral("calibration"));
        // A Ctrl+C seen between looks cancels the run, which clears the tone.
        jobs::Job<std::monostate, FlattenRun> job([&](jobs::Worker<std::monostate>& w) {
            FlattenRun ran;
            try {
                LineObserver observer(w);
                vexa::SignalPath sp(lease.system());
                const session::RfDrive& rf = data.settings.rf;
                apply_rf_state(sp, {rf.dds_pct, rf.ch1_pct, rf.ch2_pct});
                cal::Calibration calibration(lease.system(), settings, observer);
                ran.result = calibration.run(data.points, w.stop_token());
                if (ran.result.verified && !ran.result.within_tolerance) {
                    ran.result = calibration.refine(data.points, ran.result, w.stop_token());
                    ran.refined = true;
                }
            } catch (...) {
                ran.failure = std::current_exception();
            }
            return ran;
        });
        run = jobs::wait_to_end(
            job, kPollSeconds,
            [&in](const QStringList& lines) {
                for (const QString& line : lines)
                    in.err << line << '\n';
                in.err.flush();
            },
            &CancelOnSignals::interrupted);
        if (run.failure)
            std::rethrow_exception(run.failure);
    } catch (...) {
        leave_safe_and_disconnect(system);
        throw;
    }
    leave_safe_and_disconnect(system);

    // The session's own value rules and undo text, as the window applies a result.
    const cal::CalibrationResult& result = run.result;
    session::TuningSession doc;
    doc.load(data);
    doc.set_amplitudes(result.amplitudes(), QStringLiteral("Measure and flatten"));
    output.write([&](const QString& path) { session::write_session(path, doc.data()); });
    print_result(in, result, run.refined, output.shown_name());
    if (!result.within_tolerance)
        in.err << "aoc: the flattened points miss the tolerance (worst point "
               << percent_of(result.worst_deviation)
               << " from the target); the session is written all the same\n";
    return result.within_tolerance ? 0 : 1;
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
            p.addOption({QStringLiteral("ceiling"),
                         QStringLiteral("The ramp never goes above this amplitude (default 100 %)."),
                         QStringLiteral("PCT")});
            p.addOption({QStringLiteral("settle"),
                         QStringLiteral("Wait after each tone change, before the reading (default 50 ms)."),
                         QStringLiteral("MS")});
            p.addOption({QStringLiteral("target"),
                         QStringLiteral("Target power as a share of the weakest peak (default 90 %)."),
                         QStringLiteral("PCT")});
            p.addOption({QStringLiteral("tolerance"),
                         QStringLiteral("Every point within this of the target, else one refinement pass "
                                        "(default 1 %)."),
                         QStringLiteral("PCT")});
            p.addPositionalArgument(QStringLiteral("SESSION"),
                                    QStringLiteral("The session to flatten ('-': standard input)."));
        },
        run_flatten};
}

} // namespace aoc
