// The VEXALIB_SIM_BENCH setting, with which a person lays out a bench.
#pragma once

#include "sim/bench.h"

#include <string>

namespace vexa::sim {

struct SettingEffects {
    bool meter_named = false; // the setting chose where the meter listens, or none
};

// Lays the bench out as the setting says (docs/simulation.md); faults and the
// link speed it names are added to the present ones. Bad items are reported
// on standard error and skipped.
SettingEffects ApplyBenchSetting(Bench& b, const std::string& setting);

} // namespace vexa::sim
