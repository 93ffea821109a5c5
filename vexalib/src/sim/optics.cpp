/*
 * Computes the optical power a beam delivers for an RF frequency and drive, now or at a recent
 * moment, and notes when the drive went beyond saturation. An AoResponse is a fixed curve, built
 * once from a checked setting and shared through a const pointer. A Beam keeps the timed RF
 * outputs given to Drive and works powers out from them only when asked, with the response it
 * holds then. Drive also opens and closes the overdrive episodes that Overdrives reports. A mutex
 * guards the response, history and episodes.
 */
#include "sim/optics.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

namespace vexa::sim {

namespace {

// History kept beyond the longest settling a meter may ask for, and five
// time constants of the slowest sensor lag.
constexpr auto kHistoryKept = std::chrono::seconds(10);
// Frequency over which a walking-off beam leaves the sensor: its edge.
constexpr double kWalkOffEdgeMhz = 0.5;

void RequireRange(const char* what, double value, double low, double high)
{
    // Written as a negated test so that NaN, which fails both comparisons, is refused too. The
    // limits themselves are allowed.
    if (!(value >= low && value <= high)) {
        std::ostringstream s;
        s << "Optics: " << what << " " << value << " is outside " << low << " to " << high;
        throw VexaError(s.str());
    }
}

void Validate(const OpticsSetting& s)
{
    RequireRange("input power (W)", s.input_power_w, 0.0, 1e3);
    RequireRange("peak efficiency", s.peak_efficiency, 0.0, 1.0);
    RequireRange("transducer elements", s.transducer_elements, 1, 1000);
    // The lower limits here keep later divisions away from zero. With ripple and resonance depth
    // at most 0.9, SaturationDrive never falls below 0.1 * 0.1 of this value.
    RequireRange("saturation drive", s.saturation_drive, 1e-6, 1.0);
    RequireRange("saturation ripple", s.saturation_ripple, 0.0, 0.9);
    RequireRange("meter noise", s.meter_noise, 0.0, 1.0);
    RequireRange("meter offset (W)", s.meter_offset_w, -1e3, 1e3);
    RequireRange("meter dark noise (W)", s.meter_dark_noise_w, 0.0, 1e3);
    RequireRange("meter settling (ms)", static_cast<double>(s.meter_settling.count()), 0.0, 5000.0);
    RequireRange("overdrive hold (ms)", static_cast<double>(s.overdrive_hold.count()), 0.0, 3.6e6);
    // Five lags of 2000 ms make the 10 s of kHistoryKept, so a higher limit needs a longer
    // history.
    RequireRange("meter lag (ms)", static_cast<double>(s.meter_lag.count()), 0.0, 2000.0);
    RequireRange("meter range (W)", s.meter_range_w, 0.0, 1e3);
    RequireRange("walk-off (MHz)", s.walk_off_mhz, 0.0, 1e4);
    RequireRange("resonance (MHz)", s.resonance_mhz, 0.0, 1e4);
    RequireRange("resonance depth", s.resonance_depth, -0.9, 0.9);
    RequireRange("resonance width (MHz)", s.resonance_width_mhz, 1e-3, 1e3);
}

// The share of the beam on the sensor at a frequency: all of it below the
// walk-off, none well above it.
double OnSensor(double f_mhz, double walk_off_mhz)
{
    if (walk_off_mhz <= 0.0)
        return 1.0;
    // Half the beam is on the sensor at the walk-off itself, about 92% at 0.5 MHz below it and 8%
    // at 0.5 MHz above.
    return 0.5 * std::erfc((f_mhz - walk_off_mhz) / kWalkOffEdgeMhz);
}

double SincSquared(double x)
{
    // The limit at zero is 1, where the quotient would be 0/0.
    if (std::fabs(x) < 1e-12)
        return 1.0;
    const double s = std::sin(x) / x;
    return s * s;
}

} // namespace

AoResponse::AoResponse(const OpticsSetting& setting)
    : setting_(setting)
{
    Validate(setting);
    const CompensationFunction steer =
        AODevice(setting.aod_model).GetCompensationFunction(Micrometre(setting.wavelength_nm / 1000.0));
    // The interpolation in BraggEnvelope and the band edges below need at least two points in
    // ascending frequency.
    for (const CompensationPointSpecification& spec : steer) {
        freqs_mhz_.push_back(spec.Freq().value);
        steer_deg_.push_back(spec.Spec().Phase().value);
    }
    band_lower_mhz_ = freqs_mhz_.front();
    band_upper_mhz_ = freqs_mhz_.back();
}

double AoResponse::BraggEnvelope(double f_mhz) const
{
    if (!(f_mhz >= band_lower_mhz_ && f_mhz <= band_upper_mhz_))
        return 0.0;
    const auto hi = std::upper_bound(freqs_mhz_.begin(), freqs_mhz_.end(), f_mhz);
    // The clamp keeps j - 1 and j inside the table. At the upper band edge upper_bound returns the
    // end, and the last interval is used with t = 1.
    const std::size_t j = std::clamp<std::size_t>(hi - freqs_mhz_.begin(), 1, freqs_mhz_.size() - 1);
    const double t = (f_mhz - freqs_mhz_[j - 1]) / (freqs_mhz_[j] - freqs_mhz_[j - 1]);
    // With 4 elements, a steer of 90 degrees makes the argument below pi, the first zero of the
    // envelope.
    const double steer = steer_deg_[j - 1] + t * (steer_deg_[j] - steer_deg_[j - 1]);
    // The phase step per pitch that would re-align the wavefront is the
    // momentum mismatch across one pitch; over N pitches it is N times that.
    return SincSquared(std::numbers::pi * setting_.transducer_elements * steer / 360.0);
}

double AoResponse::SaturationDrive(double f_mhz) const
{
    // u runs from 0 to 1 over the band, so the ripple makes one and a half periods: highest at u =
    // 1/6, lowest at the centre. A saturation drive of 0.5 with ripple 0.1 gives 0.55 and 0.45
    // there.
    const double u = (f_mhz - band_lower_mhz_) / (band_upper_mhz_ - band_lower_mhz_);
    // A positive depth lowers the saturation drive around the resonance, a negative one raises it.
    // One width away, about 37% of the depth is left.
    const double notch =
        setting_.resonance_mhz > 0.0
            ? setting_.resonance_depth
                  * std::exp(-std::pow((f_mhz - setting_.resonance_mhz) / setting_.resonance_width_mhz, 2))
            : 0.0;
    return setting_.saturation_drive
           * (1.0 + setting_.saturation_ripple * std::sin(3.0 * std::numbers::pi * u)) * (1.0 - notch);
}

BeamResponse AoResponse::At(double f_mhz) const
{
    return BeamResponse{setting_.input_power_w * setting_.peak_efficiency * BraggEnvelope(f_mhz),
                        SaturationDrive(f_mhz)};
}

double AoResponse::Power(double f_mhz, double drive) const
{
    const BeamResponse r = At(f_mhz);
    // Half the saturation drive gives half the peak power and the full one gives the peak. Beyond
    // that the power falls again: 1.5 times gives half, twice gives none.
    const double s = std::sin(std::numbers::pi / 2.0 * drive / r.saturation_drive);
    return r.peak_power_w * s * s;
}

Beam::Beam(std::shared_ptr<const AoResponse> response)
    : response_(std::move(response))
{
    // The history is never empty from here on, since Drive trims it only while it has more than
    // one entry. Output and the lookups rely on that.
    history_.emplace_back(Clock::now(), RfOutput{});
}

// The history holds RF outputs and not powers, so past moments are also answered with the new
// response from now on.
void Beam::SetResponse(std::shared_ptr<const AoResponse> response)
{
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
}

void Beam::Drive(RfOutput output)
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    history_.emplace_back(now, output);
    // The oldest entry goes only when the next one is past the limit as well, because it is still
    // the output in force at the start of the window. Of changes 15, 12 and 3 s ago, only the
    // first is dropped.
    while (history_.size() > 1 && history_[1].first < now - kHistoryKept)
        history_.pop_front();
    if (!Overdriven(output)) {
        EndEpisode(now);
        return;
    }
    const double ratio = output.drive / response_->SaturationDrive(output.freq_mhz);
    // Overdriven outputs in a row form one episode, which keeps the frequency it began with and
    // the highest ratio reached.
    if (!open_)
        open_ = Episode{now, now, output.freq_mhz, ratio};
    open_->drive_ratio = std::max(open_->drive_ratio, ratio);
}

RfOutput Beam::Output() const
{
    std::lock_guard lock(mutex_);
    return history_.back().second;
}

// Gives the power of the beam itself, without the walk-off and lag that SensedAt adds.
double Beam::PowerAt(Clock::time_point when) const
{
    std::lock_guard lock(mutex_);
    // The last change at or before `when`; before the history, the oldest.
    auto it = std::upper_bound(history_.begin(), history_.end(), when,
                               [](Clock::time_point t, const auto& entry) { return t < entry.first; });
    const RfOutput& output = (it == history_.begin() ? it : std::prev(it))->second;
    return output.lit ? response_->Power(output.freq_mhz, output.drive) : 0.0;
}

double Beam::SensedAt(Clock::time_point when, const OpticsSetting& setting) const
{
    std::lock_guard lock(mutex_);
    const auto sensed = [&](const RfOutput& o) {
        return o.lit ? response_->Power(o.freq_mhz, o.drive) * OnSensor(o.freq_mhz, setting.walk_off_mhz)
                     : 0.0;
    };
    const double lag_s = std::chrono::duration<double>(setting.meter_lag).count();
    // Without a lag the output in force counts alone, and the division by lag_s below is avoided.
    if (lag_s <= 0.0) {
        auto it = std::upper_bound(history_.begin(), history_.end(), when,
                                   [](Clock::time_point t, const auto& entry) { return t < entry.first; });
        return sensed((it == history_.begin() ? it : std::prev(it))->second);
    }
    // A first-order sensor shows each output held in the past weighted by
    // exp(-age / lag) over the time it was held; the oldest output kept is
    // taken as held since long before.
    const auto weight = [&](Clock::time_point t) {
        return std::exp(-std::chrono::duration<double>(when - t).count() / lag_s);
    };
    double y = 0.0;
    for (std::size_t i = 0; i < history_.size() && history_[i].first < when; ++i) {
        const Clock::time_point end = i + 1 < history_.size() ? std::min(history_[i + 1].first, when) : when;
        // The oldest output has nothing subtracted, which makes the weights add up to 1. With a
        // lag of 100 ms, a step from dark to 1 W made 100 ms ago reads 1 - exp(-1), about 0.63 W.
        y += sensed(history_[i].second) * (weight(end) - (i == 0 ? 0.0 : weight(history_[i].first)));
    }
    return y;
}

std::vector<Overdrive> Beam::Overdrives(std::size_t system) const
{
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    const auto hold = response_->Setting().overdrive_hold;
    const auto report = [&](const Episode& e, bool ongoing) {
        return Overdrive{system, e.frequency_mhz, e.drive_ratio, (ongoing ? now : e.end) - e.start, ongoing};
    };
    std::vector<Overdrive> out;
    for (const Episode& e : episodes_)
        out.push_back(report(e, false));
    // Ended episodes passed the hold test in EndEpisode; the open one has to pass it here.
    if (open_ && now - open_->start > hold)
        out.push_back(report(*open_, true));
    return out;
}

void Beam::ClearOverdrives()
{
    std::lock_guard lock(mutex_);
    episodes_.clear();
    // An overdrive still going on is not forgotten, but has to outlast the hold again before it is
    // reported.
    if (open_)
        open_->start = Clock::now();
}

bool Beam::Overdriven(const RfOutput& output) const
{
    // Driving exactly at saturation does not count. Takes no lock, as Drive already holds it.
    return output.lit && output.drive > response_->SaturationDrive(output.freq_mhz);
}

void Beam::EndEpisode(Clock::time_point now)
{
    if (!open_)
        return;
    open_->end = now;
    // An episode no longer than the hold leaves no record: with a hold of 200 ms, one of 150 ms is
    // dropped.
    if (now - open_->start > response_->Setting().overdrive_hold)
        episodes_.push_back(*open_);
    open_.reset();
}

} // namespace vexa::sim
