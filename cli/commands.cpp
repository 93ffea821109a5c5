// The command table.
#include "cli/commands.h"

namespace aoc {

const std::vector<Command>& commands()
{
    static const std::vector<Command> all{
        list_command(),  generate_command(), render_command(), store_command(), flatten_command(),
        check_command(), info_command(),     diff_command(),   tone_command(),
    };
    return all;
}

} // namespace aoc
