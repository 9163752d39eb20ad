// corvalen-cli: the workspace subcommands and the --workspace forms of run, replay, package, snapshot.
#include "cli/commands.h"
#include "core/errors.h"

namespace corvalen::cli {

void add_workspace_commands(CLI::App& /*app*/, Action& /*chosen*/) {}

Json workspace_run(const std::string&, const std::string&, const std::string&,
                   const std::vector<std::string>&, const std::vector<std::string>&,
                   const std::string&) {
  throw Error("Workspaces are not available in this build");
}
Json workspace_replay(const std::string&, const std::string&, const std::string&, const std::string&) {
  throw Error("Workspaces are not available in this build");
}
Json workspace_package(const std::string&, const std::string&, const std::string&, const std::string&) {
  throw Error("Workspaces are not available in this build");
}
Json workspace_snapshot(const std::string&, const std::string&, const std::string&) {
  throw Error("Workspaces are not available in this build");
}

}  // namespace corvalen::cli
