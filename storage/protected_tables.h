// The protected database's own tables beside the archive: the contract drafts and the
// "protected_workspace_version" row; their creation, writes and the complete validation.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "storage/secret.h"
#include "storage/sqlite.h"
#include "storage/store.h"

namespace corvalen::protected_tables {

inline constexpr const char* VERSION = "1";
inline constexpr const char* DRAFTS_SQL =
    "CREATE TABLE drafts (contract_id TEXT PRIMARY KEY, config TEXT NOT NULL)";

// Creates the drafts table and the version row (inside the caller's transaction).
void create(Connection& db);
// True when the version row is exactly VERSION.
bool is_current(Connection& db);
// Inserts a new contract's draft (inside the caller's transaction).
void insert_draft(Connection& db, const std::string& contract_id, const std::string& config_text);
// Inserts or replaces a contract's draft in one immediate transaction.
void save_draft(Connection& db, const std::string& contract_id, const std::string& config_text);
// [{"contract_id", "config"}] in ascending order of contract identifier.
Json drafts(Connection& db);
// Verifies a protected database completely; throws Error with the first fault found.
void validate(Connection& db);

// Exports the plain archive at `plain` into the new keyed database `target` (keyed with the key
// material `key`) through one read-only connection inside one read transaction, and proves every
// row of both equal, the staffing drafts included.
void export_plain_archive(const std::filesystem::path& plain, const std::filesystem::path& target,
                          const Secret& key);

// Adds the protected tables and the contract drafts, (contract identifier, canonical config text)
// pairs, to the exported database at `database` in one transaction, then validates it.
void add_tables_and_drafts(const std::filesystem::path& database, const Secret& passphrase,
                           const std::vector<std::pair<std::string, std::string>>& drafts);

}  // namespace corvalen::protected_tables

namespace corvalen {

// The archive of a protected workspace with the protected database's own tables beside it.
class ProtectedStore : public Store {
 public:
  ProtectedStore(const std::filesystem::path& path, Clock clock, const Secret& passphrase)
      : Store(path, std::move(clock), &passphrase) {}

  // Creates the drafts table and the version row in one transaction.
  void create_tables();
  // True when the version row is exactly protected_tables::VERSION.
  bool is_current();
  // Inserts or replaces a contract's draft in one immediate transaction.
  void save_draft(const std::string& contract_id, const std::string& config_text);
  // [{"contract_id", "config"}] in ascending order of contract identifier.
  Json drafts();
};

}  // namespace corvalen
