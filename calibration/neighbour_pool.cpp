#include "calibration/neighbour_pool.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace cal {
namespace {

// Neighbours on each side, in frequency order, that predict a point: at
// most, and at least.
constexpr std::size_t kReach = 3;
constexpr std::size_t kFewest = 2;
// A curve farther from its neighbours' prediction than this many standard
// errors squared (chi-square of one degree of freedom, p = 0.001) lies
// apart from them.
constexpr double kApart = 10.8;
// (pi/2) A/A0 at 80 % of A0, where a curve's readings tell most.
constexpr double kTellsMost = 0.8 * std::numbers::pi / 2.0;
// The median of a chi-square of one degree of freedom, and a median of a
// dozen of them that chance exceeds about one run in seven (then a small
// model error is learnt from noise: the weighing leans a little more on
// the point's own readings, which is the safe side).
constexpr double kChiSquareMedian = 0.455;
constexpr double kChanceMedian = 1.0;

// A curve as (ln g, ln A0): relative errors in both, so that the
// neighbours' curves predict it as a smooth function of the frequency.
using Vec2 = Eigen::Vector2d;
using Mat2 = Eigen::Matrix2d;

struct Known {
    Vec2 theta;
    Mat2 cov;
};

// A fitted curve and the covariance of its logs, from where its readings were taken.
std::optional<Known> known_curve(const OwnCurve& c, double noise)
{
    if (!c.fit || c.outlier || !(c.fit->g_w > 0.0) || !(c.fit->a0_pct > 0.0))
        return std::nullopt;
    const CurveSpread s = curve_spread(*c.fit, c.ampl_pct);
    if (!s.known)
        return std::nullopt;
    const double g = c.fit->g_w, a = c.fit->a0_pct, n2 = noise * noise;
    Mat2 cov;
    cov << s.gg / (g * g), s.ga / (g * a), s.ga / (g * a), s.aa / (a * a);
    return Known{Vec2(std::log(g), std::log(a)), n2 * cov};
}

// The weights of the least-squares parabola through the neighbours' values
// at their offsets, evaluated at offset 0: the prediction is the weighted
// sum. Nothing for fewer than three, or offsets that fix no parabola.
std::optional<Eigen::VectorXd> prediction_weights(const std::vector<double>& x)
{
    const auto n = static_cast<Eigen::Index>(x.size());
    if (n < 3)
        return std::nullopt;
    Eigen::MatrixXd design(n, 3);
    for (Eigen::Index j = 0; j < n; ++j)
        design.row(j) << 1.0, x[j], x[j] * x[j];
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(design);
    if (qr.rank() < 3)
        return std::nullopt;
    // Column j of the solution is the parabola through the unit values e_j;
    // its constant term is e_j's weight.
    return qr.solve(Eigen::MatrixXd::Identity(n, n)).row(0).transpose();
}

std::optional<Mat2> inverse(const Mat2& m)
{
    Mat2 inv;
    bool invertible = false;
    m.computeInverseWithCheck(inv, invertible, 1e-300);
    return invertible && std::isfinite(inv.sum()) ? std::optional(inv) : std::nullopt;
}

// The neighbours' prediction of one point: their curves' polynomial at its
// frequency, and the covariance their own errors give it.
struct Prediction {
    Vec2 theta = Vec2::Zero();
    Mat2 cov = Mat2::Zero();
};

class Pool {
public:
    Pool(const std::vector<OwnCurve>& curves, double noise)
        : curves_(curves)
        , order_(frequency_order(curves.size(), [&](std::size_t i) { return curves[i].f_mhz; }))
        , known_(curves.size())
        , apart_(curves.size(), false)
    {
        for (std::size_t i = 0; i < curves.size(); ++i)
            known_[i] = known_curve(curves[i], noise);
        spacing_ = mean_spacing();
    }

    PooledCurves pool()
    {
        // The curve farthest from its prediction, when too far, is set apart
        // and the rest predicted again without it: a resonance would
        // otherwise pull its neighbours' predictions away and set them
        // apart too.
        for (;;) {
            predict();
            learn_model_error();
            std::optional<std::size_t> farthest;
            double most = kApart;
            for (std::size_t i = 0; i < curves_.size(); ++i)
                if (predictions_[i] && predicts(i))
                    if (const double d = distance(i); d > most) {
                        most = d;
                        farthest = i;
                    }
            if (!farthest)
                break;
            apart_[*farthest] = true;
        }
        PooledCurves out;
        out.apart = apart_;
        for (std::size_t i = 0; i < curves_.size(); ++i) {
            out.fits.push_back(curves_[i].fit);
            out.pooled.push_back(false);
            if (!predictions_[i] || !known_[i] || apart_[i])
                continue;
            if (const std::optional<Vec2> theta = combined(i)) {
                SaturationFit f = *curves_[i].fit;
                f.g_w = std::exp((*theta)(0));
                f.a0_pct = std::exp((*theta)(1));
                out.fits.back() = f;
                out.pooled.back() = true;
            }
        }
        return out;
    }

private:
    double mean_spacing() const
    {
        std::vector<double> f;
        for (std::size_t i : order_)
            f.push_back(curves_[i].f_mhz);
        if (f.size() < 2 || !(f.back() > f.front()))
            return 1.0;
        return (f.back() - f.front()) / double(f.size() - 1);
    }

    bool predicts(std::size_t i) const { return known_[i] && !apart_[i]; }

    // The predictors of the point at `rank`: as many on each side, up to
    // kReach, at least two (a parabola through one neighbour on each side
    // is a line, off by half the curvature). A parabola through neighbours
    // on one side only, or more on one side, bends with the third
    // derivative of the profile, which is largest at the band's edges.
    std::vector<std::size_t> neighbours_of(std::size_t rank) const
    {
        std::vector<std::size_t> below, above;
        for (std::size_t r = rank; r-- > 0 && below.size() < kReach;)
            if (predicts(order_[r]))
                below.push_back(order_[r]);
        for (std::size_t r = rank + 1; r < order_.size() && above.size() < kReach; ++r)
            if (predicts(order_[r]))
                above.push_back(order_[r]);
        const std::size_t each = std::min(below.size(), above.size());
        if (each < kFewest)
            return {};
        below.resize(each);
        below.insert(below.end(), above.begin(), above.begin() + static_cast<std::ptrdiff_t>(each));
        return below;
    }

    void predict()
    {
        predictions_.assign(curves_.size(), std::nullopt);
        for (std::size_t rank = 0; rank < order_.size(); ++rank) {
            const std::size_t i = order_[rank];
            const std::vector<std::size_t> n = neighbours_of(rank);
            std::vector<double> x;
            for (std::size_t j : n)
                x.push_back((curves_[j].f_mhz - curves_[i].f_mhz) / spacing_);
            const std::optional<Eigen::VectorXd> w = prediction_weights(x);
            if (!w)
                continue;
            Prediction p;
            for (std::size_t k = 0; k < n.size(); ++k) {
                const double wk = (*w)[static_cast<Eigen::Index>(k)];
                p.theta += wk * known_[n[k]]->theta;
                p.cov += wk * wk * known_[n[k]]->cov;
            }
            predictions_[i] = p;
        }
    }

    // How far the smooth prediction itself is off, beyond the noise, per
    // log: the variance that, added to the noise of both, puts the median
    // of the points' squared distances from their predictions, in units of
    // that variance, at the median of a chi-square of one degree of
    // freedom. The median, so that a resonance's distance does not make a
    // model error up that would hide it; and only when that median is
    // larger than chance makes it among a dozen points, else a model error
    // made up of noise keeps every point to its own readings.
    void learn_model_error()
    {
        std::vector<std::pair<double, double>> g, a; // squared distance, noise variance
        for (std::size_t i = 0; i < curves_.size(); ++i) {
            if (!predictions_[i] || !predicts(i))
                continue;
            const Vec2 d = known_[i]->theta - predictions_[i]->theta;
            g.emplace_back(d(0) * d(0), known_[i]->cov(0, 0) + predictions_[i]->cov(0, 0));
            a.emplace_back(d(1) * d(1), known_[i]->cov(1, 1) + predictions_[i]->cov(1, 1));
        }
        model_ = Vec2(model_error(g), model_error(a)).asDiagonal();
    }

    static double median_ratio(const std::vector<std::pair<double, double>>& d, double model)
    {
        std::vector<double> r;
        for (const auto& [squared, variance] : d)
            r.push_back(squared / (variance + model));
        std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
        return r[r.size() / 2];
    }

    static double model_error(const std::vector<std::pair<double, double>>& d)
    {
        if (d.empty() || median_ratio(d, 0.0) <= kChanceMedian)
            return 0.0;
        double low = 0.0, high = 0.0;
        for (const auto& [squared, variance] : d)
            high = std::max(high, squared / kChiSquareMedian);
        for (int k = 0; k < 60; ++k) {
            const double mid = 0.5 * (low + high);
            (median_ratio(d, mid) > kChiSquareMedian ? low : high) = mid;
        }
        return high;
    }

    Mat2 prediction_cov(std::size_t i) const { return predictions_[i]->cov + model_; }

    // How far a curve's power lies from its prediction's where its
    // readings tell most (at 80 % of A0), in standard errors squared. A
    // curve's g and A0 are known far better together than apart, so a
    // distance in both would call a small drift of the profile along the
    // well-known combination a resonance.
    double distance(std::size_t i) const
    {
        const Vec2 gradient(1.0, -2.0 * kTellsMost * std::cos(kTellsMost) / std::sin(kTellsMost));
        const Vec2 d = known_[i]->theta - predictions_[i]->theta;
        const double off = gradient.dot(d);
        const double variance = gradient.dot((known_[i]->cov + prediction_cov(i)) * gradient);
        return variance > 0.0 ? off * off / variance : 0.0;
    }

    // Both estimates weighed by their inverse covariances.
    std::optional<Vec2> combined(std::size_t i) const
    {
        const std::optional<Mat2> own = inverse(known_[i]->cov);
        const std::optional<Mat2> theirs = inverse(prediction_cov(i));
        if (!own || !theirs)
            return std::nullopt;
        const std::optional<Mat2> both = inverse(*own + *theirs);
        if (!both)
            return std::nullopt;
        return *both * ((*own * known_[i]->theta) + (*theirs * predictions_[i]->theta));
    }

    const std::vector<OwnCurve>& curves_;
    std::vector<std::size_t> order_;
    std::vector<std::optional<Known>> known_;
    std::vector<bool> apart_;
    std::vector<std::optional<Prediction>> predictions_;
    Mat2 model_ = Mat2::Zero();
    double spacing_ = 1.0;
};

} // namespace

std::vector<bool> predictable(const std::vector<double>& f_mhz, const std::vector<bool>& fitted)
{
    const std::vector<std::size_t> order =
        frequency_order(f_mhz.size(), [&](std::size_t i) { return f_mhz[i]; });
    std::vector<std::size_t> below(order.size());
    std::size_t seen = 0;
    for (std::size_t k = 0; k < order.size(); seen += fitted[order[k]] ? 1 : 0, ++k)
        below[k] = seen;
    std::vector<bool> out(f_mhz.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t above = seen - below[k] - (fitted[order[k]] ? 1 : 0);
        out[order[k]] = below[k] >= kFewest && above >= kFewest;
    }
    return out;
}

PooledCurves pool_with_neighbours(const std::vector<OwnCurve>& curves, double noise)
{
    return Pool(curves, noise).pool();
}

} // namespace cal
