// aoc generate: a starting session, as the Setup tab's Generate makes it.
#include "cli/commands.h"
#include "common/error_text.h"
#include "lut/starting_generation.h"
#include "session/session_file.h"

#include <QJsonObject>

#include <cmath>

namespace aoc {

namespace {

// Works in a fixed order: options are laid over the defaults a new SessionData carries, ranges are
// checked, the output and the model are settled, and only then are the points computed and
// written. Mistakes in the options surface as UsageError, which run() turns into exit status 2, so
// they end the command before output.write() is reached.
int run_generate(const Invocation& in)
{
    in.positionals(0);
    session::SessionData data;
    session::Settings& s = data.settings;
    s.starting.f_min_mhz = in.real(QStringLiteral("fmin"), s.starting.f_min_mhz);
    s.starting.f_max_mhz = in.real(QStringLiteral("fmax"), s.starting.f_max_mhz);
    // Kept as a double, apart from the integer setting, so that 16.5 reaches the whole-number
    // check below instead of being cut to 16 unnoticed.
    const double points = in.real(QStringLiteral("points"), s.starting.points);
    s.starting.start_ampl_pct = in.real(QStringLiteral("ampl"), s.starting.start_ampl_pct);
    // Without --model the session's default model stands. The name is taken as typed here and
    // judged later by check_ao_model.
    if (in.args.isSet(QStringLiteral("model")))
        s.ao.model = in.args.value(QStringLiteral("model"));
    s.ao.wavelength_nm = in.real(QStringLiteral("wavelength"), s.ao.wavelength_nm);

    // The Setup tab's boxes allow no more than these.
    using Limits = session::StartingLut;
    // Turns a failed condition into a UsageError. The message is an ordinary argument, so it is
    // built on each call, whether or not the condition holds.
    const auto check = [](bool ok, const QString& what) {
        if (!ok)
            throw UsageError(what);
    };
    // Both ends are held to the same inclusive limits, and one message serves all four
    // comparisons.
    check(s.starting.f_min_mhz >= Limits::kMinFrequencyMhz && s.starting.f_min_mhz <= Limits::kMaxFrequencyMhz
              && s.starting.f_max_mhz >= Limits::kMinFrequencyMhz
              && s.starting.f_max_mhz <= Limits::kMaxFrequencyMhz,
          QStringLiteral("--fmin and --fmax must lie within %1 to %2 MHz")
              .arg(Limits::kMinFrequencyMhz)
              .arg(Limits::kMaxFrequencyMhz));
    // floor() leaves whole numbers unchanged: 16 equals its floor and passes, while 16.5 becomes
    // 16, differs and is refused. The limits themselves are allowed values.
    check(points == std::floor(points) && points >= Limits::kMinPoints && points <= Limits::kMaxPoints,
          QStringLiteral("--points must be a whole number from %1 to %2")
              .arg(Limits::kMinPoints)
              .arg(Limits::kMaxPoints));
    check(s.starting.start_ampl_pct >= 0.0 && s.starting.start_ampl_pct <= 100.0,
          QStringLiteral("--ampl must lie within 0 to 100 %"));
    check(s.ao.wavelength_nm >= session::AoSetup::kMinWavelengthNm
              && s.ao.wavelength_nm <= session::AoSetup::kMaxWavelengthNm,
          QStringLiteral("--wavelength must lie within %1 to %2 nm")
              .arg(session::AoSetup::kMinWavelengthNm)
              .arg(session::AoSetup::kMaxWavelengthNm));
    // Must follow the check above: only a value known to be whole and within the limits converts
    // to int without loss.
    s.starting.points = int(points);
    // Throws UsageError when -o is missing, or when '-' is combined with --json. For '-' it also
    // sends the closing result line to standard error, so that it can't mix with the session on
    // standard output.
    const OutputFile output = in.output();

    // An unknown model is an error here; the window would only log it and seed nothing.
    QStringList known;
    for (const std::string& name : vexa::AODeviceList::GetList())
        known << QString::fromStdString(name);
    // A SessionFileError would otherwise reach run() as a general failure with status 1. Rethrown
    // as a UsageError it gives status 2, and the prefix names the option to correct.
    try {
        session::check_ao_model(data, known);
    } catch (const session::SessionFileError& e) {
        throw UsageError(QStringLiteral("--model: ") + error_text(e));
    }

    // Progress lines go to standard error, which leaves standard output to the result or the
    // session itself.
    const LogSink log = [&in](const QString& line) { in.err << line << '\n'; };
    // The generator takes the wavelength in micrometres while the session keeps nanometres, hence
    // the division: 532 nm is passed as 0.532.
    data.points =
        lut::generate_starting_points({s.starting.f_min_mhz, s.starting.f_max_mhz, s.starting.points,
                                       s.starting.start_ampl_pct, s.ao.model, s.ao.wavelength_nm / 1000.0},
                                      log);
    output.write([&](const QString& path) { session::write_session(path, data); });
    // Reached only once the write has returned, so a "wrote" line is never printed for a write
    // that threw. The JSON repeats the settings actually used, defaults included.
    in.print(QStringLiteral("wrote %1: %2 points, %3 .. %4 MHz")
                 .arg(output.shown_name())
                 .arg(data.points.size())
                 .arg(s.starting.f_min_mhz)
                 .arg(s.starting.f_max_mhz),
             QJsonObject{{"output", output.shown_name()},
                         {"points", qint64(data.points.size())},
                         {"f_min_mhz", s.starting.f_min_mhz},
                         {"f_max_mhz", s.starting.f_max_mhz},
                         {"start_ampl_pct", s.starting.start_ampl_pct},
                         {"model", s.ao.model},
                         {"wavelength_nm", s.ao.wavelength_nm}});
    return 0;
}

} // namespace

Command generate_command()
{
    // The values fill Command in order: its name, the summary for the help texts, the arguments
    // shown in the usage line, the function that declares the options, and the function
    // run_command calls after parsing.
    return {
        QStringLiteral("generate"),
        QStringLiteral("Writes a starting session, as the Setup tab's Generate makes it."),
        QStringLiteral("-o OUT.aocsession"),
        [](QCommandLineParser& p) {
            add_json_option(p);
            p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                         QStringLiteral("The session file to write ('-': standard output)."),
                         QStringLiteral("OUT")});
            // The defaults quoted in these descriptions are plain text. The effective ones come
            // from a fresh SessionData in run_generate, so a changed default has to be changed
            // here too.
            p.addOption({QStringLiteral("fmin"), QStringLiteral("Lowest frequency in MHz (default 100)."),
                         QStringLiteral("MHZ")});
            p.addOption({QStringLiteral("fmax"), QStringLiteral("Highest frequency in MHz (default 140)."),
                         QStringLiteral("MHZ")});
            p.addOption({QStringLiteral("points"),
                         QStringLiteral("Number of control points, 8 to 4096 (default 16)."),
                         QStringLiteral("N")});
            p.addOption({QStringLiteral("ampl"),
                         QStringLiteral("Start amplitude of the inner points in percent (default 60)."),
                         QStringLiteral("PCT")});
            p.addOption({QStringLiteral("model"),
                         QStringLiteral("AO model whose beam-steer phase seeds the points (default None)."),
                         QStringLiteral("NAME")});
            p.addOption({QStringLiteral("wavelength"),
                         QStringLiteral("Optical wavelength in nm for the model's phase (default 532)."),
                         QStringLiteral("NM")});
        },
        run_generate};
}

} // namespace aoc
