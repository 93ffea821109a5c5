// The commands of `aoc`, one source file each (cmd_<name>.cpp).
#pragma once

#include "cli/command_line.h"

namespace aoc {

Command list_command();
Command info_command();
Command diff_command();
Command tone_command();
Command store_command();
Command render_command();
Command generate_command();
Command flatten_command();
Command check_command();

} // namespace aoc
