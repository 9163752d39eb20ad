// The staffing drafts table kept in the archive database, and the checks every stored draft must
// pass before a database is backed up, restored, opened as a protected workspace or migrated.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "storage/sqlite.h"

namespace corvalen::staffing_drafts {

// The largest draft: 10 MiB.
inline constexpr std::size_t MAX_BYTES = 10485760;

inline constexpr const char* TABLE = "staffing_drafts";
// The table as the first save creates it.
inline constexpr const char* CREATE_SQL =
    "CREATE TABLE IF NOT EXISTS staffing_drafts ("
    "report_sha256 TEXT PRIMARY KEY, data BLOB NOT NULL, sha256 TEXT NOT NULL)";

// Draft content check: at most MAX_BYTES, strict JSON, an object. Returns the parsed object.
Json checked(std::string_view data);

// True when the connection's main database holds a table named staffing_drafts.
bool has_table(Connection& db);

// Checks the table of the main database, when present: its columns and every row. Changes nothing.
void validate(Connection& db);

// 64 lowercase hexadecimal digits.
bool is_sha256_text(std::string_view text);

// (draft bytes, version tag) stored under a report key, after validate; nothing when none is.
std::optional<std::pair<std::string, std::string>> load(Connection& db,
                                                        const std::string& report_key);

// Stores `data` (already passed through checked) under the report key when the stored version tag
// equals `expected` (no row when absent), creating the table on first use, in one immediate
// transaction; returns the new tag, the SHA-256 of `data`.
std::string save(Connection& db, const std::string& report_key, std::string_view data,
                 const std::optional<std::string>& expected);

}  // namespace corvalen::staffing_drafts
