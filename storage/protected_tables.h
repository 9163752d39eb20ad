// The protected database's own tables beside the archive: the contract drafts and the
// "protected_workspace_version" row; their creation, writes and the complete validation.
#pragma once

#include <string>

#include "core/json.h"
#include "storage/sqlite.h"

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

}  // namespace corvalen::protected_tables
