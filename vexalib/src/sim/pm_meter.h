// The simulated meter whose commands start with PM: (not an SCPI tree): one
// command per line, replies ended by CR LF, an error queue of numbers.
#pragma once

#include "sim/meter_instrument.h"

#include <deque>

namespace vexa::sim {

class PmMeter : public MeterInstrument {
public:
    // Its PM:UNITS codes for the two units it offers.
    static constexpr int kWatts = 2;
    static constexpr int kDbm = 6;
    // Its error codes (ERR?); 0 is none.
    static constexpr int kUnknownCommand = 101;
    static constexpr int kBadParameter = 102;
    static constexpr int kOutOfRange = 103;

    explicit PmMeter(Sensor sensor);

    std::optional<MeterReply> Handle(const std::string& message) override;
    std::string LineEnd() const override { return "\r\n"; }

private:
    std::optional<MeterReply> Run(const std::string& header, const std::string& argument);
    std::optional<double> Number(const std::string& argument);
    void Error(int code);

    Sensor sensor_;
    std::deque<int> errors_;
};

} // namespace vexa::sim
