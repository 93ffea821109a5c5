#include "calibration/calibration.h"

#include "calibration/flatten.h"
#include "common/format.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace cal {
namespace {

constexpr double kSameFrequencyMhz = 1e-3;

QString mhz_text(double f)
{
    return QStringLiteral("f=%1MHz").arg(notation::fixed(f, 6));
}

// The amplitudes of one ramp, low to high: every step up to the ceiling, the
// ceiling itself, and the point's own amplitude so that the power before the
// calibration is a reading, not a guess.
std::vector<double> ramp_amplitudes(double step, double ceiling, double own)
{
    std::vector<double> a;
    for (int i = 1; i * step < ceiling - 1e-9; ++i)
        a.push_back(i * step);
    a.push_back(ceiling);
    if (own > 0.0 && own < ceiling)
        a.push_back(own);
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end(), [](double x, double y) { return std::fabs(x - y) < 1e-9; }),
            a.end());
    return a;
}

std::vector<Reading> readings_of(const Sweep& sweep, double f_mhz)
{
    std::vector<Reading> r;
    std::copy_if(sweep.begin(), sweep.end(), std::back_inserter(r),
                 [&](const Reading& x) { return std::fabs(x.f_mhz - f_mhz) <= kSameFrequencyMhz; });
    return r;
}

std::optional<double> reading_at(const std::vector<Reading>& ramp, double ampl)
{
    for (const Reading& r : ramp)
        if (std::fabs(r.ampl_pct - ampl) < 1e-9)
            return r.power_w;
    return std::nullopt;
}

QString fit_line(const PointResult& p)
{
    if (!p.fit)
        return QStringLiteral("[Cal] %1 not fitted: %2; amplitude kept at %3%.")
            .arg(mhz_text(p.f_mhz), p.unfit_reason, notation::fixed(p.ampl_before_pct, 2));
    return QStringLiteral("[Cal] %1 fit: peak %2, A0=%3%, residual %4.")
        .arg(mhz_text(p.f_mhz), power_text(p.fit->g_w), notation::fixed(p.fit->a0_pct, 2),
             fraction_text(p.fit->residual));
}

std::vector<double> powers(const std::vector<PointResult>& points, std::optional<double> PointResult::*which)
{
    std::vector<double> p;
    for (const PointResult& r : points)
        if (r.fit && r.*which)
            p.push_back(*(r.*which));
    return p;
}

// Fits every point's ramp, names the unfit ones and chooses the amplitudes.
CalibrationResult fit_and_flatten(const LUTPoints& points, Sweep sweep, const CalibrationSettings& settings,
                                  CalibrationObserver& observer)
{
    CalibrationResult result;
    std::vector<std::optional<SaturationFit>> fits;
    for (const LUTPoint& p : points) {
        const std::vector<Reading> ramp = readings_of(sweep, p.f_mhz);
        PointResult r;
        r.f_mhz = p.f_mhz;
        r.ampl_before_pct = r.ampl_after_pct = p.ampl_pct;
        if (ramp.empty()) {
            r.unfit_reason = QStringLiteral("no readings");
        } else {
            const FitOutcome outcome = fit_ramp(ramp, settings.fit);
            r.fit = outcome.fit;
            r.unfit_reason = outcome.unfit_reason;
        }
        if (r.fit)
            r.power_before_w = reading_at(ramp, p.ampl_pct).value_or(saturation_power(*r.fit, p.ampl_pct));
        observer.log(fit_line(r));
        fits.push_back(r.fit);
        result.points.push_back(r);
    }
    result.sweep = std::move(sweep);
    result.target_w = flatten_target(fits, settings.target_fraction);
    if (!result.target_w)
        throw std::runtime_error("no frequency could be fitted");
    for (PointResult& r : result.points)
        if (r.fit)
            r.ampl_after_pct = amplitude_for_power(*r.fit, *result.target_w);
    result.flatness_before = flatness(powers(result.points, &PointResult::power_before_w));
    return result;
}

void finish_verified(CalibrationResult& result, const CalibrationSettings& settings,
                     CalibrationObserver& observer)
{
    const std::vector<double> after = powers(result.points, &PointResult::power_after_w);
    result.verified = true;
    result.flatness_after = flatness(after);
    result.worst_deviation = worst_deviation(after, *result.target_w);
    result.within_tolerance = *result.worst_deviation <= settings.tolerance;
    observer.log(
        QStringLiteral("[Cal] Result: target %1 (%2 of the weakest peak); flatness %3 before, %4 after; "
                       "worst point %5 from target%6")
            .arg(power_text(*result.target_w), fraction_text(settings.target_fraction),
                 fraction_text(*result.flatness_before), fraction_text(*result.flatness_after),
                 fraction_text(*result.worst_deviation),
                 result.within_tolerance ? QStringLiteral(".")
                                         : QStringLiteral(", outside the tolerance of %1.")
                                               .arg(fraction_text(settings.tolerance))));
}

// Elapsed time and readings so far against an estimate of the readings still
// to come.
class ProgressClock {
public:
    ProgressClock(CalibrationObserver& observer, double expected_readings)
        : observer_(observer)
        , expected_(expected_readings)
    {
        clock_.start();
    }
    double seconds() const { return clock_.nsecsElapsed() / 1e9; }
    void reading_done()
    {
        ++done_;
        expected_ = std::max(expected_, done_);
        report();
    }
    // Replaces the estimate of what is left.
    void expect_more(double readings)
    {
        expected_ = done_ + readings;
        report();
    }
    void report() const
    {
        const double fraction = expected_ > 0 ? std::min(1.0, done_ / expected_) : 0.0;
        std::optional<double> left;
        if (done_ > 0)
            left = (expected_ - done_) * seconds() / done_;
        observer_.progress(fraction, left);
    }

private:
    CalibrationObserver& observer_;
    QElapsedTimer clock_;
    double done_ = 0.0;
    double expected_;
};

// The hardware side of one run: amplifier, tone, meter, settling and cancel.
class Bench {
public:
    Bench(const vexa::VexaSystem& system, const CalibrationSettings& settings, CalibrationObserver& observer,
          std::stop_token stop)
        : sp_(system)
        , sf_(system)
        , settings_(settings)
        , observer_(observer)
        , stop_(std::move(stop))
    {
    }

    // Opens the meter, sets its wavelength and switches the amplifier on.
    void start(const QString& what)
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
        sf_.EnableAmplifier(true);
    }

    // Plays the point at an amplitude, waits the settle time and reads.
    double read_at(const LUTPoint& p, double ampl_pct, bool first_of_point)
    {
        check_stop();
        sp_.SetCalibrationTone(
            vexa::FAP(vexa::MHz(p.f_mhz), vexa::Percent(ampl_pct), vexa::Degrees(p.phase_deg)));
        if (first_of_point)
            sp_.PhaseResync();
        settle();
        try {
            return meter_->read_power_w();
        } catch (const meter::MeterCancelled&) {
            throw CalibrationCancelled();
        }
    }

    void clear_tone() { sp_.ClearTone(); }

    // After a failure: the tone goes first, then the line.
    void clear_tone_after_failure() noexcept
    {
        try {
            sp_.ClearTone();
        } catch (const std::exception& e) {
            observer_.log(QStringLiteral("[Cal] Tone clear failed: %1").arg(QString::fromUtf8(e.what())));
        }
    }

private:
    void check_stop() const
    {
        if (stop_.stop_requested())
            throw CalibrationCancelled();
    }

    void settle()
    {
        std::mutex m;
        std::unique_lock lock(m);
        std::condition_variable_any cv;
        cv.wait_for(lock, stop_, settings_.settle, [] { return false; });
        check_stop();
    }

    vexa::SignalPath sp_;
    vexa::SystemFunc sf_;
    const CalibrationSettings& settings_;
    CalibrationObserver& observer_;
    std::stop_token stop_;
    std::unique_ptr<meter::PowerMeter> meter_;
};

// Ramps one point up until its power falls the margin below its running
// maximum or the ceiling is reached; then clears the tone.
void ramp_point(Bench& bench, const LUTPoint& p, const CalibrationSettings& s, ProgressClock& clock,
                Sweep& sweep)
{
    const std::vector<double> amps = ramp_amplitudes(s.step_pct, s.ceiling_pct, p.ampl_pct);
    double running_max = -INFINITY;
    for (std::size_t i = 0; i < amps.size(); ++i) {
        const double power = bench.read_at(p, amps[i], i == 0);
        sweep.push_back(Reading{p.f_mhz, amps[i], power, clock.seconds()});
        clock.reading_done();
        running_max = std::max(running_max, power);
        if (power < (1.0 - s.fit.drop_margin) * running_max)
            break;
    }
    bench.clear_tone();
}

// Plays every fitted point at its new amplitude and reads its power.
void verify(Bench& bench, const LUTPoints& points, CalibrationResult& result, const CalibrationSettings& s,
            ProgressClock& clock)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        PointResult& r = result.points[i];
        if (!r.fit)
            continue;
        double sum = 0.0;
        for (int k = 0; k < s.verify_readings; ++k) {
            sum += bench.read_at(points[i], r.ampl_after_pct, k == 0);
            clock.reading_done();
        }
        r.power_after_w = sum / s.verify_readings;
    }
    bench.clear_tone();
}

int fitted_count(const CalibrationResult& r)
{
    return static_cast<int>(std::count_if(r.points.begin(), r.points.end(),
                                          [](const PointResult& p) { return p.fit.has_value(); }));
}

// Runs a pass, clearing the tone and logging the failure before it goes on.
template <typename Pass> CalibrationResult guarded(Bench& bench, CalibrationObserver& observer, Pass&& pass)
{
    try {
        return pass();
    } catch (const CalibrationCancelled&) {
        bench.clear_tone_after_failure();
        observer.log(QStringLiteral("[Cal] Cancelled; tone cleared, points unchanged."));
        throw;
    } catch (const std::exception& e) {
        bench.clear_tone_after_failure();
        observer.log(QStringLiteral("[Cal] Failed: %1; tone cleared, points unchanged.")
                         .arg(QString::fromUtf8(e.what())));
        throw;
    }
}

} // namespace

std::vector<double> CalibrationResult::amplitudes() const
{
    std::vector<double> a;
    for (const PointResult& p : points)
        a.push_back(p.ampl_after_pct);
    return a;
}

bool CalibrationResult::changes_points() const
{
    return std::any_of(points.begin(), points.end(),
                       [](const PointResult& p) { return p.ampl_after_pct != p.ampl_before_pct; });
}

Calibration::Calibration(vexa::VexaSystem system, CalibrationSettings settings, CalibrationObserver& observer)
    : system_(std::move(system))
    , settings_(std::move(settings))
    , observer_(observer)
{
}

CalibrationResult Calibration::run(const LUTPoints& points, std::stop_token stop)
{
    const CalibrationSettings& s = settings_;
    std::unique_ptr<Bench> bench;
    try {
        bench = std::make_unique<Bench>(system_, s, observer_, stop);
    } catch (const std::exception& e) {
        observer_.log(QStringLiteral("[Cal] Failed: %1").arg(QString::fromUtf8(e.what())));
        throw;
    }
    return guarded(*bench, observer_, [&] {
        const double per_ramp =
            std::min(ramp_amplitudes(s.step_pct, s.ceiling_pct, 0).size(), std::size_t(40));
        ProgressClock clock(observer_, points.size() * (per_ramp + s.verify_readings));
        bench->start(QStringLiteral("of %1 point(s)").arg(points.size()));
        Sweep sweep;
        for (std::size_t i = 0; i < points.size(); ++i) {
            ramp_point(*bench, points[i], s, clock, sweep);
            const double per_point = static_cast<double>(sweep.size()) / static_cast<double>(i + 1);
            clock.expect_more((points.size() - i - 1) * per_point + points.size() * s.verify_readings);
        }
        CalibrationResult result = fit_and_flatten(points, std::move(sweep), s, observer_);
        clock.expect_more(fitted_count(result) * s.verify_readings);
        verify(*bench, points, result, s, clock);
        finish_verified(result, s, observer_);
        return result;
    });
}

CalibrationResult Calibration::refine(const LUTPoints& points, const CalibrationResult& previous,
                                      std::stop_token stop)
{
    if (!previous.verified || previous.points.size() != points.size())
        throw std::runtime_error("refinement needs the verified run of these points");
    const CalibrationSettings& s = settings_;
    Bench bench(system_, s, observer_, stop);
    return guarded(bench, observer_, [&] {
        CalibrationResult result = previous;
        ProgressClock clock(observer_, fitted_count(result) * s.verify_readings);
        bench.start(QStringLiteral("of the refinement"));
        for (PointResult& r : result.points) {
            if (!r.fit)
                continue;
            r.fit = through_reading(*r.fit, r.ampl_after_pct, r.power_after_w.value_or(0.0));
            r.ampl_after_pct = amplitude_for_power(*r.fit, *result.target_w);
            r.power_after_w.reset();
        }
        verify(bench, points, result, s, clock);
        finish_verified(result, s, observer_);
        return result;
    });
}

CalibrationResult flatten_sweep(const LUTPoints& points, const Sweep& sweep,
                                const CalibrationSettings& settings, CalibrationObserver& observer)
{
    observer.log(QStringLiteral("[Cal] Fitting %1 imported reading(s) for %2 point(s).")
                     .arg(sweep.size())
                     .arg(points.size()));
    CalibrationResult result = fit_and_flatten(points, sweep, settings, observer);
    observer.log(
        QStringLiteral("[Cal] Result: target %1 (%2 of the weakest peak); flatness %3 before; not verified.")
            .arg(power_text(*result.target_w), fraction_text(settings.target_fraction),
                 fraction_text(*result.flatness_before)));
    return result;
}

QString fraction_text(double fraction)
{
    return notation::fixed(100.0 * fraction, 2) + QStringLiteral(" %");
}

QString power_text(double watts)
{
    struct Unit {
        double scale;
        const char16_t* name;
    };
    static const Unit units[] = {{1.0, u"W"}, {1e-3, u"mW"}, {1e-6, u"\u00b5W"}, {1e-9, u"nW"}};
    if (watts == 0.0)
        return QStringLiteral("0 W");
    for (const Unit& u : units)
        if (std::fabs(watts) >= u.scale || u.scale == 1e-9)
            return QString::number(watts / u.scale, 'g', 4) + u' ' + QString::fromUtf16(u.name);
    return {};
}

} // namespace cal
