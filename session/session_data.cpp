// Bit-exact comparison of sessions.
#include "session/session_data.h"

#include <bit>
#include <cstdint>

namespace session {

namespace {

// Comparing the 64-bit patterns instead of using == makes a NaN equal to itself when its bits
// match, so an unchanged session holding one still compares equal.
bool same(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

bool same_points(const LUTPoints& a, const LUTPoints& b)
{
    // The sizes must match first: the loop takes its bound from a alone and would index past the
    // end of a shorter b.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i].f_mhz, b[i].f_mhz) || !same(a[i].ampl_pct, b[i].ampl_pct)
            || !same(a[i].phase_deg, b[i].phase_deg))
            return false;
    return true;
}

bool same_settings(const Settings& x, const Settings& y)
{
    // Doubles go through same(), while the integer, the flag and the texts use ==. A field added
    // to Settings goes unnoticed until it is listed here.
    return same(x.starting.f_min_mhz, y.starting.f_min_mhz)
           && same(x.starting.f_max_mhz, y.starting.f_max_mhz) && x.starting.points == y.starting.points
           && same(x.starting.start_ampl_pct, y.starting.start_ampl_pct) && x.ao.model == y.ao.model
           && same(x.ao.wavelength_nm, y.ao.wavelength_nm) && same(x.rf.dds_pct, y.rf.dds_pct)
           && same(x.rf.ch1_pct, y.rf.ch1_pct) && same(x.rf.ch2_pct, y.rf.ch2_pct)
           && x.rf.sync_wipers == y.rf.sync_wipers && same(x.store_timeout_s, y.store_timeout_s)
           && x.note == y.note;
}

bool same_session(const SessionData& a, const SessionData& b)
{
    return same_points(a.points, b.points) && a.styles.amplitude == b.styles.amplitude
           && a.styles.phase == b.styles.phase && same_settings(a.settings, b.settings);
}

} // namespace session
