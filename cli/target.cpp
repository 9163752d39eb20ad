// The two kinds of target behind one interface: an archive database reached through the
// calculation service's functions, and a workspace reached through the one workspace interface.
#include "cli/target.h"

#include <filesystem>
#include <utility>

#include "cli/commands.h"
#include "core/errors.h"
#include "core/limits.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/trend.h"
#include "storage/workspace.h"

namespace corvalen::cli {

namespace {

OptionalPath optional_path(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

PathList paths(const std::vector<std::string>& list) { return PathList(list.begin(), list.end()); }

// The first run identifier in a package's or a summary's canonical text: the summary's own, since
// the summary is the package's first member and nothing before its "run_id" member holds one.
std::string first_run_id(std::string_view text) {
  constexpr std::string_view key = "\"run_id\": \"";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos || text.size() < at + key.size() + 64) {
    throw Error("Report package has no run identifier");
  }
  return std::string(text.substr(at + key.size(), 64));
}

// What prints a stored package: its text in pieces, its archive kept open until then.
Printed printed(std::shared_ptr<StoredPackage> stored) {
  return Printed::stored_text(
      [stored = std::move(stored)](const ByteSink& sink) { stored->write(sink); });
}

// --db: the archive database file, keyed with the passphrase file when one is given.
class ArchiveTarget : public Target {
 public:
  ArchiveTarget(std::string db, std::string passphrase_file)
      : db_(std::move(db)), passphrase_file_(std::move(passphrase_file)) {}

  Printed run(const std::string& contract, const std::vector<std::string>& payroll,
              const std::vector<std::string>& subcontractors, const std::string& output,
              bool summary) override {
    const Secret* key = passphrase();
    // The stored text is the package's canonical text: printed as it is, in pieces (or its
    // summary's part), the package never built.
    if (!summary) {
      return printed(run_stored(contract, paths(payroll), paths(subcontractors), db_,
                                optional_path(output), {}, key));
    }
    return Printed::canonical_text(run_text(contract, paths(payroll), paths(subcontractors), db_,
                                            optional_path(output), {}, key, RunKeeps::summary));
  }
  Printed replay(const std::string& run_id, const std::string& output, bool summary) override {
    if (!summary) return printed(replay_stored(db_, run_id, optional_path(output), passphrase()));
    std::string text = replay_text(db_, run_id, optional_path(output), passphrase());
    return Printed::canonical_text(summary_text_of(text));
  }
  Printed package(const std::string& run_id, const std::string& output, bool summary) override {
    const Secret* key = passphrase();
    std::string summary_text;
    if (!output.empty()) summary_text = export_archived_package(db_, run_id, output, key);
    if (!summary) {
      // The passphrase is held by the printing, which comes after this target is gone.
      return Printed::stored_text([db = db_, run_id, secret = passphrase_](const ByteSink& sink) {
        read_archived_package_text(db, run_id, sink, secret.get());
      });
    }
    if (output.empty()) summary_text = archived_summary_text(db_, run_id, key);
    return Printed::canonical_text(std::move(summary_text));
  }
  Json snapshot(const std::string& run_id) override {
    return archived_snapshot(db_, run_id, passphrase());
  }
  Json history(const std::optional<std::string>& contract_id) override {
    return archived_history(db_, contract_id, passphrase());
  }
  Json trend(const std::string& contract_id) override {
    return archived_trend(db_, contract_id, passphrase());
  }
  Json plan_basis(const std::string& run_id) override {
    return archived_plan_basis(db_, run_id, passphrase());
  }

 private:
  // The archive passphrase, read once and only when a file is given.
  const Secret* passphrase() {
    if (passphrase_file_.empty()) return nullptr;
    if (!passphrase_) {
      passphrase_ = std::make_shared<const Secret>(read_passphrase_file(passphrase_file_));
    }
    return passphrase_.get();
  }

  std::filesystem::path db_;
  std::string passphrase_file_;
  std::shared_ptr<const Secret> passphrase_;
};

// --workspace: the folder opened through open_folder (a protected one with the passphrase file).
class WorkspaceTarget : public Target {
 public:
  WorkspaceTarget(std::string folder, std::string passphrase_file)
      : folder_(std::move(folder)), passphrase_file_(std::move(passphrase_file)) {}

  Printed run(const std::string& contract, const std::vector<std::string>& payroll,
              const std::vector<std::string>& subcontractors, const std::string& output,
              bool summary) override {
    const Json config =
        load_json(read_document_bytes(contract, MAX_CONTRACT_BYTES, "The contract file"), false);
    // Only a calculation makes a missing workspace.
    const WorkspaceBase& ws = workspace(MissingFolder::Create);
    if (!summary) {
      std::shared_ptr<StoredPackage> stored =
          ws.calculate_stored(config, paths(payroll), paths(subcontractors));
      if (!output.empty()) ws.export_run(stored->run_id(), output);
      return printed(std::move(stored));
    }
    std::string text =
        ws.calculate_text(config, paths(payroll), paths(subcontractors), RunKeeps::summary);
    if (!output.empty()) ws.export_run(first_run_id(text), output);
    return Printed::canonical_text(std::move(text));
  }
  Printed replay(const std::string& run_id, const std::string& output, bool summary) override {
    const WorkspaceBase& ws = workspace();
    if (!summary) {
      std::shared_ptr<StoredPackage> stored = ws.replay_stored(run_id);
      if (!output.empty()) ws.export_run(run_id, output);
      return printed(std::move(stored));
    }
    std::string text = ws.replay_text(run_id);
    if (!output.empty()) ws.export_run(run_id, output);
    return Printed::canonical_text(summary_text_of(text));
  }
  Printed package(const std::string& run_id, const std::string& output, bool summary) override {
    const WorkspaceBase& ws = workspace();
    if (!output.empty()) ws.export_run(run_id, output);
    if (summary) return Printed::canonical_text(ws.summary_text(run_id));
    // The workspace stays open (held by this target's action) until the text is printed.
    return Printed::stored_text([workspace = workspace_, run_id](const ByteSink& sink) {
      workspace->read_package_text(run_id, sink);
    });
  }
  Json snapshot(const std::string& run_id) override { return workspace().snapshot(run_id); }
  Json history(const std::optional<std::string>& contract_id) override {
    return workspace().history(contract_id);
  }
  Json trend(const std::string& contract_id) override { return workspace().trend(contract_id); }
  Json plan_basis(const std::string& run_id) override { return workspace().plan_basis(run_id); }

 private:
  const WorkspaceBase& workspace(MissingFolder missing = MissingFolder::Refuse) {
    if (!workspace_) workspace_ = open_folder(folder_, passphrase_file_, missing);
    return *workspace_;
  }

  std::string folder_;
  std::string passphrase_file_;
  std::shared_ptr<WorkspaceBase> workspace_;
};

}  // namespace

Target::~Target() = default;

void add_target_options(CLI::App* command, TargetOptions& options) {
  auto* db = command->add_option("--db", options.db, "Archive database file");
  auto* workspace = command->add_option("--workspace", options.workspace, "Workspace folder");
  db->excludes(workspace);
  command->add_option(
      "--passphrase-file", options.passphrase_file,
      "Passphrase file of a protected workspace or encrypted archive ('-' for standard input)");
}

void check_target(const TargetOptions& options) {
  if (options.db.empty() == options.workspace.empty()) {
    throw CLI::ValidationError("--db/--workspace",
                               "exactly one of --db or --workspace is required");
  }
}

std::unique_ptr<Target> open_target(const TargetOptions& options) {
  if (!options.workspace.empty()) {
    return std::make_unique<WorkspaceTarget>(options.workspace, options.passphrase_file);
  }
  return std::make_unique<ArchiveTarget>(options.db, options.passphrase_file);
}

}  // namespace corvalen::cli
