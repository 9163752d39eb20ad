// corvalen-cli: the workspace subcommands (history, drafts, submit, backup, restore,
// create-protected, migrate) and the opening of a workspace folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/target.h"
#include "core/errors.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/workspace.h"

namespace corvalen::cli {
namespace {

namespace fs = std::filesystem;

using Text = std::shared_ptr<std::string>;
// Makes a fresh, empty string on the heap at each call. Options bind to the string itself, and the
// [=] lambdas copy the pointer, which keeps the string alive until the action has run.
Text text() { return std::make_shared<std::string>(); }

// A passphrase file that the subcommand needs; an absent option reads as no passphrase.
std::optional<Secret> optional_passphrase(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return read_passphrase_file(path);
}

// The result points into the optional it is given, so that optional must be a named local that
// lives through the call using the pointer. An empty optional gives null.
const Secret* pointer(const std::optional<Secret>& secret) { return secret ? &*secret : nullptr; }

Json path_result(const fs::path& path) { return Json{{"path", path.string()}}; }

}  // namespace

// Hands open_workspace a function that fetches the passphrase instead of the passphrase itself,
// and turns a null result into an Error. Callers can therefore use the returned pointer without
// checking it.
std::shared_ptr<WorkspaceBase> open_folder(const std::string& dir,
                                           const std::string& passphrase_file,
                                           MissingFolder missing) {
  // The passphrase file is read only when the folder turns out to be protected.
  std::shared_ptr<WorkspaceBase> workspace = open_workspace(
      dir, [&] { return optional_passphrase(passphrase_file); }, missing);
  if (workspace == nullptr) throw Error("Unlock the protected workspace first");
  return workspace;
}

// Registers the workspace subcommands in the same two stages as the other groups: parsing fills
// shared strings, and the action stored in chosen does the work. Only history also accepts an
// archive database and so goes through the Target interface; the others take folder or file paths
// directly.
void add_workspace_commands(CLI::App& app, Action& chosen) {
  {
    auto* command = app.add_subcommand(
        "history", "Print the run history of an archive database or a workspace");
    auto target = std::make_shared<TargetOptions>();
    auto contract = text();
    add_target_options(command, *target);
    auto* contract_option =
        command->add_option("--contract", *contract, "Only the runs of this contract");
    command->callback([=, &chosen] {
      check_target(*target);
      std::optional<std::string> only;
      // Counting occurrences tells an absent option from an empty value: without --contract the
      // filter stays unset, while --contract "" asks for the contract whose identifier is empty.
      if (contract_option->count() > 0) only = *contract;
      // The filter is a local of the callback, so the action has to hold its own copy.
      chosen = [=] { return open_target(*target)->history(only); };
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
        // There is nothing to report once the reference is recorded, so the action returns an
        // empty object and main still prints valid JSON.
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
        // The workspace is opened before the backup passphrase is read, so a folder that cannot be
        // opened ends the command first.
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
    // Both passphrases are optional at parsing, with or without --protected; an omitted file
    // reaches restore_workspace as a null pointer, and the combination is left to that call. The
    // backup passphrase is read first, then the new one.
    command->callback([=, &chosen] {
      chosen = [=] {
        const std::optional<Secret> secret = optional_passphrase(*backup_passphrase);
        const std::optional<Secret> renewed = optional_passphrase(*new_passphrase);
        // The caller names the kind here; the file's name does not decide it.
        const BackupKind kind = *is_protected ? BackupKind::Protected : BackupKind::Plain;
        // The pointers refer to the two locals above, which live until the action returns. The
        // path printed is the directory that the restored workspace reports, not the DEST text as
        // typed.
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
        // The passphrase is read before the workspace is created, so if reading it throws, no
        // folder has been made.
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
    // The source folder is passed on as a path and is not opened through open_folder, since it is
    // a plain workspace; the one passphrase read here belongs to the new workspace.
    command->callback([=, &chosen] {
      chosen = [=] {
        const Secret secret = read_passphrase_file(*passphrase);
        return path_result(migrate_workspace(*workspace, *destination, secret)->directory());
      };
    });
  }
}

}  // namespace corvalen::cli
