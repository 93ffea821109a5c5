#include "calibration/saturation_fit.h"

#include <Eigen/Core>
#include <unsupported/Eigen/NonLinearOptimization>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cal {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;

// Residuals r_i = g sin^2(pi/2 A_i/A0) - P_i and their Jacobian, for Eigen's
// Levenberg-Marquardt (MINPACK's lmder).
struct SaturationResiduals {
    using Scalar = double;
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };

    const std::vector<double>& a;
    const std::vector<double>& p;

    int inputs() const { return 2; }
    int values() const { return static_cast<int>(a.size()); }

    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double s = std::sin(kHalfPi * a[i] / x[1]);
            r[static_cast<Eigen::Index>(i)] = x[0] * s * s - p[i];
        }
        return 0;
    }

    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& j) const
    {
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto row = static_cast<Eigen::Index>(i);
            const double phi = kHalfPi * a[i] / x[1];
            const double s = std::sin(phi);
            j(row, 0) = s * s;
            // d/dA0 of g sin^2(phi) = g sin(2 phi) * dphi/dA0, dphi/dA0 = -phi/A0
            j(row, 1) = -x[0] * std::sin(2.0 * phi) * phi / x[1];
        }
        return 0;
    }
};

} // namespace

std::optional<SaturationFit> fit_saturation_curve(const std::vector<double>& ampl_pct,
                                                  const std::vector<double>& power_w)
{
    const std::size_t n = std::min(ampl_pct.size(), power_w.size());
    if (n < 2)
        return std::nullopt;
    const auto top = std::max_element(power_w.begin(), power_w.begin() + static_cast<std::ptrdiff_t>(n));
    Eigen::VectorXd x(2);
    x << *top, ampl_pct[static_cast<std::size_t>(top - power_w.begin())];
    if (!(x[0] > 0.0) || !(x[1] > 0.0))
        return std::nullopt;

    SaturationResiduals residuals{ampl_pct, power_w};
    Eigen::LevenbergMarquardt<SaturationResiduals> lm(residuals);
    const int status = lm.minimize(x);
    const bool converged = status == Eigen::LevenbergMarquardtSpace::RelativeReductionTooSmall
                           || status == Eigen::LevenbergMarquardtSpace::RelativeErrorTooSmall
                           || status == Eigen::LevenbergMarquardtSpace::RelativeErrorAndReductionTooSmall
                           || status == Eigen::LevenbergMarquardtSpace::CosinusTooSmall;
    if (!converged || !std::isfinite(x[0]) || !std::isfinite(x[1]) || x[0] <= 0.0 || x[1] <= 0.0)
        return std::nullopt;

    Eigen::VectorXd r(static_cast<Eigen::Index>(n));
    residuals(x, r);
    const double rms = std::sqrt(r.squaredNorm() / static_cast<double>(n));
    // Relative to the highest reading, not to g: a curve run off to a huge g
    // and A0 would make any misfit look small.
    return SaturationFit{x[0], x[1], rms / *top};
}

double saturation_power(const SaturationFit& fit, double ampl_pct)
{
    const double s = std::sin(kHalfPi * ampl_pct / fit.a0_pct);
    return fit.g_w * s * s;
}

std::vector<Reading> readings_up_to_peak(std::vector<Reading> ramp, double drop_margin)
{
    std::stable_sort(ramp.begin(), ramp.end(),
                     [](const Reading& x, const Reading& y) { return x.ampl_pct < y.ampl_pct; });
    double running_max = -INFINITY;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        running_max = std::max(running_max, ramp[i].power_w);
        if (ramp[i].power_w < (1.0 - drop_margin) * running_max) {
            ramp.resize(i + 1);
            break;
        }
    }
    return ramp;
}

FitOutcome fit_ramp(const std::vector<Reading>& ramp, const FitRules& rules)
{
    const std::vector<Reading> used = readings_up_to_peak(ramp, rules.drop_margin);
    if (static_cast<int>(used.size()) < rules.min_readings)
        return {std::nullopt, QStringLiteral("too few readings (%1)").arg(used.size())};
    std::vector<double> a, p;
    double peak = -INFINITY;
    for (const Reading& r : used) {
        a.push_back(r.ampl_pct);
        p.push_back(r.power_w);
        peak = std::max(peak, r.power_w);
    }
    if (peak < rules.min_peak_w)
        return {std::nullopt, QStringLiteral("no light")};
    const std::optional<SaturationFit> fit = fit_saturation_curve(a, p);
    if (!fit)
        return {std::nullopt, QStringLiteral("the fit does not converge")};
    if (fit->residual > rules.max_residual)
        return {std::nullopt,
                QStringLiteral("poor fit (residual %1 %)").arg(100.0 * fit->residual, 0, 'f', 1)};
    if (fit->a0_pct > a.back())
        return {std::nullopt, QStringLiteral("no peak below the ceiling")};
    return {fit, {}};
}

} // namespace cal
