// Random sessions and their bit-exact comparison.
#include "support/session_checks.h"

#include <QRandomGenerator>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Any finite double of the given sign, every exponent equally likely.
double any_finite(QRandomGenerator& rng, bool negative)
{
    for (;;) {
        // Clearing the top bit makes the value non-negative. Infinities and NaNs share a single
        // exponent out of 2048, so a redraw is rare.
        const double x = std::bit_cast<double>(rng.generate64() & ~(std::uint64_t(1) << 63));
        if (std::isfinite(x))
            return negative ? -x : x;
    }
}

// A double within [lo, hi], drawn with all 53 bits of the mantissa, the ends now and then.
double within(QRandomGenerator& rng, double lo, double hi)
{
    // Each end comes up at least once in eight draws, because generateDouble() stays below 1 and
    // would hardly ever give the upper end by itself.
    switch (rng.bounded(8)) {
    case 0:
        return lo;
    case 1:
        return hi;
    default:
        return lo + (hi - lo) * rng.generateDouble();
    }
}

QString random_note(QRandomGenerator& rng)
{
    // Pieces that a text format has to escape or encode: quotes, a backslash, a line break, a tab
    // and characters outside ASCII. The empty piece adds nothing, so a note can be empty even when
    // pieces were drawn.
    static const QString kPieces[] = {QStringLiteral("AO #7"),
                                      QStringLiteral("\"quoted\""),
                                      QStringLiteral("\\"),
                                      QStringLiteral("line\nbreak"),
                                      QStringLiteral("\u00B5m \u00B0 \u2705"),
                                      QStringLiteral("\t"),
                                      QString()};
    QString note;
    for (int i = int(rng.bounded(5)); i > 0; --i)
        note += kPieces[rng.bounded(int(std::size(kPieces)))];
    return note;
}

} // namespace

// All randomness comes from rng, so an equally seeded generator gives the same session again.
// Adding, removing or reordering a draw changes every value drawn after it.
session::SessionData random_session(QRandomGenerator& rng, int points)
{
    session::SessionData d;
    const int n = points >= 0 ? points : int(rng.bounded(301));
    for (int i = 0; i < n; ++i) {
        LUTPoint p;
        // One frequency in four may be any non-negative double, far beyond 10000 included. The
        // points are not sorted, and equal frequencies can occur.
        p.f_mhz = rng.bounded(4) == 0 ? any_finite(rng, false) : within(rng, 0.0, 10000.0);
        p.ampl_pct = within(rng, 0.0, 100.0);
        p.phase_deg = rng.bounded(4) == 0 ? any_finite(rng, rng.bounded(2) == 1) : within(rng, -180.0, 180.0);
        d.points.push_back(p);
    }
    d.styles.amplitude = int(rng.bounded(5));
    d.styles.phase = int(rng.bounded(5));
    session::Settings& s = d.settings;
    s.starting.f_min_mhz = within(rng, 1.0, 10000.0);
    s.starting.f_max_mhz = within(rng, 1.0, 10000.0);
    // The upper bound is exclusive: 8 to 4096 points.
    s.starting.points = int(rng.bounded(8, 4097));
    s.starting.start_ampl_pct = within(rng, 0.0, 100.0);
    const std::vector<std::string> models = vexa::AODeviceList::GetList();
    // One more outcome than there are models: 0 means "None" and k means models[k - 1], so an
    // empty list still works.
    const int model = int(rng.bounded(int(models.size()) + 1));
    s.ao.model = model == 0 ? QStringLiteral("None") : QString::fromStdString(models[std::size_t(model - 1)]);
    s.ao.wavelength_nm = within(rng, 0.1, 20000.0);
    s.rf = {within(rng, 0.0, 100.0), within(rng, 0.0, 100.0), within(rng, 0.0, 100.0), rng.bounded(2) == 1};
    s.store_timeout_s = within(rng, 5.0, 600.0);
    s.note = random_note(rng);
    return d;
}
