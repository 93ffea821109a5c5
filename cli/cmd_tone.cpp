// aoc tone: a calibration tone on a system, or its end.
#include "cli/commands.h"
#include "cli/systems.h"
#include "common/format.h"
#include "synth/device_state.h"

#include <QJsonArray>
#include <QJsonObject>

namespace aoc {

namespace {

// Reads and checks the numbers before connecting, so a mistyped frequency never reaches a system.
int start_tone(const Invocation& in)
{
    const QString port = in.required(QStringLiteral("system"));
    const double freq = in.required_real(QStringLiteral("freq"));
    const double ampl = in.required_real(QStringLiteral("ampl"));
    // Phase alone has a default; the two calls above raise a usage error when their option is
    // missing.
    const double phase = in.real(QStringLiteral("phase"), 0.0);
    vexa::VexaSystem system = connect_system(port);
    // Any exception while setting the tone first goes through the ordinary safe disconnect,
    // without KeptPlaying, and is then passed on for run() to report.
    try {
        vexa::SignalPath(system).SetCalibrationTone(
            vexa::FAP(vexa::MHz(freq), vexa::Percent(ampl), vexa::Degrees(phase)));
    } catch (...) {
        leave_safe_and_disconnect(system);
        throw;
    }
    // The one tone meant to outlive the command: 'aoc tone --stop' ends it.
    leave_safe_and_disconnect(system, ToneAtExit::KeptPlaying);
    // The system is already released here, so a failure to print leaves the tone playing. The text
    // rounds while the JSON keeps the full value: 100.12345 MHz reads 100.123 in the text.
    in.print(QStringLiteral("tone on %1: %2 MHz, %3, %4 deg")
                 .arg(port, notation::fixed(freq, 3), notation::percent(ampl), notation::fixed(phase, 2)),
             QJsonObject{{"system", port},
                         {"freq_mhz", freq},
                         {"ampl_pct", ampl},
                         {"phase_deg", phase},
                         {"playing", true}});
    return 0;
}

// Stopping a tone is safe anywhere: without --system, on every system found.
int stop_tones(const Invocation& in)
{
    // A tone setting together with --stop is refused before any system is scanned or connected.
    for (const char* tone_option : {"freq", "ampl", "phase"})
        if (in.args.isSet(QLatin1String(tone_option)))
            throw UsageError(QStringLiteral("--stop takes no --%1").arg(QLatin1String(tone_option)));
    QStringList ports;
    if (in.args.isSet(QStringLiteral("system"))) {
        ports << in.args.value(QStringLiteral("system"));
    } else {
        // Only the port names are kept from the scan; each system is connected afresh in the loop
        // below.
        for (const vexa::VexaSystem& system : vexa::ConnectionList().Scan())
            ports << QString::fromStdString(system.ConnPort());
    }
    QJsonArray stopped;
    // Systems are handled one after another, and a failure ends the command: if the second of
    // three fails, the first is already stopped and the third is not reached. The as_const keeps
    // the loop from detaching the Qt list.
    for (const QString& port : std::as_const(ports)) {
        vexa::VexaSystem system = connect_system(port);
        try {
            vexa::SignalPath(system).ClearTone();
        } catch (...) {
            leave_safe_and_disconnect(system);
            throw;
        }
        leave_safe_and_disconnect(system);
        stopped.append(port);
    }
    // Finding no system counts as success: the text says so, the JSON array is empty and the
    // status is 0.
    in.print(QStringLiteral("tone stopped on: %1")
                 .arg(ports.isEmpty() ? QStringLiteral("no system") : ports.join(QStringLiteral(", "))),
             QJsonObject{{"stopped", stopped}});
    return 0;
}

int run_tone(const Invocation& in)
{
    // Called for its check alone: any positional argument is a usage error.
    in.positionals(0);
    return in.args.isSet(QStringLiteral("stop")) ? stop_tones(in) : start_tone(in);
}

} // namespace

// The parser is not told that frequency and amplitude are required, because --stop has to work
// without them; start_tone insists on them itself.
Command tone_command()
{
    return {QStringLiteral("tone"),
            QStringLiteral("Plays a calibration tone on a system (--stop ends it): a quick bench check."),
            QString(),
            [](QCommandLineParser& p) {
                add_json_option(p);
                p.addOption({QStringLiteral("system"), QStringLiteral("The system's port (see 'aoc list')."),
                             QStringLiteral("PORT")});
                p.addOption({QStringLiteral("freq"), QStringLiteral("Tone frequency in MHz."),
                             QStringLiteral("MHZ")});
                p.addOption({QStringLiteral("ampl"), QStringLiteral("Tone amplitude in percent."),
                             QStringLiteral("PCT")});
                p.addOption({QStringLiteral("phase"), QStringLiteral("Tone phase in degrees (default 0)."),
                             QStringLiteral("DEG")});
                p.addOption({QStringLiteral("stop"),
                             QStringLiteral("Ends the tone (on every system found, without --system).")});
            },
            run_tone};
}

} // namespace aoc
