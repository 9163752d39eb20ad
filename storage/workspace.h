// The plain workspace: a folder with the archive database, one JSON draft per contract and a copy
// of every calculated report package; backed up into one ZIP file, optionally sealed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "storage/secret.h"
#include "storage/service.h"
#include "storage/sqlite.h"

namespace corvalen {

// The largest backup file written or accepted (the messages say "512 MB").
inline constexpr std::uint64_t MAX_BACKUP_BYTES = 536870912;
// The most uncompressed data the members of a backup may declare together.
inline constexpr std::uint64_t MAX_BACKUP_UNCOMPRESSED_BYTES = 2147483648ull;
inline constexpr const char* BACKUP_FORMAT = "corvalen-backup-1";
inline constexpr const char* DEFAULT_DATABASE_NAME = "ledger.sqlite";
inline constexpr const char* CONTRACTS_FOLDER = "contracts";
inline constexpr const char* REPORTS_FOLDER = "reports";
// The file whose presence makes a folder a protected workspace.
inline constexpr const char* PROTECTED_DATABASE = "workspace.sqlcipher";

// The absolute path with symbolic links resolved as far as the path exists.
std::filesystem::path resolved_path(const std::filesystem::path& path);
// True when `path` is `folder` or lies anywhere inside it (both already resolved).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);
// True when anything (also a dangling symbolic link) exists at the path.
bool entry_exists(const std::filesystem::path& path);

// The draft name of a contract: digest of the identifier's UTF-8 bytes, then ".json".
std::string draft_file_name(std::string_view contract_id);
// True for 64 lowercase hexadecimal digits followed by ".json".
bool is_draft_file_name(std::string_view name);

// The run history on an open archive connection, newest first: objects with run_id,
// contract_id, month, created_at and status. An empty or absent contract lists every run.
Json run_history(Connection& db, const std::optional<std::string>& contract_id);

// Copies the whole main database of `from` into the main database of `to` with the online backup.
void copy_database(Connection& from, Connection& to);

// Checks every files row's bytes and every runs row's snapshot against its identifier; throws
// Error(files_message) or Error(runs_message).
void check_archive_rows(Connection& db, const std::string& files_message,
                        const std::string& runs_message);

class Workspace {
 public:
  // Opens the workspace in `directory`, creating the folder and its archive when missing.
  explicit Workspace(const std::filesystem::path& directory,
                     const std::string& database_name = DEFAULT_DATABASE_NAME);

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  // A plain workspace is never protected and never locked.
  bool is_protected() const { return false; }
  bool locked() const { return false; }

  // Stores the configuration as its contract's draft; returns the draft file's path.
  std::filesystem::path save_draft(const Json& config) const;
  // [{"path", "contract_id", "config"}] in ascending order of path.
  Json drafts() const;
  // Saves the draft, calculates, and keeps a copy of the package folder under "reports".
  Json calculate(const Json& config, const PathList& payroll, const PathList& subcontractors) const;
  Json history(const std::optional<std::string>& contract_id = std::nullopt) const;
  Json package(const std::string& run_id) const;
  Json snapshot(const std::string& run_id) const;
  void record_submission(const std::string& run_id, const std::string& reference) const;

  // Writes the whole workspace into one backup file (sealed when a passphrase is given);
  // returns its absolute path. Nothing is written on failure.
  std::filesystem::path backup(const std::filesystem::path& destination,
                               const Secret* passphrase = nullptr) const;
  // Restores a backup file into the new folder `destination`; nothing is created on failure.
  static Workspace restore(const std::filesystem::path& archive,
                           const std::filesystem::path& destination,
                           const Secret* passphrase = nullptr);

 private:
  std::filesystem::path directory_;
  std::filesystem::path db_path_;
};

}  // namespace corvalen
