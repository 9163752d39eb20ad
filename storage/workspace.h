// The one workspace interface every caller uses, the function that opens a folder as the right
// kind, and the plain workspace: a folder with the archive database, one JSON draft per contract
// and a copy of every calculated report package, backed up into one ZIP file, optionally sealed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "io/paths.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/sqlite.h"

namespace corvalen {

// The most members a backup holds: the ledger, the manifest and one draft per contract. A ZIP
// declaring more is refused from its end record, before its central directory is read.
inline constexpr std::uint64_t MAX_BACKUP_MEMBERS = 100000;
// The largest central directory a backup of MAX_BACKUP_MEMBERS members can have.
inline constexpr std::uint64_t MAX_BACKUP_DIRECTORY_BYTES = MAX_BACKUP_MEMBERS * 512;
// The largest manifest such a backup can have.
inline constexpr std::uint64_t MAX_BACKUP_MANIFEST_BYTES = 32u << 20;
inline constexpr const char* BACKUP_FORMAT = "corvalen-backup-1";
inline constexpr const char* DEFAULT_DATABASE_NAME = "ledger.sqlite";
inline constexpr const char* CONTRACTS_FOLDER = "contracts";
inline constexpr const char* REPORTS_FOLDER = "reports";
// The file whose presence makes a folder a protected workspace.
inline constexpr const char* PROTECTED_DATABASE = "workspace.sqlcipher";

// The draft name of a contract: digest of the identifier's UTF-8 bytes, then ".json".
std::string draft_file_name(std::string_view contract_id);
// True for 64 lowercase hexadecimal digits followed by ".json".
bool is_draft_file_name(std::string_view name);

// Asks for the passphrase of a protected folder; nothing when the user cancelled.
using PassphraseSource = std::function<std::optional<Secret>()>;

// What open_workspace does with a folder that does not exist.
enum class MissingFolder { Refuse, Create };

// A staffing draft as stored: (draft bytes, version tag).
using StaffingDraft = std::pair<std::string, std::string>;

// The operations both kinds of workspace offer with the same meaning; plain (`Workspace`) and
// protected (`ProtectedWorkspace`) differ only in how the archive is opened and where drafts live.
// Nothing outside storage needs to know which kind it holds.
class WorkspaceBase {
 public:
  virtual ~WorkspaceBase();

  virtual const std::filesystem::path& directory() const = 0;
  virtual const std::filesystem::path& db_path() const = 0;
  virtual bool is_protected() const = 0;
  // Plain: always false.
  virtual bool locked() const = 0;
  // Forgets the passphrase of a protected workspace; a plain workspace has none to forget.
  virtual void lock() = 0;

  // Stores the configuration as its contract's draft. Plain: the draft file's path as text;
  // protected: the contract identifier.
  virtual std::string save_draft(const Json& config) const = 0;
  // Plain: [{"path", "contract_id", "config"}] by path; protected: [{"contract_id", "config"}] by
  // contract identifier.
  virtual Json drafts() const = 0;
  // Saves the draft first, then calculates and archives the run.
  virtual Json calculate(const Json& config, const PathList& payroll,
                         const PathList& subcontractors) const = 0;
  // calculate, handing back the stored canonical text of the package, or of its compliance
  // summary alone (`keeps`): the package itself is never built.
  virtual std::string calculate_text(const Json& config, const PathList& payroll,
                                     const PathList& subcontractors, RunKeeps keeps) const = 0;
  // calculate, handing back the stored package to be read in pieces: neither the package nor its
  // text is ever held whole.
  virtual std::shared_ptr<StoredPackage> calculate_stored(const Json& config,
                                                          const PathList& payroll,
                                                          const PathList& subcontractors) const = 0;
  virtual Json history(const std::optional<std::string>& contract_id = std::nullopt) const = 0;
  // The compliance trend of a contract's runs and the plan basis of one run (storage/trend.h).
  virtual Json trend(const std::string& contract_id) const = 0;
  virtual Json plan_basis(const std::string& run_id) const = 0;
  virtual Json package(const std::string& run_id) const = 0;
  // The stored package's canonical text of a run, handed to `sink` in pieces (never held whole).
  virtual void read_package_text(const std::string& run_id,
                                 const std::function<void(std::string_view)>& sink) const = 0;
  // Throws the refusal of export_run when a file or folder written from this workspace's runs
  // may not be at `destination` (a protected workspace refuses places inside itself).
  virtual void check_export_destination(const std::filesystem::path& destination) const = 0;
  // The stored canonical text of a run's package, and of its compliance summary alone (read
  // from the start of the stored text only); neither parses the package.
  virtual std::string package_text(const std::string& run_id) const = 0;
  virtual std::string summary_text(const std::string& run_id) const = 0;
  // The members named `names` of a run's stored package, without the rest of it (see
  // archived_members): what a view of the run shows.
  virtual Json package_members(const std::string& run_id,
                               const std::vector<std::string>& names) const = 0;
  virtual Json snapshot(const std::string& run_id) const = 0;
  // Recalculates an archived run and proves it byte-identical to the stored package.
  virtual Json replay(const std::string& run_id) const = 0;
  // replay, giving the stored text it was proven equal to (no package tree is built).
  virtual std::string replay_text(const std::string& run_id) const = 0;
  // replay, handing back the stored package it was proven equal to, to be read in pieces.
  virtual std::shared_ptr<StoredPackage> replay_stored(const std::string& run_id) const = 0;
  // Writes the stored package of a run as a package folder (a protected workspace refuses
  // folders inside itself).
  virtual void export_run(const std::string& run_id,
                          const std::filesystem::path& destination) const = 0;
  // Writes a package of this workspace's runs as a package folder, under the rule of export_run.
  virtual void write_package(const Json& package,
                             const std::filesystem::path& destination) const = 0;
  virtual void record_submission(const std::string& run_id, const std::string& reference) const = 0;
  // Writes the whole workspace into one backup file and returns its absolute path. Plain: sealed
  // in the envelope when a passphrase is given; protected: keyed with the passphrase (a null one
  // is refused by the passphrase rules).
  virtual std::filesystem::path backup(const std::filesystem::path& destination,
                                       const Secret* passphrase) const = 0;
  // ".cvbackup" plain, ".cvvault" protected.
  virtual std::string backup_extension() const = 0;

  // The staffing draft stored under a report key, or nothing.
  virtual std::optional<StaffingDraft> staffing_draft(const std::string& report_key) const = 0;
  // Compare-and-save of a staffing draft: stores `data` when the stored version tag equals
  // `expected` (nothing stored when absent); returns the new tag.
  virtual std::string save_staffing_draft(const std::string& report_key, std::string_view data,
                                          const std::optional<std::string>& expected) const = 0;
};

class Workspace : public WorkspaceBase {
 public:
  // Opens the workspace in `directory`, creating the folder and its archive when missing. An
  // empty clock means utc_now.
  explicit Workspace(const std::filesystem::path& directory,
                     const std::string& database_name = DEFAULT_DATABASE_NAME, Clock clock = {});

  const std::filesystem::path& directory() const override { return directory_; }
  const std::filesystem::path& db_path() const override { return db_path_; }
  // A plain workspace is never protected and never locked.
  bool is_protected() const override { return false; }
  bool locked() const override { return false; }
  void lock() override {}

  // Stores the configuration as its contract's draft; returns the draft file's path.
  std::string save_draft(const Json& config) const override;
  // [{"path", "contract_id", "config"}] in ascending order of path.
  Json drafts() const override;
  // Saves the draft, calculates, and keeps a copy of the package folder under "reports".
  Json calculate(const Json& config, const PathList& payroll,
                 const PathList& subcontractors) const override;
  std::string calculate_text(const Json& config, const PathList& payroll,
                             const PathList& subcontractors, RunKeeps keeps) const override;
  std::shared_ptr<StoredPackage> calculate_stored(const Json& config, const PathList& payroll,
                                                  const PathList& subcontractors) const override;
  Json history(const std::optional<std::string>& contract_id = std::nullopt) const override;
  Json trend(const std::string& contract_id) const override;
  Json plan_basis(const std::string& run_id) const override;
  Json package(const std::string& run_id) const override;
  void read_package_text(const std::string& run_id,
                         const std::function<void(std::string_view)>& sink) const override;
  // A plain workspace's runs may be written anywhere.
  void check_export_destination(const std::filesystem::path&) const override {}
  std::string package_text(const std::string& run_id) const override;
  std::string summary_text(const std::string& run_id) const override;
  Json package_members(const std::string& run_id,
                       const std::vector<std::string>& names) const override;
  Json snapshot(const std::string& run_id) const override;
  Json replay(const std::string& run_id) const override;
  std::string replay_text(const std::string& run_id) const override;
  std::shared_ptr<StoredPackage> replay_stored(const std::string& run_id) const override;
  void export_run(const std::string& run_id,
                  const std::filesystem::path& destination) const override;
  void write_package(const Json& package, const std::filesystem::path& destination) const override;
  void record_submission(const std::string& run_id, const std::string& reference) const override;

  // Writes the whole workspace into one backup file (sealed when a passphrase is given);
  // returns its absolute path. Nothing is written on failure.
  std::filesystem::path backup(const std::filesystem::path& destination,
                               const Secret* passphrase = nullptr) const override;
  std::string backup_extension() const override { return ".cvbackup"; }
  // Restores a backup file into the new folder `destination`; nothing is created on failure.
  static Workspace restore(const std::filesystem::path& archive,
                           const std::filesystem::path& destination,
                           const Secret* passphrase = nullptr, Clock clock = {});

  std::optional<StaffingDraft> staffing_draft(const std::string& report_key) const override;
  std::string save_staffing_draft(const std::string& report_key, std::string_view data,
                                  const std::optional<std::string>& expected) const override;

 private:
  // The draft file of the configuration's contract.
  std::filesystem::path draft_path(const Json& config) const;

  std::filesystem::path directory_;
  std::filesystem::path db_path_;
  Clock clock_;
};

// Opens the workspace in `folder`: protected when it holds "workspace.sqlcipher" (unlocked with
// the passphrase that `passphrase` gives; null when it gives none, the user having cancelled),
// plain otherwise. A folder that does not exist is refused with "Workspace folder does not exist:
// {folder}" or created as a new plain workspace, as `missing` says.
std::shared_ptr<WorkspaceBase> open_workspace(const std::filesystem::path& folder,
                                              const PassphraseSource& passphrase,
                                              MissingFolder missing, Clock clock = {});

// True when a backup file is a protected workspace's backup: its extension, compared without
// letter case, is ".cvvault". Anything else is taken as a plain backup.
bool is_protected_backup(const std::filesystem::path& backup_file);

// Restores a backup file into the new folder `destination` and opens the result. The kind of
// backup is decided from the file (is_protected_backup). `passphrase` opens a protected or sealed
// backup; `new_passphrase` becomes a restored protected workspace's passphrase and is refused for
// a plain backup.
std::shared_ptr<WorkspaceBase> restore_workspace(const std::filesystem::path& backup_file,
                                                 const std::filesystem::path& destination,
                                                 const Secret* passphrase,
                                                 const Secret* new_passphrase = nullptr,
                                                 Clock clock = {});

// The kind of backup a caller names explicitly, where the file's name is not to decide.
enum class BackupKind { Plain, Protected };
// restore_workspace for a backup of the named kind.
std::shared_ptr<WorkspaceBase> restore_workspace(const std::filesystem::path& backup_file,
                                                 const std::filesystem::path& destination,
                                                 BackupKind kind, const Secret* passphrase,
                                                 const Secret* new_passphrase = nullptr,
                                                 Clock clock = {});

// A new, empty protected workspace in the new folder `destination`.
std::shared_ptr<WorkspaceBase> create_protected_workspace(const std::filesystem::path& destination,
                                                          const Secret& passphrase,
                                                          Clock clock = {});

// A verified protected copy of the plain workspace in `folder` (refused when the folder does not
// exist: "Workspace folder does not exist: {folder}") in the new folder `destination`.
std::shared_ptr<WorkspaceBase> migrate_workspace(const std::filesystem::path& folder,
                                                 const std::filesystem::path& destination,
                                                 const Secret& passphrase, Clock clock = {});

}  // namespace corvalen
