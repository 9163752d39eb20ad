// corvalen-cli: the workspace subcommands (history, drafts, submit, backup, restore,
// create-protected, migrate) and the --workspace forms of run, replay, package and snapshot.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/errors.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/workspace.h"

namespace corvalen::cli {
namespace {

namespace fs = std::filesystem;

using Text = std::shared_ptr<std::string>;
Text text() { return std::make_shared<std::string>(); }

// A passphrase file that the subcommand needs; an absent option reads as no passphrase.
std::optional<Secret> optional_passphrase(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return read_passphrase_file(path);
}

const Secret* pointer(const std::optional<Secret>& secret) { return secret ? &*secret : nullptr; }

PathList paths(const std::vector<std::string>& items) {
  return PathList(items.begin(), items.end());
}

Json path_result(const fs::path& path) { return Json{{"path", path.string()}}; }

}  // namespace

std::shared_ptr<WorkspaceBase> open_folder(const std::string& dir,
                                           const std::string& passphrase_file,
                                           MissingFolder missing) {
  // The passphrase file is read only when the folder turns out to be protected.
  std::shared_ptr<WorkspaceBase> workspace = open_workspace(
      dir, [&] { return optional_passphrase(passphrase_file); }, missing);
  if (workspace == nullptr) throw Error("Unlock the protected workspace first");
  return workspace;
}

Json workspace_run(const std::string& dir, const std::string& passphrase_file,
                   const std::string& contract, const std::vector<std::string>& payroll,
                   const std::vector<std::string>& subcontractors, const std::string& output) {
  const Json config = load_json(read_file_bytes(contract), false);
  // Only a calculation makes a missing workspace.
  const auto workspace = open_folder(dir, passphrase_file, MissingFolder::Create);
  Json package = workspace->calculate(config, paths(payroll), paths(subcontractors));
  if (!output.empty()) workspace->write_package(package, output);
  return package;
}

// The first run identifier in a package's or a summary's canonical text: the summary's own, since
// the summary is the package's first member and nothing before its "run_id" member holds one.
namespace {

std::string first_run_id(std::string_view text) {
  constexpr std::string_view key = "\"run_id\": \"";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos || text.size() < at + key.size() + 64) {
    throw Error("Report package has no run identifier");
  }
  return std::string(text.substr(at + key.size(), 64));
}

}  // namespace

std::string workspace_run_text(const std::string& dir, const std::string& passphrase_file,
                               const std::string& contract, const std::vector<std::string>& payroll,
                               const std::vector<std::string>& subcontractors,
                               const std::string& output, bool summary) {
  const Json config = load_json(read_file_bytes(contract), false);
  // Only a calculation makes a missing workspace.
  const auto workspace = open_folder(dir, passphrase_file, MissingFolder::Create);
  std::string text = workspace->calculate_text(config, paths(payroll), paths(subcontractors),
                                               summary ? RunKeeps::summary : RunKeeps::text);
  if (!output.empty()) {
    workspace->export_run(first_run_id(text), output);
  }
  return text;
}

Json workspace_replay(const std::string& dir, const std::string& passphrase_file,
                      const std::string& run_id, const std::string& output) {
  const auto workspace = open_folder(dir, passphrase_file);
  Json package = workspace->replay(run_id);
  if (!output.empty()) workspace->write_package(package, output);
  return package;
}

std::string workspace_package_text(const std::string& dir, const std::string& passphrase_file,
                                   const std::string& run_id, const std::string& output,
                                   bool summary) {
  const auto workspace = open_folder(dir, passphrase_file);
  if (!output.empty()) workspace->export_run(run_id, output);
  return summary ? workspace->summary_text(run_id) : workspace->package_text(run_id);
}

Json workspace_snapshot(const std::string& dir, const std::string& passphrase_file,
                        const std::string& run_id) {
  return open_folder(dir, passphrase_file)->snapshot(run_id);
}

void add_workspace_commands(CLI::App& app, Action& chosen) {
  {
    auto* command = app.add_subcommand(
        "history", "Print the run history of an archive database or a workspace");
    auto db = text(), workspace = text(), passphrase = text(), contract = text();
    auto* db_option = command->add_option("--db", *db, "Archive database file");
    db_option->excludes(command->add_option("--workspace", *workspace, "Workspace folder"));
    command->add_option(
        "--passphrase-file", *passphrase,
        "Passphrase file of a protected workspace or encrypted archive (- for stdin)");
    auto* contract_option =
        command->add_option("--contract", *contract, "Only the runs of this contract");
    command->callback([=, &chosen] {
      if (db->empty() == workspace->empty()) {
        throw CLI::ValidationError("--db/--workspace",
                                   "exactly one of --db or --workspace is required");
      }
      std::optional<std::string> only;
      if (contract_option->count() > 0) only = *contract;
      chosen = [=] {
        if (!db->empty()) {
          const std::optional<Secret> secret = optional_passphrase(*passphrase);
          return archived_history(*db, only, secret ? &*secret : nullptr);
        }
        return open_folder(*workspace, *passphrase)->history(only);
      };
    });
  }
  {
    auto* command = app.add_subcommand("drafts", "Print the saved contract drafts of a workspace");
    auto workspace = text(), passphrase = text();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase,
                        "Passphrase file of a protected workspace (- for stdin)");
    command->callback(
        [=, &chosen] { chosen = [=] { return open_folder(*workspace, *passphrase)->drafts(); }; });
  }
  {
    auto* command =
        app.add_subcommand("submit", "Record the customer's submission reference of a run");
    auto workspace = text(), passphrase = text(), run_id = text(), reference = text();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase,
                        "Passphrase file of a protected workspace (- for stdin)");
    command->add_option("RUN_ID", *run_id, "Run identifier")->required();
    command->add_option("REFERENCE", *reference, "Filing reference, exactly as entered")
        ->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        open_folder(*workspace, *passphrase)->record_submission(*run_id, *reference);
        return Json::object();
      };
    });
  }
  {
    auto* command =
        app.add_subcommand("backup", "Back up a workspace into one passphrase-protected file");
    auto workspace = text(), passphrase = text(), destination = text(), backup_passphrase = text();
    command->add_option("--workspace", *workspace, "Workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase,
                        "Passphrase file of a protected workspace (- for stdin)");
    command->add_option("DEST", *destination, "Backup file to write")->required();
    command
        ->add_option("--backup-passphrase-file", *backup_passphrase,
                     "Backup passphrase file (- for stdin)")
        ->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        const auto open = open_folder(*workspace, *passphrase);
        const Secret secret = read_passphrase_file(*backup_passphrase);
        return path_result(open->backup(*destination, &secret));
      };
    });
  }
  {
    auto* command =
        app.add_subcommand("restore", "Restore a backup file into a new workspace folder");
    auto backup = text(), destination = text(), backup_passphrase = text(), new_passphrase = text();
    auto is_protected = std::make_shared<bool>(false);
    command->add_option("BACKUP", *backup, "Backup file")->required();
    command->add_option("DEST", *destination, "New workspace folder")->required();
    command->add_flag("--protected", *is_protected, "The backup is a protected workspace backup");
    command->add_option("--backup-passphrase-file", *backup_passphrase,
                        "Backup passphrase file (- for stdin)");
    command->add_option("--new-passphrase-file", *new_passphrase,
                        "Passphrase file of the restored protected workspace (- for stdin)");
    command->callback([=, &chosen] {
      chosen = [=] {
        const std::optional<Secret> secret = optional_passphrase(*backup_passphrase);
        const std::optional<Secret> renewed = optional_passphrase(*new_passphrase);
        // The caller names the kind here; the file's name does not decide it.
        const BackupKind kind = *is_protected ? BackupKind::Protected : BackupKind::Plain;
        return path_result(
            restore_workspace(*backup, *destination, kind, pointer(secret), pointer(renewed))
                ->directory());
      };
    });
  }
  {
    auto* command = app.add_subcommand("create-protected", "Create a new protected workspace");
    auto destination = text(), passphrase = text();
    command->add_option("DEST", *destination, "New workspace folder")->required();
    command->add_option("--passphrase-file", *passphrase, "Passphrase file (- for stdin)")
        ->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        const Secret secret = read_passphrase_file(*passphrase);
        return path_result(create_protected_workspace(*destination, secret)->directory());
      };
    });
  }
  {
    auto* command =
        app.add_subcommand("migrate", "Copy a plain workspace into a new protected workspace");
    auto workspace = text(), destination = text(), passphrase = text();
    command->add_option("--workspace", *workspace, "Plain workspace folder")->required();
    command->add_option("DEST", *destination, "New protected workspace folder")->required();
    command
        ->add_option("--passphrase-file", *passphrase,
                     "Passphrase file of the new workspace (- for stdin)")
        ->required();
    command->callback([=, &chosen] {
      chosen = [=] {
        const Secret secret = read_passphrase_file(*passphrase);
        return path_result(migrate_workspace(*workspace, *destination, secret)->directory());
      };
    });
  }
}

}  // namespace corvalen::cli
