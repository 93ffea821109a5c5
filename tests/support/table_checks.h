// Comparing the tables that the tool renders with what a LUT file and the
// simulated synthesiser hold.
#pragma once

#include "lut/lut_point.h"

#include <vexalib/sim.h>
#include <vexalib/vexalib.h>

#include <QString>

// The table the tool renders from these points under these styles (the
// points sorted by frequency, as saving and storing do); writes no console line.
vexa::CompensationTable expected_table(const LUTPoints& points, int amplitude_style, int phase_style);

// Empty when the two tables are equal bit for bit (a LUT file keeps reals
// exactly), else the first difference.
QString table_difference(const vexa::CompensationTable& a, const vexa::CompensationTable& b);

// Empty when a table the synthesiser holds is `table` as the device keeps it:
// the same span and size, every amplitude and phase within the device's
// 16-bit resolution (phases compared modulo a turn), else the first difference.
QString device_table_difference(const vexa::sim::StoredFile& held, const vexa::CompensationTable& table);

// The file of that name in the device's file system, if there is one.
const vexa::sim::StoredFile* stored_file(const vexa::sim::DeviceState& state, const std::string& name);
