// corvalen-cli subcommands of the engine layer.
#include "cli/commands.h"

namespace corvalen::cli {

void add_engine_commands(CLI::App& /*app*/, Action& /*chosen*/) {}

}  // namespace corvalen::cli
