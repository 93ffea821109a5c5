// Putting the synthesiser in a known state: a session's RF state before tuning or measuring, and
// safe before its link closes.
#pragma once

#include <vexalib/vexalib.h>

#include <exception>
#include <functional>

// The RF drive levels a session is tuned with, in percent.
struct RfLevels {
    double dds_pct = 50.0;
    double ch1_pct = 50.0;
    double ch2_pct = 50.0;
};

enum class RfLevel { Dds, Channel1, Channel2 };

// Told of one level the device refused; the rest of the state still goes on.
using RfLevelRefused = std::function<void(RfLevel level, const std::exception& error)>;

// Puts a session's RF state on the synthesiser: the DDS power and each channel's wiper level, each
// channel on its own wiper (INDEPENDENT), and the image-path compensation in BYPASS for amplitude
// and phase, so that a tone plays raw: what is tuned or measured is the device itself, not the
// device through a table already stored on it. A refused level goes to `refused` when one is given
// and is thrown otherwise; a refused mode is thrown.
void apply_rf_state(vexa::SignalPath& sp, const RfLevels& levels, const RfLevelRefused& refused = {});

// What becomes of the tone when the link closes.
enum class ToneAtExit {
    Cleared,
    KeptPlaying, // only the tone the operator asked to outlive the program (aoc tone)
};

// Leaves the synthesiser safe and closes its link: the tone cleared, then Disconnect. Nothing is
// left to do with a link that fails on the way out, so failures end here; the no-device marker
// is left alone.
void leave_safe_and_disconnect(vexa::VexaSystem& system, ToneAtExit tone = ToneAtExit::Cleared) noexcept;
