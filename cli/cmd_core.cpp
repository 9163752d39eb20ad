// corvalen-cli subcommands of the core layer.
#include "cli/commands.h"

namespace corvalen::cli {

void add_core_commands(CLI::App& /*app*/, Action& /*chosen*/) {}

}  // namespace corvalen::cli
