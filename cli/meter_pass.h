// What the commands that play a session's points to a power meter share (aoc flatten, aoc check):
// their common options and settings, and the pass itself on the leased system, its lines on
// standard error and a Ctrl+C as its cancel.
#pragma once

#include "calibration/calibration.h"
#include "cli/command_line.h"

#include <vexalib/vexalib.h>

#include <QCommandLineParser>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace aoc {

// --system, --meter, --settle and --meter-timeout.
void add_meter_options(QCommandLineParser& parser);

// The settings those options and --tolerance give (the defaults for those not given); the
// amplifier found off, as the pass finds it. Not checked: see refuse_unusable.
cal::CalibrationSettings meter_settings_from(const Invocation& in);

// A usage error for settings a pass cannot use, in the calibration's own words.
void refuse_unusable(const cal::CalibrationSettings& settings);

using MeterPass = std::function<void(const vexa::VexaSystem& system, cal::CalibrationObserver& observer,
                                     std::stop_token stop)>;

// Connects the system at `port` (--system), leases it to `holder` for the pass, and runs the pass as a job:
// its "[Cal]" lines and progress go to standard error as they come, and a Ctrl+C or TERM cancels
// it (the command then ends by that signal, command_line.h). However the pass ends, the system is
// left safe (no tone) and disconnected. Throws what the pass throws.
void run_meter_pass(const Invocation& in, const QString& port, const QString& holder, const MeterPass& pass);

// A figure of a pass's result in JSON: null when the pass has none.
QJsonValue optional_number(std::optional<double> value);

} // namespace aoc
