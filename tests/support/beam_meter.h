// A scripted SCPI power meter whose optics follow the simulated
// synthesiser's live tone, for the calibration's tests.
#pragma once

#include "support/scpi_peer.h"

#include <functional>
#include <mutex>
#include <optional>
#include <random>

// A device in a beam behind the simulated synthesiser: peak power and
// saturation drive vary across 100-140 MHz by about +-25 % and +-20 %; the
// meter reads with 0.3 % noise.
class BeamMeter {
public:
    // Called with the number of the READ? (1, 2, ...); an answer replaces the
    // reading (answer_message says how).
    std::function<std::optional<ScpiPeer::Answer>(int)> fault;

    static double g(double f);
    static double a0(double f);
    static double power(double f, double a);

    ScpiPeer::Answer answer(const QByteArray& message);
    double highest_drive_ratio();

private:
    std::optional<ScpiPeer::Answer> answer_unit(const QByteArray& unit);

    std::mutex mutex_;
    std::mt19937 rng_{15};
    std::normal_distribution<double> noise_{0.0, 0.003};
    int readings_ = 0;
    double drive_ratio_ = 0.0;
};
