// aoc check: the panel's Check flatness, headless. The session's RF state is put on the
// synthesiser as aoc flatten puts it, with the amplifier off; every point is read once at its own
// amplitude and phase, the readings are judged against their mean, and the status says whether
// the bench is still within the tolerance. Nothing is written and no point changes: a lab's nightly
// look for drift.
#include "calibration/bench.h"
#include "calibration/flatness_check.h"
#include "cli/commands.h"
#include "cli/flatten_run.h"
#include "cli/meter_pass.h"
#include "common/format.h"
#include "session/session_file.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace aoc {

namespace {

// The check's settings from the options (a usage error for settings it cannot use, before any
// file is read). The wavelength is --wavelength's, else the session's (see with_wavelength).
cal::CalibrationSettings settings_from(const Invocation& in)
{
    cal::CalibrationSettings s = meter_settings_from(in);
    // Without --wavelength this keeps the value from the meter options, which with_wavelength
    // replaces once the session has been read.
    s.wavelength_nm = in.real(QStringLiteral("wavelength"), s.wavelength_nm);
    refuse_unusable(s);
    return s;
}

// A separate step from settings_from, because the session's wavelength is known only after the
// file is read, while the options are checked before that. An explicit option wins: with 1030
// given and 1064 in the session, the check uses 1030.
cal::CalibrationSettings with_wavelength(const Invocation& in, cal::CalibrationSettings s,
                                         const session::SessionData& data)
{
    if (!in.args.isSet(QStringLiteral("wavelength")))
        s.wavelength_nm = data.settings.ao.wavelength_nm;
    return s;
}

QJsonObject point_json(const cal::CheckedPoint& p)
{
    QJsonObject o{{"f_mhz", p.f_mhz},
                  {"ampl_pct", p.ampl_pct},
                  {"phase_deg", p.phase_deg},
                  {"power_w", optional_number(p.power_w)},
                  {"deviation", optional_number(p.deviation)}};
    // The key is present only for a point that was not judged, so a reader of the JSON can test
    // for it.
    if (p.unjudged)
        o.insert("not_judged", cal::unjudged_text(*p.unjudged));
    return o;
}

QString point_text(const cal::CheckedPoint& p)
{
    const QString head =
        QStringLiteral("%1 MHz  %2 %").arg(notation::fixed(p.f_mhz, 6), notation::fixed(p.ampl_pct, 2));
    // Shown whenever there is a reading, even for a point that could not be judged.
    const QString power = p.power_w ? QStringLiteral("  ") + cal::power_text(*p.power_w) : QString();
    if (p.unjudged)
        return head + power + QStringLiteral("  not judged: ") + cal::unjudged_text(*p.unjudged);
    // A judged point must have a deviation, as it is dereferenced here. It is a signed fraction:
    // -0.012 prints a minus sign and then 0.012 as a percentage, while exactly zero gets a plus.
    const QString sign = *p.deviation < 0 ? QStringLiteral("-") : QStringLiteral("+");
    return head + power
           + QStringLiteral("  %1%2 from the mean")
                 .arg(sign, notation::fraction_percent(std::fabs(*p.deviation)));
}

void print_result(const Invocation& in, const cal::FlatnessCheck& c)
{
    QStringList lines;
    QJsonArray points, failing;
    for (const cal::CheckedPoint& p : c.points) {
        lines << point_text(p);
        points.append(point_json(p));
        // The top-level "not_judged" list is narrower than the points' own "not_judged" keys: it
        // takes only reasons that fail the check, whereas a point carries its reason either way.
        if (p.unjudged && cal::fails_the_check(*p.unjudged))
            failing.append(QJsonObject{{"f_mhz", p.f_mhz}, {"reason", cal::unjudged_text(*p.unjudged)}});
    }
    lines << cal::check_summary(c);
    in.print(lines.join(u'\n'), QJsonObject{{"mean_w", optional_number(c.mean_w)},
                                            {"flatness", optional_number(c.flatness)},
                                            {"worst_deviation", optional_number(c.worst_deviation)},
                                            {"worst_f_mhz", optional_number(c.worst_f_mhz)},
                                            {"tolerance", c.tolerance},
                                            {"within_tolerance", c.within_tolerance},
                                            {"not_judged", failing},
                                            {"points", points}});
}

// What puts the bench outside the tolerance, for the error line.
QString why_outside(const cal::FlatnessCheck& c)
{
    // Collects reasons that can hold at once, joined by semicolons. A worst deviation of 0.013
    // against a tolerance of 0.01 is named; one exactly at the tolerance is not. A point that
    // fails without being judged is a reason of its own, even when the worst judged point is
    // inside.
    QStringList why;
    if (!c.worst_deviation)
        why << QStringLiteral("no point could be judged");
    else if (*c.worst_deviation > c.tolerance)
        why << QStringLiteral("worst point %1, %2 from the mean")
                   .arg(cal::mhz_text(*c.worst_f_mhz), notation::fraction_percent(*c.worst_deviation));
    if (const QString failing = c.failing_text(); !failing.isEmpty())
        why << QStringLiteral("not judged: ") + failing;
    return why.join(QStringLiteral("; "));
}

int run_check(const Invocation& in)
{
    // The arguments and options are read before the session, so a mistake on the command line is
    // reported without opening the file.
    const QString input = in.positionals(1).at(0);
    const QString port = in.required(QStringLiteral("system"));
    const cal::CalibrationSettings given = settings_from(in);
    // The InputFile is a temporary that lives until the end of this statement, so its path may be
    // used only within the read_session call.
    const session::SessionData data = session::read_session(InputFile(input, InputKind::Session).path());
    // Comes before the meter pass, so that a session is turned down for its points before the
    // bench is involved.
    require_points(data, "check");
    const cal::CalibrationSettings settings = with_wavelength(in, given, data);

    // Filled in by the callback through its reference capture and read right after the pass, so
    // the callback has to be finished when run_meter_pass returns. The stop token is handed on to
    // check_session, which is where the readings are taken.
    cal::FlatnessCheck check;
    run_meter_pass(
        in, port, QStringLiteral("flatness check"),
        [&](const vexa::VexaSystem& system, cal::CalibrationObserver& observer, std::stop_token stop) {
            check = check_session(system, data, settings, observer, stop);
        });

    // The findings are printed before the verdict, so a bench outside the tolerance still yields
    // its full table or JSON. The verdict goes to the error stream, apart from that output.
    print_result(in, check);
    if (!check.within_tolerance)
        in.err << "aoc: the bench is outside the tolerance of " << notation::fraction_percent(check.tolerance)
               << " (" << why_outside(check) << ")\n";
    // A script can go by the status alone: 0 within the tolerance, 1 outside it.
    return check.within_tolerance ? 0 : 1;
}

} // namespace

Command check_command()
{
    return {
        QStringLiteral("check"),
        QStringLiteral("Reads each point once with a power meter at its own amplitude and says how flat the "
                       "bench is; changes nothing. Status 1 when outside the tolerance."),
        QStringLiteral("SESSION"),
        [](QCommandLineParser& p) {
            add_json_option(p);
            add_meter_options(p);
            p.addOption({QStringLiteral("tolerance"),
                         QStringLiteral("Every point within this of the mean of the readings (default 1 %); "
                                        "status 1 when a point is outside it or lit by the table but dark "
                                        "on the meter."),
                         QStringLiteral("PCT")});
            // The name must match the string that settings_from and with_wavelength look up. The
            // default is only described here, since it comes from a session not yet read when the
            // options are parsed.
            p.addOption({QStringLiteral("wavelength"),
                         QStringLiteral("The meter's wavelength (default: the session's)."),
                         QStringLiteral("NM")});
            p.addPositionalArgument(QStringLiteral("SESSION"),
                                    QStringLiteral("The session to check ('-': standard input)."));
        },
        run_check};
}

} // namespace aoc
