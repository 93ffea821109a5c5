// aoc flatten: the Tuning tab's measure and flatten, headless. The session's RF drive levels are
// put on the synthesiser as the window does at start, the calibration engine measures, fits,
// flattens and verifies (one refinement pass when the tolerance is missed), and the session with
// the new amplitudes is written out.
#include "calibration/calibration.h"
#include "cli/commands.h"
#include "cli/flatten_run.h"
#include "cli/interrupt.h"
#include "cli/systems.h"
#include "common/format.h"
#include "session/session_file.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <stop_token>

namespace aoc {

namespace {

// The "[Cal]" lines and the progress on standard error; a Ctrl+C seen at the next reading
// cancels the run, which clears the tone.
class StderrObserver : public cal::CalibrationObserver {
public:
    StderrObserver(QTextStream& err, std::stop_source& stop)
        : err_(err)
        , stop_(stop)
    {
    }

    void log(const QString& line) override
    {
        err_ << line << '\n';
        err_.flush();
    }

    void progress(double fraction, std::optional<double> seconds_left) override
    {
        if (CancelOnSignals::interrupted())
            stop_.request_stop();
        const int tenth = int(std::floor(fraction * 10.0));
        if (tenth <= shown_tenth_)
            return;
        shown_tenth_ = tenth;
        err_ << "aoc: " << tenth * 10 << " %"
             << (seconds_left ? QStringLiteral(", about %1 s left").arg(std::lround(*seconds_left))
                              : QString())
             << '\n';
        err_.flush();
    }

private:
    QTextStream& err_;
    std::stop_source& stop_;
    int shown_tenth_ = 0;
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
    if (const std::optional<SettingProblem> problem = calibration_settings_problem(s))
        throw UsageError(QStringLiteral("--%1 %2").arg(problem->setting, problem->rule));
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
    const QString output = in.required(QStringLiteral("output"));
    const cal::CalibrationSettings settings = settings_from(in);
    const session::SessionData data = session::read_session(input);
    require_points(data);

    vexa::VexaSystem system = connect_system(port);
    const CancelOnSignals cancel_on_signals;
    std::stop_source stop;
    StderrObserver observer(in.err, stop);
    FlattenRun run;
    try {
        run = flatten_session(system, data, settings, observer, stop.get_token());
    } catch (...) {
        disconnect_quietly(system);
        throw;
    }
    disconnect_quietly(system);

    session::write_session(output, with_flattened_amplitudes(data, run.result));
    const cal::CalibrationResult& result = run.result;
    print_result(in, result, run.refined, output);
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
                         QStringLiteral("The session to write, with the new amplitudes."),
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
            p.addPositionalArgument(QStringLiteral("SESSION"), QStringLiteral("The session to flatten."));
        },
        run_flatten};
}

} // namespace aoc
