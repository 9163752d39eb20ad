// corvalen-cli subcommands of the storage layer: run, replay, package and snapshot on an archive
// database or a workspace, offline verification of a package folder, and the build fingerprint.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/progress.h"
#include "core/version.h"
#include "storage/fingerprint.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/verify.h"

namespace corvalen::cli {

namespace {

// Where a subcommand works: an archive database or a workspace folder, never both.
struct Target {
  std::string db;
  std::string workspace;
  std::string passphrase_file;
};

void add_target_options(CLI::App* command, Target& target) {
  auto* db = command->add_option("--db", target.db, "Archive database file");
  auto* workspace = command->add_option("--workspace", target.workspace, "Workspace folder");
  db->excludes(workspace);
  command->add_option("--passphrase-file", target.passphrase_file,
                      "File holding the passphrase ('-' for standard input)");
}

void check_target(const Target& target) {
  if (target.db.empty() == target.workspace.empty()) {
    throw CLI::ValidationError("--db/--workspace",
                               "exactly one of --db or --workspace is required");
  }
}

// The archive passphrase for the --db forms, read only when a file is given.
std::optional<Secret> archive_passphrase(const Target& target) {
  if (target.passphrase_file.empty()) return std::nullopt;
  return read_passphrase_file(target.passphrase_file);
}

const Secret* pointer(const std::optional<Secret>& secret) { return secret ? &*secret : nullptr; }

OptionalPath optional_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

PathList paths(const std::vector<std::string>& list) { return PathList(list.begin(), list.end()); }

// --summary: only the package's compliance summary (its run_id included) is printed.
void add_summary_option(CLI::App* command, bool& summary) {
  command->add_flag("--summary", summary, "Print only the package's compliance summary");
}

Json printed(Json package, bool summary) {
  if (!summary) return package;
  return std::move(package["compliance_summary"]);
}

}  // namespace

void add_storage_commands(CLI::App& app, Action& chosen) {
  {
    auto* command = app.add_subcommand("run", "Calculate, archive and print the report package");
    struct Options {
      Target target;
      std::string contract;
      std::vector<std::string> payroll;
      std::vector<std::string> subcontractors;
      std::string output;
      bool summary = false;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("--contract", options->contract, "Contract configuration file")->required();
    command->add_option("--payroll", options->payroll, "Payroll source files, in order");
    command->add_option("--subcontractors", options->subcontractors,
                        "Subcontractor payment source files, in order");
    command->add_option("--output", options->output, "Folder to export the package into");
    add_summary_option(command, options->summary);
    command->callback([options, &chosen] {
      check_target(options->target);
      chosen = with_progress([options]() -> Printed {
        const Options& o = *options;
        if (!o.target.workspace.empty()) {
          return Printed::canonical_text(
              workspace_run_text(o.target.workspace, o.target.passphrase_file, o.contract,
                                 o.payroll, o.subcontractors, o.output, o.summary));
        }
        const std::optional<Secret> passphrase = archive_passphrase(o.target);
        if (o.summary) {
          // The summary's stored text alone is read back: the package is never built.
          return Printed::canonical_text(
              run_text(o.contract, paths(o.payroll), paths(o.subcontractors), o.target.db,
                       optional_path(o.output), {}, pointer(passphrase), RunKeeps::summary));
        }
        // The stored text is the package's canonical text: printed as it is, the package never
        // built.
        return Printed::canonical_text(run_text(o.contract, paths(o.payroll),
                                                paths(o.subcontractors), o.target.db,
                                                optional_path(o.output), {}, pointer(passphrase)));
      });
    });
  }
  {
    auto* command =
        app.add_subcommand("replay", "Recalculate an archived run and prove it identical");
    struct Options {
      Target target;
      std::string run_id;
      std::string output;
      bool summary = false;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("RUN_ID", options->run_id, "Run identifier")->required();
    command->add_option("--output", options->output, "Folder to export the package into");
    add_summary_option(command, options->summary);
    command->callback([options, &chosen] {
      check_target(options->target);
      chosen = with_progress([options] {
        const Options& o = *options;
        if (!o.target.workspace.empty()) {
          return printed(
              workspace_replay(o.target.workspace, o.target.passphrase_file, o.run_id, o.output),
              o.summary);
        }
        const std::optional<Secret> passphrase = archive_passphrase(o.target);
        return printed(replay(o.target.db, o.run_id, optional_path(o.output), pointer(passphrase)),
                       o.summary);
      });
    });
  }
  {
    auto* command = app.add_subcommand("package", "Print (and export) the stored package of a run");
    struct Options {
      Target target;
      std::string run_id;
      std::string output;
      bool summary = false;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("RUN_ID", options->run_id, "Run identifier")->required();
    command->add_option("--output", options->output, "Folder to export the package into");
    add_summary_option(command, options->summary);
    command->callback([options, &chosen] {
      check_target(options->target);
      chosen = [options]() -> Printed {
        const Options& o = *options;
        // The stored text is printed as it is, and the export cut from it: the package is
        // never parsed.
        if (!o.target.workspace.empty()) {
          return Printed::canonical_text(workspace_package_text(
              o.target.workspace, o.target.passphrase_file, o.run_id, o.output, o.summary));
        }
        const std::optional<Secret> passphrase = archive_passphrase(o.target);
        std::string summary;
        if (!o.output.empty()) {
          summary = export_archived_package(o.target.db, o.run_id, o.output, pointer(passphrase));
        }
        if (o.summary) {
          if (o.output.empty()) {
            summary = archived_summary_text(o.target.db, o.run_id, pointer(passphrase));
          }
          return Printed::canonical_text(std::move(summary));
        }
        return Printed::canonical_text(
            archived_package_text(o.target.db, o.run_id, pointer(passphrase)));
      };
    });
  }
  {
    auto* command = app.add_subcommand("snapshot", "Print the stored snapshot of a run");
    struct Options {
      Target target;
      std::string run_id;
    };
    auto options = std::make_shared<Options>();
    add_target_options(command, options->target);
    command->add_option("RUN_ID", options->run_id, "Run identifier")->required();
    command->callback([options, &chosen] {
      check_target(options->target);
      chosen = [options] {
        const Options& o = *options;
        if (!o.target.workspace.empty()) {
          return workspace_snapshot(o.target.workspace, o.target.passphrase_file, o.run_id);
        }
        const std::optional<Secret> passphrase = archive_passphrase(o.target);
        return archived_snapshot(o.target.db, o.run_id, pointer(passphrase));
      };
    });
  }
  {
    auto* command = app.add_subcommand("verify", "Verify a report package folder offline");
    auto directory = std::make_shared<std::string>();
    command->add_option("DIR", *directory, "Report package folder")->required();
    command->callback(
        [directory, &chosen] { chosen = [directory] { return verify_package(*directory); }; });
  }
  {
    auto* command = app.add_subcommand("fingerprint", "Print the engine fingerprint and version");
    command->callback([&chosen] {
      chosen = [] {
        Json result = Json::object();
        result["engine_fingerprint"] = engine_fingerprint();
        result["version"] = VERSION;
        return result;
      };
    });
  }
}

}  // namespace corvalen::cli
