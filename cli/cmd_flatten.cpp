// aoc flatten: the Tuning tab's measure and flatten, headless. The session's RF state is put on
// the synthesiser as the window does at start (image path in bypass), with the amplifier off; the
// calibration engine measures, fits, flattens and verifies (one refinement pass when the tolerance
// is missed) and leaves the amplifier off, and the session with the new amplitudes is written out.
#include "calibration/calibration.h"
#include "cli/commands.h"
#include "cli/flatten_run.h"
#include "cli/meter_pass.h"
#include "common/format.h"
#include "session/session_file.h"

#include <QJsonArray>
#include <QJsonObject>

namespace aoc {

namespace {

// The run's settings from the options (a usage error for settings a run cannot use, in the
// calibration's own words); the wavelength comes from the session. The run finds the amplifier
// off: flatten_session switches it off first.
cal::CalibrationSettings settings_from(const Invocation& in)
{
    // These settings arrive with their own values already filled in. Each line below passes the
    // current field as the fallback, so an option left out keeps it.
    cal::CalibrationSettings s = meter_settings_from(in);
    s.step_pct = in.real(QStringLiteral("step"), s.step_pct);
    s.ceiling_pct = in.real(QStringLiteral("ceiling"), s.ceiling_pct);
    // The option is in percent while the field is a fraction, so the fallback is scaled up before
    // the common division. With a field of 0.9 and no --target, 90 / 100 gives 0.9 back; --target
    // 80 gives 0.8.
    s.target_fraction = in.real(QStringLiteral("target"), s.target_fraction * 100.0) / 100.0;
    // Checked once all options are merged, and run_flatten calls this before it reads the session
    // or starts the meter pass, so a refused setting has not touched the hardware.
    refuse_unusable(s);
    return s;
}

// Builds one element of the "points" array that print_result emits. A fitted point carries peak_w,
// a0_pct and residual, any other carries unfit_reason, so a reader of the JSON tells them apart by
// which keys exist.
QJsonObject point_json(const cal::PointResult& p)
{
    // The two powers can be absent, hence optional_number; the amplitudes are plain values and go
    // in directly.
    QJsonObject o{{"f_mhz", p.f_mhz},
                  {"ampl_before_pct", p.ampl_before_pct},
                  {"ampl_after_pct", p.ampl_after_pct},
                  {"power_before_w", optional_number(p.power_before_w)},
                  {"power_after_w", optional_number(p.power_after_w)},
                  {"ramp_top_pct", p.ramp_top_pct},
                  {"readings", p.readings},
                  {"ramped", p.ramped},
                  {"prediction_missed", p.prediction_missed}};
    // Without a recorded ramp end the key is left out altogether, not written as null.
    if (p.ramp_end)
        o.insert("ramp_end", cal::ramp_end_text(*p.ramp_end));
    // The fit is an optional and may be dereferenced only inside this branch.
    if (p.fit) {
        o.insert("peak_w", p.fit->g_w);
        o.insert("a0_pct", p.fit->a0_pct);
        o.insert("residual", p.fit->residual);
    } else {
        o.insert("unfit_reason", p.unfit_reason);
    }
    return o;
}

// The text counterpart of point_json, one line per point, with the same split on whether a fit
// exists.
QString point_text(const cal::PointResult& p)
{
    // Six decimals of a megahertz show the frequency down to 1 Hz. Both forms of the line start
    // with this part.
    const QString head = QStringLiteral("%1 MHz  %2 -> %3")
                             .arg(notation::fixed(p.f_mhz, 6), notation::percent(p.ampl_before_pct),
                                  notation::percent(p.ampl_after_pct));
    if (!p.fit)
        return head + QStringLiteral("  not fitted: ") + p.unfit_reason;
    // The multi-argument arg() fills all its places in one pass, so a percent sign inside an
    // inserted text cannot be taken for a place marker. The fourth place stays empty when there is
    // no power reading after flattening.
    return head
           + QStringLiteral("  peak %1 at %2, residual %3%4")
                 .arg(cal::power_text(p.fit->g_w), notation::percent(p.fit->a0_pct),
                      notation::fraction_percent(p.fit->residual),
                      p.power_after_w ? QStringLiteral(", reads ") + cal::power_text(*p.power_after_w)
                                      : QString());
}

// Prepares both the text and the JSON on each call and leaves the choice between them to
// Invocation::print. The refined flag is passed separately because it belongs to the FlattenRun,
// not to the CalibrationResult.
void print_result(const Invocation& in, const cal::CalibrationResult& r, bool refined, const QString& output)
{
    QStringList lines;
    for (const cal::PointResult& p : r.points)
        lines << point_text(p);
    // The target is an optional too; a dash stands in for it in the text when the run has none.
    lines << QStringLiteral("flatness %1 before, %2 after; worst point %3 from the target %4%5")
                 .arg(notation::fraction_percent(r.flatness_before),
                      notation::fraction_percent(r.flatness_after),
                      notation::fraction_percent(r.worst_deviation),
                      r.target_w ? cal::power_text(*r.target_w) : QStringLiteral("-"),
                      refined ? QStringLiteral(" (refined)") : QString());
    lines << cal::readings_text(r);
    lines << QStringLiteral("wrote %1").arg(output);
    // Points with a reason to be incomplete appear twice in the JSON: in full under "points", and
    // as frequency and reason under "incomplete".
    QJsonArray points, incomplete;
    for (const cal::PointResult& p : r.points) {
        points.append(point_json(p));
        // An empty reason means there is nothing to list for this point.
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

// Settles options, settings and session before the meter pass, then writes the file, then reports.
// A missed tolerance or an incomplete point gives status 1 by return, not by exception, so the
// file and the full report still come out.
int run_flatten(const Invocation& in)
{
    const QString input = in.positionals(1).at(0);
    const QString port = in.required(QStringLiteral("system"));
    // Must come before print_result: in.output() also decides whether the report text moves to
    // standard error, which keeps it out of a session written to standard output.
    const OutputFile output = in.output();
    const cal::CalibrationSettings settings = settings_from(in);
    // Held const for the whole run, because the original is needed again at the end, when
    // with_flattened_amplitudes combines it with the result.
    const session::SessionData data = session::read_session(InputFile(input, InputKind::Session).path());
    require_points(data);

    // Declared outside the callback so that the result is still there once run_meter_pass has
    // returned; the callback only fills it in.
    FlattenRun run;
    run_meter_pass(
        in, port, QStringLiteral("calibration"),
        [&](const vexa::VexaSystem& system, cal::CalibrationObserver& observer, std::stop_token stop) {
            // The observer and the stop token come from run_meter_pass and are handed on, so that
            // progress and a request to stop reach the calibration.
            run = flatten_session(system, data, settings, observer, stop);
        });

    const cal::CalibrationResult& result = run.result;
    // Comes before the report because that ends with "wrote ...". When writing throws, no result
    // is printed and run() reports the error instead.
    output.write(
        [&](const QString& path) { session::write_session(path, with_flattened_amplitudes(data, result)); });
    print_result(in, result, run.refined, output.shown_name());
    // This test and the next are independent, so one run can print both warnings. They go to the
    // error stream, which leaves the JSON document on standard output whole.
    if (!result.within_tolerance)
        in.err << "aoc: the flattened points miss the tolerance (worst point "
               << notation::fraction_percent(result.worst_deviation)
               << " from the target); the session is written all the same\n";
    if (!result.complete)
        in.err << "aoc: " << cal::incomplete_text(result) << "; the session is written all the same\n";
    // The && binds tighter than the conditional, so 0 needs both flags; a run within tolerance but
    // incomplete returns 1.
    return result.within_tolerance && result.complete ? 0 : 1;
}

} // namespace

// Pairs the option declarations with run_flatten. run_command calls the first before parsing and
// the second after it, so an option read by name in the run must be declared here.
Command flatten_command()
{
    return {
        QStringLiteral("flatten"),
        QStringLiteral("Measures each point's saturation curve with a power meter, sets the amplitudes that "
                       "give every point the same power and writes the session; progress on standard error."),
        QStringLiteral("SESSION -o OUT.aocsession"),
        [](QCommandLineParser& p) {
            add_json_option(p);
            add_meter_options(p);
            // The long name is the one Invocation::output() looks up, so it has to stay "output".
            p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                         QStringLiteral("The session to write, with the new amplitudes ('-': standard "
                                        "output)."),
                         QStringLiteral("OUT.aocsession")});
            p.addOption({QStringLiteral("step"), QStringLiteral("Amplitude step of the ramp (default 2 %)."),
                         QStringLiteral("PCT")});
            // The rules in this help text are generated from default-constructed settings and
            // follow them when they change; the percentage in brackets is plain text and has to be
            // edited by hand.
            p.addOption(
                {QStringLiteral("ceiling"),
                 QStringLiteral("No ramp goes above this amplitude, whatever the meter reads (default "
                                "100 %). Below it, with the defaults: ")
                     + cal::ramp_rules_text(cal::CalibrationSettings{}),
                 QStringLiteral("PCT")});
            p.addOption({QStringLiteral("target"),
                         QStringLiteral("Target power as a share of the weakest peak (default 90 %)."),
                         QStringLiteral("PCT")});
            p.addOption({QStringLiteral("tolerance"),
                         QStringLiteral("Every point within this of the target, else one refinement pass "
                                        "(default 1 %). Status 1 when a point misses it or cannot be "
                                        "flattened."),
                         QStringLiteral("PCT")});
            // This serves the help text only. The parser does not enforce the number of arguments;
            // positionals(1) in run_flatten does.
            p.addPositionalArgument(QStringLiteral("SESSION"),
                                    QStringLiteral("The session to flatten ('-': standard input)."));
        },
        run_flatten};
}

} // namespace aoc
