// corvalen-cli: the evaluate subcommand, which prints the report package of a snapshot file.
#include <memory>
#include <string>

#include "cli/commands.h"
#include "core/json.h"
#include "engine/evaluate.h"

namespace corvalen::cli {

void add_evaluate_commands(CLI::App& app, Action& chosen) {
  auto* command = app.add_subcommand("evaluate", "Print the report package of a snapshot file");
  auto path = std::make_shared<std::string>();
  command->add_option("SNAPSHOT", *path, "Snapshot JSON file")->required();
  command->callback([path, &chosen] {
    chosen = [path] {
      // Archived snapshots carry spreadsheet floats in their raw values.
      return build_package(
          load_json(read_document_bytes(*path, MAX_SNAPSHOT_BYTES, "The snapshot file"), true));
    };
  });
}

}  // namespace corvalen::cli
