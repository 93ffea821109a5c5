// The hardware side of a pass over the points: the meter, the amplifier, the
// tone, the settling wait and the cancel, with the rule that every way out
// leaves the tone cleared and the amplifier as the pass found it. The
// calibration run, its refinement and the flatness check are passes on it.
#pragma once

#include "calibration/calibration.h"
#include "lut/lut_point.h"
#include "meter/power_meter.h"

#include <vexalib/vexalib.h>

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <stop_token>

namespace cal {

// "f=140.000000MHz", as the console names a point.
QString mhz_text(double f_mhz);

// Elapsed time and readings so far against an estimate of the readings still
// to come, reported to the observer.
class ProgressClock {
public:
    ProgressClock(CalibrationObserver& observer, double expected_readings);
    double seconds() const;
    void reading_done();
    // Replaces the estimate of what is left.
    void expect_more(double readings);
    void report() const;

private:
    CalibrationObserver& observer_;
    QElapsedTimer clock_;
    double done_ = 0.0;
    double expected_;
};

// The point the sensor check plays: the one nearest the middle of the span
// (where the device is aligned, so most light) among those with an amplitude.
const LUTPoint* sensor_check_point(const LUTPoints& points);

class Bench {
public:
    Bench(const vexa::VexaSystem& system, const CalibrationSettings& settings, CalibrationObserver& observer,
          std::stop_token stop);

    // Opens the meter, sets its wavelength, switches the amplifier on and
    // finds how long the meter's sensor takes to settle. `what` completes
    // the line "[Cal] Start <what>: ..."; a pass that ramps says its rules.
    enum class Ramps { Yes, No };
    void start(const QString& what, const LUTPoints& points, Ramps ramps = Ramps::Yes);

    // Plays the point at an amplitude, waits for the meter and reads.
    double read_at(const LUTPoint& p, double ampl_pct, bool first_of_point);

    void clear_tone();

    // Meter readings so far, the sensor check's included.
    int readings() const { return readings_; }

    // The end of a pass: the amplifier as the run found it.
    void restore_amplifier();

    // After a failure: the tone goes first, then the amplifier, then the line.
    void stop_after_failure() noexcept;

private:
    void check_stop() const;
    double read_meter();
    void play(const LUTPoint& p, double ampl_pct, bool resync);
    void pause(std::chrono::milliseconds how_long);
    void set_amplifier(bool on);
    bool agree(double a, double b) const;
    void check_sensor(const LUTPoints& points);
    void adopt_wait(std::chrono::milliseconds wait);

    vexa::SignalPath sp_;
    vexa::SystemFunc sf_;
    const CalibrationSettings& settings_;
    CalibrationObserver& observer_;
    std::stop_token stop_;
    std::chrono::milliseconds wait_;
    bool amplifier_switched_ = false;
    int readings_ = 0;
    std::unique_ptr<meter::PowerMeter> meter_;
};

// Settings with a problem stop a pass before anything plays: the line, then
// std::invalid_argument.
void refuse_bad_settings(const CalibrationSettings& s, CalibrationObserver& observer);

// The failure lines of a pass, after the device is left safe.
void log_cancelled(CalibrationObserver& observer);
void log_failed(CalibrationObserver& observer, const std::exception& e);

// Runs a pass and puts the amplifier back; on a failure clears the tone and
// puts the amplifier back before the line and the exception go on.
template <typename Pass> auto guarded(Bench& bench, CalibrationObserver& observer, Pass&& pass)
{
    try {
        auto result = pass();
        bench.restore_amplifier();
        return result;
    } catch (const CalibrationCancelled&) {
        bench.stop_after_failure();
        log_cancelled(observer);
        throw;
    } catch (const std::exception& e) {
        bench.stop_after_failure();
        log_failed(observer, e);
        throw;
    }
}

} // namespace cal
