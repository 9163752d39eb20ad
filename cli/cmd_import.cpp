// corvalen-cli: the import subcommand.
#include "cli/commands.h"

namespace corvalen::cli {

void add_import_commands(CLI::App& /*app*/, Action& /*chosen*/) {}

}  // namespace corvalen::cli
