// corvalen-cli subcommands of the storage layer.
#include "cli/commands.h"

namespace corvalen::cli {

void add_storage_commands(CLI::App& /*app*/, Action& /*chosen*/) {}

}  // namespace corvalen::cli
