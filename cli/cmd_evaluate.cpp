// corvalen-cli: the evaluate subcommand.
#include "cli/commands.h"

namespace corvalen::cli {

void add_evaluate_commands(CLI::App& /*app*/, Action& /*chosen*/) {}

}  // namespace corvalen::cli
