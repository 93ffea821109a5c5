#include "calibration/bench.h"

#include "common/error_text.h"
#include "common/format.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace cal {

QString mhz_text(double f_mhz)
{
    return QStringLiteral("f=%1MHz").arg(notation::fixed(f_mhz, 6));
}

ProgressClock::ProgressClock(CalibrationObserver& observer, double expected_readings)
    : observer_(observer)
    , expected_(expected_readings)
{
    clock_.start();
}

double ProgressClock::seconds() const
{
    return clock_.nsecsElapsed() / 1e9;
}

void ProgressClock::reading_done()
{
    ++done_;
    expected_ = std::max(expected_, done_);
    report();
}

void ProgressClock::expect_more(double readings)
{
    expected_ = done_ + readings;
    report();
}

void ProgressClock::report() const
{
    const double fraction = expected_ > 0 ? std::min(1.0, done_ / expected_) : 0.0;
    std::optional<double> left;
    if (done_ > 0)
        left = (expected_ - done_) * seconds() / done_;
    observer_.progress(fraction, left);
}

const LUTPoint* sensor_check_point(const LUTPoints& points)
{
    std::vector<const LUTPoint*> lit;
    for (const LUTPoint& p : points)
        if (p.ampl_pct > 0.0)
            lit.push_back(&p);
    if (lit.empty())
        return nullptr;
    std::sort(lit.begin(), lit.end(),
              [](const LUTPoint* a, const LUTPoint* b) { return a->f_mhz < b->f_mhz; });
    return lit[lit.size() / 2];
}

Bench::Bench(const vexa::VexaSystem& system, const CalibrationSettings& settings,
             CalibrationObserver& observer, std::stop_token stop)
    : sp_(system)
    , sf_(system)
    , settings_(settings)
    , observer_(observer)
    , stop_(std::move(stop))
    , wait_(settings.settle)
{
}

void Bench::start(const QString& what, const LUTPoints& points, Ramps ramps)
{
    QString identity;
    try {
        meter_ = meter::open_meter(settings_.meter_address, settings_.timeouts, stop_);
        identity = meter_->identify();
        meter_->set_wavelength(settings_.wavelength_nm);
    } catch (const meter::MeterCancelled&) {
        throw CalibrationCancelled();
    }
    observer_.log(
        QStringLiteral("[Cal] Start %1: meter %2 at %3, wavelength %4 nm.")
            .arg(what, identity, settings_.meter_address, notation::fixed(settings_.wavelength_nm, 1)));
    if (ramps == Ramps::Yes)
        observer_.log(QStringLiteral("[Cal] Ramp: ") + ramp_rules_text(settings_));
    amplifier_switched_ = true;
    set_amplifier(true);
    check_sensor(points);
}

double Bench::read_at(const LUTPoint& p, double ampl_pct, bool first_of_point)
{
    play(p, ampl_pct, first_of_point);
    pause(wait_);
    return read_meter();
}

void Bench::clear_tone()
{
    sp_.ClearTone();
}

void Bench::restore_amplifier()
{
    if (!amplifier_switched_)
        return;
    if (settings_.amplifier_found_on.value_or(false)) {
        amplifier_switched_ = false; // found on, and on it is
        return;
    }
    set_amplifier(false);
    amplifier_switched_ = false;
    observer_.log(settings_.amplifier_found_on
                      ? QStringLiteral("[Cal] Amplifier off again, as the run found it.")
                      : QStringLiteral("[Cal] Amplifier off: its state before the run was not known."));
}

void Bench::stop_after_failure() noexcept
{
    try {
        sp_.ClearTone();
    } catch (const std::exception& e) {
        observer_.log(QStringLiteral("[Cal] Tone clear failed: %1").arg(error_text(e)));
    }
    try {
        restore_amplifier();
    } catch (const std::exception& e) {
        observer_.log(QStringLiteral("[Cal] Amplifier restore failed: %1").arg(error_text(e)));
    }
}

void Bench::check_stop() const
{
    if (stop_.stop_requested())
        throw CalibrationCancelled();
}

// One reading; a cancel that ends the meter's wait ends the run.
double Bench::read_meter()
{
    try {
        const double power = meter_->read_power_w();
        ++readings_;
        return power;
    } catch (const meter::MeterCancelled&) {
        throw CalibrationCancelled();
    }
}

void Bench::play(const LUTPoint& p, double ampl_pct, bool resync)
{
    check_stop();
    // The last guard of the operator's ceiling: a pass that asks for more is a fault of the pass.
    if (!(ampl_pct <= settings_.ceiling_pct))
        throw std::logic_error(QStringLiteral("a tone of %1 was asked for, above the ceiling of %2")
                                   .arg(notation::percent(ampl_pct), notation::percent(settings_.ceiling_pct))
                                   .toStdString());
    sp_.SetCalibrationTone(
        vexa::FAP(vexa::MHz(p.f_mhz), vexa::Percent(ampl_pct), vexa::Degrees(p.phase_deg)));
    if (resync)
        sp_.PhaseResync();
}

void Bench::pause(std::chrono::milliseconds how_long)
{
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable_any cv;
    cv.wait_for(lock, stop_, how_long, [] { return false; });
    check_stop();
}

void Bench::set_amplifier(bool on)
{
    sf_.EnableAmplifier(on);
    observer_.device_state_changed(on);
}

bool Bench::agree(double a, double b) const
{
    return std::fabs(a - b)
           <= settings_.ramp.agreement * std::max(std::fabs(a), std::fabs(b)) + settings_.fit.min_peak_w;
}

// A sensor slower than the settle time would show each step late, and the
// ramp would pass the peak before any reading fell. One tone (half a point's
// own amplitude, below its peak) is read after the settle time and again,
// each wait twice the last, until two readings agree. When the first two
// agree the settle time is enough; else the later of the two agreeing
// readings had waited long enough for any step (its change is then about the
// square of the agreement), and so waits every reading.
void Bench::check_sensor(const LUTPoints& points)
{
    const LUTPoint* p = sensor_check_point(points);
    if (!p) {
        observer_.log(QStringLiteral("[Cal] Sensor not checked: no point has an amplitude to play."));
        return;
    }
    const double ampl = std::min(p->ampl_pct / 2.0, settings_.ceiling_pct);
    play(*p, ampl, true);
    std::chrono::milliseconds waited = std::max(settings_.settle, std::chrono::milliseconds(1));
    pause(waited);
    double before = read_meter();
    for (bool first = true;; first = false) {
        pause(waited);
        const double after = read_meter();
        // Darkness agrees with darkness: a sensor that has not yet seen the
        // light must not pass for a settled one.
        if (after > settings_.fit.min_peak_w && agree(before, after)) {
            sp_.ClearTone();
            if (!first)
                adopt_wait(2 * waited);
            return;
        }
        if (4 * waited > settings_.ramp.longest_settle) {
            sp_.ClearTone();
            observer_.log(QStringLiteral("[Cal] Sensor not checked: at %1, %2% the readings %3 and %4 still "
                                         "differ after %5 s (no light, or a noisy meter); readings wait "
                                         "the settle time.")
                              .arg(mhz_text(p->f_mhz), notation::fixed(ampl, 2), power_text(before),
                                   power_text(after), notation::fixed(2 * waited.count() / 1000.0, 1)));
            return;
        }
        before = after;
        waited *= 2;
    }
}

void Bench::adopt_wait(std::chrono::milliseconds wait)
{
    wait_ = std::max(wait, settings_.settle);
    observer_.log(QStringLiteral("[Cal] The meter's sensor settles in about %1 ms, slower than the "
                                 "settle time (%2 ms): every reading waits %1 ms.")
                      .arg(wait_.count())
                      .arg(settings_.settle.count()));
}

void refuse_bad_settings(const CalibrationSettings& s, CalibrationObserver& observer)
{
    if (const std::optional<QString> problem = settings_problem(s)) {
        observer.log(QStringLiteral("[Cal] Failed: %1.").arg(*problem));
        throw std::invalid_argument(problem->toStdString());
    }
}

void log_cancelled(CalibrationObserver& observer)
{
    observer.log(QStringLiteral("[Cal] Cancelled; tone cleared, points unchanged."));
}

void log_failed(CalibrationObserver& observer, const std::exception& e)
{
    observer.log(QStringLiteral("[Cal] Failed: %1; tone cleared, points unchanged.").arg(error_text(e)));
}

} // namespace cal
