/*
 * Turns a calibration result into what the panel plots, prints and writes back, keeping no state
 * between calls. The plotted series are measured powers divided by one common fitted peak, so
 * points can be compared with one another. Writing back goes by position: a plan exists only when
 * the result, the run's points and the present points line up, and its kept indices then serve to
 * name the edited points in a message.
 */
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
    // Without a positive fitted peak there is nothing to divide by, so the series stay empty.
    if (best <= 0.0)
        return s;
    std::vector<const cal::PointResult*> sorted;
    for (const cal::PointResult& p : result.points)
        if (p.fit)
            sorted.push_back(&p);
    // Sorts pointers into `result`, whose own order must stay that of the point list; equal
    // frequencies keep their list order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const cal::PointResult* a, const cal::PointResult* b) {
        return a->f_mhz < b->f_mhz;
    });
    for (const cal::PointResult* p : sorted) {
        // Each series has its own frequencies, so a missing reading shortens both vectors of a
        // pair together. With a best peak of 2.0 W, a reading of 1.2 W gives 0.6; one of 2.1 W
        // gives 1.05, since the peak is fitted, not measured.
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
                            notation::fraction_percent(r.flatness_before.value_or(0.0)));
    // Past this return both flatness_after and worst_deviation are dereferenced, so a verified
    // result must carry them.
    if (!r.verified)
        return text + QStringLiteral(" (from the fit; not verified).");
    text += QStringLiteral(", %1 after; worst point %2 from target, ")
                .arg(notation::fraction_percent(*r.flatness_after),
                     notation::fraction_percent(*r.worst_deviation));
    text += r.within_tolerance
                ? QStringLiteral("within the tolerance of ±%1.").arg(notation::fraction_percent(tolerance))
                : QStringLiteral("outside the tolerance of ±%1: Refine may help.")
                      .arg(notation::fraction_percent(tolerance));
    text += QStringLiteral(" %1.").arg(cal::readings_text(r));
    if (const QString incomplete = cal::incomplete_text(r); !incomplete.isEmpty())
        text += QStringLiteral(" Incomplete: %1.").arg(incomplete);
    return text;
}

QString readings_cell(const cal::PointResult& point)
{
    if (point.readings == 0)
        return QStringLiteral("–");
    const QString n = QString::number(point.readings);
    // Tested before `ramped`, because this text already says that the point was ramped.
    if (point.prediction_missed)
        return QStringLiteral("%1 (ramped: its prediction missed)").arg(n);
    return point.ramped ? QStringLiteral("%1 (ramped)").arg(n) : n;
}

bool same_points(const cal::CalibrationResult& result, const LUTPoints& points)
{
    if (result.points.size() != points.size())
        return false;
    // Compares position by position and exactly, so the same frequencies in another order count as
    // a different list.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (result.points[i].f_mhz != points[i].f_mhz)
            return false;
    return true;
}

std::optional<ApplyPlan> plan_apply(const cal::CalibrationResult& result, const LUTPoints& run_points,
                                    const LUTPoints& now)
{
    if (run_points.size() != now.size() || !same_points(result, now))
        return std::nullopt;
    ApplyPlan plan;
    for (std::size_t i = 0; i < now.size(); ++i) {
        // A point at 40 % in the run with a result of 55 % gets 55 if it is still at 40; if it now
        // stands at 42 it stays 42 and its index goes into `kept`. A changed phase alone also
        // keeps the old amplitude.
        const bool untouched = now[i].f_mhz == run_points[i].f_mhz
                               && now[i].ampl_pct == run_points[i].ampl_pct
                               && now[i].phase_deg == run_points[i].phase_deg;
        plan.amplitudes.push_back(untouched ? result.points[i].ampl_after_pct : now[i].ampl_pct);
        if (!untouched)
            plan.kept.push_back(i);
    }
    return plan;
}

QString kept_edits_text(const LUTPoints& now, const std::vector<std::size_t>& kept)
{
    QStringList names;
    // The indices must come from a plan made for this same `now`, or they would name the wrong
    // points.
    for (std::size_t i : kept)
        names << notation::fixed(now[i].f_mhz, 6) + QStringLiteral(" MHz");
    return QStringLiteral("%1 point(s) edited during the run kept the edit: %2.")
        .arg(kept.size())
        .arg(names.join(QStringLiteral(", ")));
}

} // namespace calpanel
