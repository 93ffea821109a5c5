#include "calpanel/efficiency_series.h"

#include "common/format.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace calpanel {

EfficiencySeries efficiency_series(const cal::CalibrationResult& result)
{
    double best = 0.0;
    for (const cal::PointResult& p : result.points)
        if (p.fit)
            best = std::max(best, p.fit->g_w);
    EfficiencySeries s;
    if (best <= 0.0)
        return s;
    std::vector<const cal::PointResult*> sorted;
    for (const cal::PointResult& p : result.points)
        if (p.fit)
            sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(), [](const cal::PointResult* a, const cal::PointResult* b) {
        return a->f_mhz < b->f_mhz;
    });
    for (const cal::PointResult* p : sorted) {
        if (p->power_before_w) {
            s.f_mhz << p->f_mhz;
            s.before << *p->power_before_w / best;
        }
        if (p->power_after_w) {
            s.f_after_mhz << p->f_mhz;
            s.after << *p->power_after_w / best;
        }
    }
    return s;
}

QString result_summary(const cal::CalibrationResult& r, double tolerance)
{
    QString text = QStringLiteral("Target %1; flatness %2 before")
                       .arg(cal::power_text(r.target_w.value_or(0.0)),
                            cal::fraction_text(r.flatness_before.value_or(0.0)));
    if (!r.verified)
        return text + QStringLiteral(" (from the fit; not verified).");
    text += QStringLiteral(", %1 after; worst point %2 from target, ")
                .arg(cal::fraction_text(*r.flatness_after), cal::fraction_text(*r.worst_deviation));
    text += r.within_tolerance
                ? QStringLiteral("within the tolerance of ±%1.").arg(cal::fraction_text(tolerance))
                : QStringLiteral("outside the tolerance of ±%1: Refine may help.")
                      .arg(cal::fraction_text(tolerance));
    const long unfit =
        std::count_if(r.points.begin(), r.points.end(), [](const cal::PointResult& p) { return !p.fit; });
    if (unfit > 0)
        text += QStringLiteral(" %1 point(s) not fitted kept their amplitude.").arg(unfit);
    return text;
}

QString time_left_text(double seconds)
{
    if (seconds < 0 || !std::isfinite(seconds))
        return QStringLiteral("--:--");
    const long s = std::lround(seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

bool same_points(const cal::CalibrationResult& result, const LUTPoints& points)
{
    if (result.points.size() != points.size())
        return false;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (result.points[i].f_mhz != points[i].f_mhz)
            return false;
    return true;
}

} // namespace calpanel
