// corvalen-cli: the workspace subcommands (history, drafts, submit, backup, restore,
// create-protected, migrate) and the --workspace forms of run, replay, package and snapshot.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "cli/commands.h"
#include "core/errors.h"
#include "io/files.h"
#include "storage/migrate.h"
#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/workspace.h"

namespace corvalen::cli {
namespace {

namespace fs = std::filesystem;

using Text = std::shared_ptr<std::string>;
Text text() { return std::make_shared<std::string>(); }

bool is_protected_folder(const std::string& dir) { return entry_exists(fs::path(dir) / PROTECTED_DATABASE); }

// Runs `operation` on the workspace in `dir`: protected (unlocked with the passphrase file) when
// it holds workspace.sqlcipher, else plain. Only a calculation creates a missing workspace; every
// other subcommand refuses a folder that does not exist rather than making an empty one.
template <typename Operation>
Json with_workspace(const std::string& dir, const std::string& passphrase_file, Operation operation,
                    bool create = false) {
  if (!create && !fs::is_directory(dir)) {
    throw Error("Workspace folder does not exist: " + dir);
  }
  if (is_protected_folder(dir)) {
    if (passphrase_file.empty()) throw Error("Unlock the protected workspace first");
    const Secret passphrase = read_passphrase_file(passphrase_file);
    ProtectedWorkspace workspace(dir, passphrase);
    return operation(workspace);
  }
  Workspace workspace(dir);
  return operation(workspace);
}

// A passphrase file that the subcommand needs; an absent option reads as no passphrase.
std::optional<Secret> optional_passphrase(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return read_passphrase_file(path);
}

// Writes a package folder for a protected workspace, never inside it.
void export_outside(const ProtectedWorkspace& workspace, const Json& package, const std::string& output) {
  const fs::path target = resolved_path(output);
  if (is_within(target, workspace.directory())) {
    throw Error("Export reports outside the protected workspace");
  }
  export_package(package, target);
}

PathList paths(const std::vector<std::string>& items) { return PathList(items.begin(), items.end()); }

Json path_result(const fs::path& path) { return Json{{"path", path.string()}}; }

}  // namespace

Json workspace_run(const std::string& dir, const std::string& passphrase_file, const std::string& contract,
                   const std::vector<std::string>& payroll, const std::vector<std::string>& subcontractors,
                   const std::string& output) {
  const Json config = load_json(read_file_bytes(contract), false);
  return with_workspace(dir, passphrase_file, [&](const auto& workspace) -> Json {
    Json package = workspace.calculate(config, paths(payroll), paths(subcontractors));
    if (!output.empty()) {
      if constexpr (std::is_same_v<std::decay_t<decltype(workspace)>, ProtectedWorkspace>) {
        export_outside(workspace, package, output);
      } else {
        export_package(package, output);
      }
    }
    return package;
  }, true);
}

Json workspace_replay(const std::string& dir, const std::string& passphrase_file, const std::string& run_id,
                      const std::string& output) {
  return with_workspace(dir, passphrase_file, [&](const auto& workspace) -> Json {
    if constexpr (std::is_same_v<std::decay_t<decltype(workspace)>, ProtectedWorkspace>) {
      Json package = workspace.replay(run_id);
      if (!output.empty()) export_outside(workspace, package, output);
      return package;
    } else {
      return replay(workspace.db_path(), run_id, output.empty() ? OptionalPath() : OptionalPath(output));
    }
  });
}

Json workspace_package(const std::string& dir, const std::string& passphrase_file, const std::string& run_id,
                       const std::string& output) {
  return with_workspace(dir, passphrase_file, [&](const auto& workspace) -> Json {
    if constexpr (std::is_same_v<std::decay_t<decltype(workspace)>, ProtectedWorkspace>) {
      Json package = workspace.package(run_id);
      if (!output.empty()) export_outside(workspace, package, output);
      return package;
    } else {
      return archived_package(workspace.db_path(), run_id,
                              output.empty() ? OptionalPath() : OptionalPath(output));
    }
  });
}

Json workspace_snapshot(const std::string& dir, const std::string& passphrase_file, const std::string& run_id) {
  return with_workspace(dir, passphrase_file, [&](const auto& workspace) -> Json { return workspace.snapshot(run_id); });
}

void add_workspace_commands(CLI::App& app, Action& chosen) {
  {
    auto* command = app.add_subcommand("history", "Print the run history of a workspace");
    auto workspace = text(), passphrase = text(), contract = text();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase, "Passphrase file of a protected workspace (- for stdin)");
    auto* contract_option = command->add_option("--contract", *contract, "Only the runs of this contract");
    command->callback([=, &chosen] {
      std::optional<std::string> only;
      if (contract_option->count() > 0) only = *contract;
      chosen = [=] {
        return with_workspace(*workspace, *passphrase, [&](const auto& open) -> Json { return open.history(only); });
      };
    });
  }
  {
    auto* command = app.add_subcommand("drafts", "Print the saved contract drafts of a workspace");
    auto workspace = text(), passphrase = text();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase, "Passphrase file of a protected workspace (- for stdin)");
    command->callback([=, &chosen] {
      chosen = [=] {
        return with_workspace(*workspace, *passphrase, [&](const auto& open) -> Json { return open.drafts(); });
      };
    });
  }
  {
    auto* command = app.add_subcommand("submit", "Record the customer's submission reference of a run");
    auto workspace = text(), passphrase = text(), run_id = text(), reference = text();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase, "Passphrase file of a protected workspace (- for stdin)");
    command->add_option("RUN_ID", *run_id, "Run identifier")->required();
    command->add_option("REFERENCE", *reference, "Filing reference, exactly as entered")->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        return with_workspace(*workspace, *passphrase, [&](const auto& open) -> Json {
          open.record_submission(*run_id, *reference);
          return Json::object();
        });
      };
    });
  }
  {
    auto* command = app.add_subcommand("backup", "Back up a workspace into one passphrase-protected file");
    auto workspace = text(), passphrase = text(), destination = text(), backup_passphrase = text();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase, "Passphrase file of a protected workspace (- for stdin)");
    command->add_option("DEST", *destination, "Backup file to write")->required();
    command->add_option("--backup-passphrase-file", *backup_passphrase, "Backup passphrase file (- for stdin)")
        ->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        return with_workspace(*workspace, *passphrase, [&](const auto& open) -> Json {
          const Secret secret = read_passphrase_file(*backup_passphrase);
          if constexpr (std::is_same_v<std::decay_t<decltype(open)>, ProtectedWorkspace>) {
            return path_result(open.backup(*destination, secret));
          } else {
            return path_result(open.backup(*destination, &secret));
          }
        });
      };
    });
  }
  {
    auto* command = app.add_subcommand("restore", "Restore a backup file into a new workspace folder");
    auto backup = text(), destination = text(), backup_passphrase = text(), new_passphrase = text();
    auto is_protected = std::make_shared<bool>(false);
    command->add_option("BACKUP", *backup, "Backup file")->required();
    command->add_option("DEST", *destination, "New workspace folder")->required();
    command->add_flag("--protected", *is_protected, "The backup is a protected workspace backup");
    command->add_option("--backup-passphrase-file", *backup_passphrase, "Backup passphrase file (- for stdin)");
    command->add_option("--new-passphrase-file", *new_passphrase,
                        "Passphrase file of the restored protected workspace (- for stdin)");
    command->callback([=, &chosen] {
      chosen = [=] {
        const std::optional<Secret> secret = optional_passphrase(*backup_passphrase);
        if (*is_protected) {
          const std::optional<Secret> renewed = optional_passphrase(*new_passphrase);
          ProtectedWorkspace restored = ProtectedWorkspace::restore(*backup, *destination, secret.value_or(Secret()),
                                                                    renewed ? &*renewed : nullptr);
          return path_result(restored.directory());
        }
        if (!new_passphrase->empty()) {
          throw Error("A new passphrase applies only to a protected backup");
        }
        return path_result(Workspace::restore(*backup, *destination, secret ? &*secret : nullptr).directory());
      };
    });
  }
  {
    auto* command = app.add_subcommand("create-protected", "Create a new protected workspace");
    auto destination = text(), passphrase = text();
    command->add_option("DEST", *destination, "New workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase, "Passphrase file (- for stdin)")->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        const Secret secret = read_passphrase_file(*passphrase);
        return path_result(ProtectedWorkspace::create(*destination, secret).directory());
      };
    });
  }
  {
    auto* command = app.add_subcommand("migrate", "Copy a plain workspace into a new protected workspace");
    auto workspace = text(), destination = text(), passphrase = text();
    command->add_option("--workspace", *workspace, "Plain workspace folder")->required();
    command->add_option("DEST", *destination, "New protected workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase, "Passphrase file of the new workspace (- for stdin)")
        ->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        const Secret secret = read_passphrase_file(*passphrase);
        if (!fs::is_directory(*workspace)) throw Error("Workspace folder does not exist: " + *workspace);
        const Workspace legacy(*workspace);
        return path_result(migrate(legacy, *destination, secret).directory());
      };
    });
  }
}

}  // namespace corvalen::cli
