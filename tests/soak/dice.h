// The soak's one source of randomness: every draw of a session comes from one
// seeded generator, so a seed replays the session.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

class Dice {
public:
    explicit Dice(std::uint32_t seed)
        : gen_(seed)
    {
    }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen_); }
    bool chance(double p) { return real(0.0, 1.0) < p; }
    template <typename T> const T& pick(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
    }

private:
    std::mt19937 gen_;
};
