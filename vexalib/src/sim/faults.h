// Scripted and random faults of the simulated bench: which call points fail,
// how, and the record of what the random mode made.
#pragma once

#include <vexalib/sim.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace vexa::sim {

struct FaultEntry {
    Call call;
    Fault fault;
    std::optional<std::size_t> system; // none: every system
};

// The faults of one bench. Not thread-safe: the bench's lock guards it.
class FaultBook {
public:
    void Add(FaultEntry entry);
    // Removes every scripted fault and ends the random mode.
    void Clear();
    // The fault that applies to this call: the first matching scripted fault
    // (using up one of its times), else one drawn by the random mode, if any.
    std::optional<Fault> Take(Call call, std::optional<std::size_t> system, std::optional<int> arg);

    void SetRandom(double probability, std::uint32_t seed, std::vector<Call> calls);
    std::vector<RandomFault> TakeRandomRecord();
    std::uint64_t RandomDraws() const;

private:
    struct RandomMode {
        double probability = 0.0;
        std::vector<Call> calls; // empty: every call point
        std::mt19937 generator;
        std::uint64_t draws = 0;
        std::uint64_t made = 0;
        std::vector<RandomFault> record;
    };

    static std::optional<Fault> Draw(RandomMode& mode, Call call);

    std::vector<FaultEntry> faults_;
    std::optional<RandomMode> random_;
};

} // namespace vexa::sim
