#include "calibration/neighbour_pool.h"

#include <algorithm>
#include <array>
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
// The median of a chi-square of one degree of freedom, and the median of a
// dozen of them that chance rarely exceeds (about one run in twenty).
constexpr double kChiSquareMedian = 0.455;
constexpr double kChanceMedian = 1.0;

// A curve as (ln g, ln A0): relative errors in both, so that the
// neighbours' curves predict it as a smooth function of the frequency.
struct Vec2 {
    double g = 0.0, a = 0.0;
};
Vec2 operator+(Vec2 x, Vec2 y)
{
    return {x.g + y.g, x.a + y.a};
}
Vec2 operator-(Vec2 x, Vec2 y)
{
    return {x.g - y.g, x.a - y.a};
}
Vec2 operator*(double k, Vec2 x)
{
    return {k * x.g, k * x.a};
}

struct Sym2 {
    double gg = 0.0, ga = 0.0, aa = 0.0;
    double det() const { return gg * aa - ga * ga; }
    std::optional<Sym2> inverse() const
    {
        const double d = det();
        if (!(d > 1e-12 * gg * aa) || !(gg > 0.0))
            return std::nullopt;
        return Sym2{aa / d, -ga / d, gg / d};
    }
    Vec2 operator*(Vec2 x) const { return {gg * x.g + ga * x.a, ga * x.g + aa * x.a}; }
};
Sym2 operator+(Sym2 x, Sym2 y)
{
    return {x.gg + y.gg, x.ga + y.ga, x.aa + y.aa};
}
Sym2 operator*(double k, Sym2 x)
{
    return {k * x.gg, k * x.ga, k * x.aa};
}
double quadratic_form(const Sym2& m, Vec2 x)
{
    return x.g * (m * x).g + x.a * (m * x).a;
}

struct Known {
    Vec2 theta;
    Sym2 cov;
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
    return Known{{std::log(g), std::log(a)}, {n2 * s.gg / (g * g), n2 * s.ga / (g * a), n2 * s.aa / (a * a)}};
}

// The weights of a least-squares polynomial through the neighbours' values
// at their offsets, evaluated at offset 0: the prediction is the weighted
// sum: a parabola (nothing for fewer than three).
std::optional<std::vector<double>> prediction_weights(const std::vector<double>& x)
{
    const std::size_t n = x.size();
    const std::size_t terms = 3;
    if (n < terms)
        return std::nullopt;
    // Normal equations (X^T X) c = X^T y; the weights are row 0 of (X^T X)^-1 X^T.
    std::array<std::array<double, 3>, 3> m{};
    for (double xi : x)
        for (std::size_t r = 0; r < terms; ++r)
            for (std::size_t c = 0; c < terms; ++c)
                m[r][c] += std::pow(xi, double(r + c));
    // e0^T (X^T X)^-1 by Gauss-Jordan on the transposed system (symmetric).
    std::array<std::array<double, 4>, 3> aug{};
    for (std::size_t r = 0; r < terms; ++r) {
        for (std::size_t c = 0; c < terms; ++c)
            aug[r][c] = m[r][c];
        aug[r][3] = r == 0 ? 1.0 : 0.0;
    }
    for (std::size_t k = 0; k < terms; ++k) {
        std::size_t pivot = k;
        for (std::size_t r = k + 1; r < terms; ++r)
            if (std::fabs(aug[r][k]) > std::fabs(aug[pivot][k]))
                pivot = r;
        std::swap(aug[k], aug[pivot]);
        if (!(std::fabs(aug[k][k]) > 1e-12))
            return std::nullopt;
        for (std::size_t r = 0; r < terms; ++r) {
            if (r == k)
                continue;
            const double f = aug[r][k] / aug[k][k];
            for (std::size_t c = k; c < 4; ++c)
                if (c < terms || c == 3)
                    aug[r][c] -= f * aug[k][c];
        }
    }
    std::array<double, 3> row{};
    for (std::size_t r = 0; r < terms; ++r)
        row[r] = aug[r][3] / aug[r][r];
    std::vector<double> w(n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t r = 0; r < terms; ++r)
            w[j] += row[r] * std::pow(x[j], double(r));
    return w;
}

// The neighbours' prediction of one point: their curves' polynomial at its
// frequency, and the covariance their own errors give it.
struct Prediction {
    Vec2 theta;
    Sym2 cov;
};

class Pool {
public:
    Pool(const std::vector<OwnCurve>& curves, double noise)
        : curves_(curves)
        , order_(curves.size())
        , known_(curves.size())
        , apart_(curves.size(), false)
    {
        std::iota(order_.begin(), order_.end(), std::size_t(0));
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t x, std::size_t y) { return curves[x].f_mhz < curves[y].f_mhz; });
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
                f.g_w = std::exp(theta->g);
                f.a0_pct = std::exp(theta->a);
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
            const std::optional<std::vector<double>> w = prediction_weights(x);
            if (!w)
                continue;
            Prediction p;
            for (std::size_t k = 0; k < n.size(); ++k) {
                p.theta = p.theta + (*w)[k] * known_[n[k]]->theta;
                p.cov = p.cov + ((*w)[k] * (*w)[k]) * known_[n[k]]->cov;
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
            g.emplace_back(d.g * d.g, known_[i]->cov.gg + predictions_[i]->cov.gg);
            a.emplace_back(d.a * d.a, known_[i]->cov.aa + predictions_[i]->cov.aa);
        }
        model_ = Sym2{model_error(g), 0.0, model_error(a)};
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

    Sym2 prediction_cov(std::size_t i) const { return predictions_[i]->cov + model_; }

    // How far a curve's power lies from its prediction's where its
    // readings tell most (at 80 % of A0), in standard errors squared. A
    // curve's g and A0 are known far better together than apart, so a
    // distance in both would call a small drift of the profile along the
    // well-known combination a resonance.
    double distance(std::size_t i) const
    {
        const Vec2 gradient{1.0, -2.0 * kTellsMost * std::cos(kTellsMost) / std::sin(kTellsMost)};
        const Vec2 d = known_[i]->theta - predictions_[i]->theta;
        const double off = gradient.g * d.g + gradient.a * d.a;
        const double variance = quadratic_form(known_[i]->cov + prediction_cov(i), gradient);
        return variance > 0.0 ? off * off / variance : 0.0;
    }

    // Both estimates weighed by their inverse covariances.
    std::optional<Vec2> combined(std::size_t i) const
    {
        const std::optional<Sym2> own = known_[i]->cov.inverse();
        const std::optional<Sym2> theirs = prediction_cov(i).inverse();
        if (!own || !theirs)
            return std::nullopt;
        const std::optional<Sym2> both = (*own + *theirs).inverse();
        if (!both)
            return std::nullopt;
        return *both * ((*own * known_[i]->theta) + (*theirs * predictions_[i]->theta));
    }

    const std::vector<OwnCurve>& curves_;
    std::vector<std::size_t> order_;
    std::vector<std::optional<Known>> known_;
    std::vector<bool> apart_;
    std::vector<std::optional<Prediction>> predictions_;
    Sym2 model_;
    double spacing_ = 1.0;
};

} // namespace

std::vector<bool> predictable(const std::vector<double>& f_mhz, const std::vector<bool>& fitted)
{
    std::vector<std::size_t> order(f_mhz.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return f_mhz[x] < f_mhz[y]; });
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
