// The session file reader: whatever the bytes, it either refuses them with a message naming what is
// wrong, or gives a session that holds to every rule of the file (at most 4096 points, finite
// numbers within their boxes' ranges, points under the value rules) and that writes to a text
// which reads back to the same session bit for bit and writes to the same text again.
//
// Input: the file's bytes as they are.
#include "session/session_file.h"

#include <QByteArray>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "session file: %s\n", what);
    std::abort();
}

bool within(double x, double lo, double hi)
{
    return std::isfinite(x) && x >= lo && x <= hi;
}

void check_rules(const session::SessionData& d)
{
    if (d.points.size() > std::size_t(session::SessionData::kMaxPoints))
        fail("more points than a session holds");
    for (const LUTPoint& p : d.points)
        if (!within(p.f_mhz, 0.0, HUGE_VAL) || !within(p.ampl_pct, 0.0, 100.0) || !std::isfinite(p.phase_deg))
            fail("a point breaks the value rules");
    const session::Settings& s = d.settings;
    if (!within(s.starting.f_min_mhz, 1.0, 10000.0) || !within(s.starting.f_max_mhz, 1.0, 10000.0)
        || s.starting.points < 8 || s.starting.points > 4096 || !within(s.starting.start_ampl_pct, 0.0, 100.0)
        || !within(s.ao.wavelength_nm, 0.1, 20000.0) || !within(s.rf.dds_pct, 0.0, 100.0)
        || !within(s.rf.ch1_pct, 0.0, 100.0) || !within(s.rf.ch2_pct, 0.0, 100.0)
        || !within(s.store_timeout_s, 5.0, 600.0))
        fail("a setting lies outside its box's range");
    if (d.styles.amplitude < 0 || d.styles.amplitude > 4 || d.styles.phase < 0 || d.styles.phase > 4)
        fail("an unknown style was read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    session::SessionData read;
    try {
        read = session::parse_session_json(bytes);
    } catch (const session::SessionFileError& e) {
        if (std::strlen(e.what()) == 0)
            fail("a refusal without a message");
        return 0;
    }
    check_rules(read);
    const QByteArray written = session::session_json(read);
    const session::SessionData again = session::parse_session_json(written);
    if (!session::same_session(read, again))
        fail("a session read back differs from the one written");
    if (session::session_json(again) != written)
        fail("a session written twice gives two texts");
    return 0;
}
