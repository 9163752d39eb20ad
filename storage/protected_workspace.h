// The protected workspace: drafts, archive and staffing drafts in one SQLCipher database, unlocked
// while the passphrase is held in memory; backed up into an encrypted database of its own key.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "storage/protected_tables.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/sqlite.h"
#include "storage/store.h"
#include "storage/workspace.h"

namespace corvalen {

inline constexpr const char* PROTECTED_WORKSPACE_VERSION = protected_tables::VERSION;

// Verifies an open protected database completely; throws Error with the first fault found.
void validate_protected(Connection& db);

class ProtectedWorkspace : public WorkspaceBase {
 public:
  static constexpr const char* DATABASE = "workspace.sqlcipher";

  // Unlocks an existing protected workspace; a null passphrase counts as absent. An empty clock
  // means utc_now.
  ProtectedWorkspace(const std::filesystem::path& directory, const Secret* passphrase,
                     Clock clock = {});
  ProtectedWorkspace(const std::filesystem::path& directory, const Secret& passphrase,
                     Clock clock = {})
      : ProtectedWorkspace(directory, &passphrase, std::move(clock)) {}
  ProtectedWorkspace(ProtectedWorkspace&&) noexcept = default;
  ProtectedWorkspace& operator=(ProtectedWorkspace&&) noexcept = default;
  ProtectedWorkspace(const ProtectedWorkspace&) = delete;
  ProtectedWorkspace& operator=(const ProtectedWorkspace&) = delete;

  // A new protected workspace in the new folder `directory`.
  static ProtectedWorkspace create(const std::filesystem::path& directory, const Secret& passphrase,
                                   Clock clock = {});
  // A verified protected copy of a plain workspace in the new folder `destination`.
  static ProtectedWorkspace migrate(const Workspace& legacy,
                                    const std::filesystem::path& destination,
                                    const Secret& passphrase, Clock clock = {});
  // Restores a protected backup into the new folder `destination`; the restored workspace opens
  // with `new_passphrase` when given, else with the backup passphrase.
  static ProtectedWorkspace restore(const std::filesystem::path& archive,
                                    const std::filesystem::path& destination,
                                    const Secret& passphrase,
                                    const Secret* new_passphrase = nullptr, Clock clock = {});

  const std::filesystem::path& directory() const override { return directory_; }
  const std::filesystem::path& db_path() const override { return db_path_; }
  bool is_protected() const override { return true; }
  bool locked() const override { return !passphrase_.has_value(); }
  // Forgets the passphrase; the object stays locked.
  void lock() override { passphrase_.reset(); }

  // Stores the configuration as its contract's draft; returns the contract identifier.
  std::string save_draft(const Json& config) const override;
  // [{"contract_id", "config"}] in ascending order of contract identifier.
  Json drafts() const override;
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
  void check_export_destination(const std::filesystem::path& destination) const override;
  std::string package_text(const std::string& run_id) const override;
  std::string summary_text(const std::string& run_id) const override;
  Json package_members(const std::string& run_id,
                       const std::vector<std::string>& names) const override;
  Json snapshot(const std::string& run_id) const override;
  void record_submission(const std::string& run_id, const std::string& reference) const override;
  Json replay(const std::string& run_id) const override;
  std::string replay_text(const std::string& run_id) const override;
  std::shared_ptr<StoredPackage> replay_stored(const std::string& run_id) const override;
  // Writes the stored package of a run as a package folder outside the workspace.
  void export_run(const std::string& run_id,
                  const std::filesystem::path& destination) const override;
  void write_package(const Json& package, const std::filesystem::path& destination) const override;
  // Copies the database into an encrypted file keyed with the backup passphrase.
  std::filesystem::path backup(const std::filesystem::path& destination,
                               const Secret* passphrase) const override;
  std::filesystem::path backup(const std::filesystem::path& destination,
                               const Secret& passphrase) const {
    return backup(destination, &passphrase);
  }
  std::string backup_extension() const override { return ".cvvault"; }

  std::optional<StaffingDraft> staffing_draft(const std::string& report_key) const override;
  std::string save_staffing_draft(const std::string& report_key, std::string_view data,
                                  const std::optional<std::string>& expected) const override;

 private:
  ProtectedWorkspace() = default;
  // The held passphrase; throws Error("Unlock the protected workspace first") while locked.
  const Secret& _secret() const;
  // An open store on the workspace database (checked for its version row); the caller closes it.
  std::unique_ptr<ProtectedStore> _store() const;
  void require_database() const;

  std::filesystem::path directory_;
  std::filesystem::path db_path_;
  std::optional<Secret> passphrase_;
  Clock clock_;
};

}  // namespace corvalen
