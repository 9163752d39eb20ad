// corvalen-cli subcommands of the occ layer.
#include "cli/commands.h"

namespace corvalen::cli {

void add_occ_commands(CLI::App& /*app*/, Action& /*chosen*/) {}

}  // namespace corvalen::cli
