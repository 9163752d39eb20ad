// Where a storage subcommand works: an archive database (--db, encrypted when --passphrase-file is
// given) or a workspace folder (--workspace, unlocked with --passphrase-file when protected). The
// choice is made once, here; the subcommands call the target's operations and never branch on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "core/json.h"

namespace corvalen::cli {

// The options that name a target, as bound by add_target_options.
struct TargetOptions {
  std::string db;
  std::string workspace;
  std::string passphrase_file;
};

// Adds --db, --workspace (excluding each other) and --passphrase-file to a subcommand.
void add_target_options(CLI::App* command, TargetOptions& options);

// A usage error unless exactly one of --db and --workspace was given.
void check_target(const TargetOptions& options);

// An opened target. The database or folder is opened, and the passphrase file read, by the first
// operation that needs it; a workspace folder is created only by a calculation.
class Target {
 public:
  virtual ~Target();

  // The package of a new run (only its compliance summary with `summary`); `output` exports it.
  virtual Printed run(const std::string& contract, const std::vector<std::string>& payroll,
                      const std::vector<std::string>& subcontractors, const std::string& output,
                      bool summary) = 0;
  // The recalculated run, printed as the stored text it was proven equal to (only its compliance
  // summary with `summary`); `output` exports it, cut from the stored text.
  virtual Printed replay(const std::string& run_id, const std::string& output, bool summary) = 0;
  // The stored package of a run (only its compliance summary with `summary`), printed as its
  // stored text; `output` exports it, cut from the stored text. The package is never parsed.
  virtual Printed package(const std::string& run_id, const std::string& output, bool summary) = 0;
  virtual Json snapshot(const std::string& run_id) = 0;
  virtual Json history(const std::optional<std::string>& contract_id) = 0;
  virtual Json trend(const std::string& contract_id) = 0;
  virtual Json plan_basis(const std::string& run_id) = 0;
};

// The target that the options name (check_target has accepted them).
std::unique_ptr<Target> open_target(const TargetOptions& options);

}  // namespace corvalen::cli
