// What a tuning session holds: the control points and their rendering styles, and the settings
// around them (starting-LUT boxes, AO model, RF drive levels, store time-out, a note).
#pragma once

#include "lut/lut_point.h"

#include <vexalib/vexalib.h>

#include <QString>

namespace session {

// The starting-LUT boxes of the Setup tab, with their ranges.
struct StartingLut {
    static constexpr double kMinFrequencyMhz = 1.0;
    static constexpr double kMaxFrequencyMhz = 10000.0;
    static constexpr int kMinPoints = 8;
    static constexpr int kMaxPoints = 4096;

    double f_min_mhz = 100.0;
    double f_max_mhz = 140.0;
    int points = 16;
    double start_ampl_pct = 60.0;
};

struct AoSetup {
    static constexpr double kMinWavelengthNm = 0.1;
    static constexpr double kMaxWavelengthNm = 20000.0;

    QString model = QStringLiteral("None");
    double wavelength_nm = 532.0;
};

// RF drive levels in percent. They act on the synthesiser at once and are never undone.
struct RfDrive {
    double dds_pct = 50.0;
    double ch1_pct = 50.0;
    double ch2_pct = 50.0;
    bool sync_wipers = false;
};

struct Styles {
    int amplitude = vexa::InterpolationStyle_LINEAR;
    int phase = vexa::InterpolationStyle_LINEAR;
};

// Everything of a session except the points and styles.
struct Settings {
    static constexpr double kMinStoreTimeoutS = 5.0;
    static constexpr double kMaxStoreTimeoutS = 600.0;

    StartingLut starting;
    AoSetup ao;
    RfDrive rf;
    double store_timeout_s = 60.0;
    QString note;
};

struct SessionData {
    static constexpr int kMaxPoints = 4096;

    LUTPoints points;
    Styles styles;
    Settings settings;
};

// Every field equal, numbers bit for bit (0.0 and -0.0 differ).
bool same_points(const LUTPoints& a, const LUTPoints& b);
bool same_settings(const Settings& a, const Settings& b);
bool same_session(const SessionData& a, const SessionData& b);

} // namespace session
