// Validation of the staffing drafts table: its exact columns and each row's key, content and tag.
#include "storage/staffing_drafts_table.h"

#include <set>

#include <sqlcipher/sqlite3.h>

#include "core/errors.h"

namespace corvalen::staffing_drafts {

// Upper-case digits are refused along with a wrong length, so one hash has exactly one accepted
// spelling and keys can be compared as plain text.
bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The size is tested before parsing, so an oversized text costs no parse. A top-level array or
// number is refused although it is valid JSON.
Json checked(std::string_view data) {
  if (data.size() > MAX_BYTES) {
    throw Error("Staffing draft must be at most 10 MiB");
  }
  Json value = load_json(data, false);
  if (!value.is_object()) {
    throw Error("Staffing draft must be an object");
  }
  return value;
}

// A view of the same name does not count.
bool has_table(Connection& db) {
  Statement query(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?");
  query.bind_text(1, TABLE);
  return query.step();
}

// A database without the table passes, because the table first appears with the first save. The
// first row that fails ends the check with a throw.
void validate(Connection& db) {
  if (!has_table(db)) {
    return;
  }
  std::set<std::string> columns;
  {
    Statement info(db, "SELECT name FROM pragma_table_info('staffing_drafts', 'main')");
    while (info.step()) columns.insert(info.column_text(0));
  }
  // Sets are compared, so the order of the columns does not matter, but a missing or an extra one
  // is refused.
  if (columns != std::set<std::string>{"data", "sha256", "report_sha256"}) {
    throw Error("Unsupported staffing draft schema");
  }
  // The sizes and types first: a value is read only once it is known to be within the bound.
  Statement rows(db,
                 "SELECT report_sha256, typeof(data), octet_length(data), sha256 "
                 "FROM main.staffing_drafts");
  while (rows.step()) {
    if (rows.column_type(0) != SQLITE_TEXT || !is_sha256_text(rows.column_text(0))) {
      throw Error("Staffing draft integrity check failed");
    }
    // Drafts are stored as bytes; a value of any other type is no draft.
    if (rows.column_text(1) != "blob" ||
        static_cast<std::uint64_t>(rows.column_int64(2)) > MAX_BYTES) {
      throw Error("Staffing draft must be at most 10 MiB");
    }
    // The content is fetched one row at a time by key, so the outer scan carries only sizes and
    // tags.
    Statement value(db, "SELECT data FROM main.staffing_drafts WHERE report_sha256 = ?");
    value.bind_text(1, rows.column_text(0));
    if (!value.step()) throw Error("Staffing draft integrity check failed");
    const std::string data = value.column_blob(0);
    // Called for its throw alone; the parsed object is dropped.
    checked(data);
    if (rows.column_type(3) != SQLITE_TEXT || rows.column_text(3) != digest(data)) {
      throw Error("Staffing draft integrity check failed");
    }
  }
}

std::optional<std::pair<std::string, std::string>> load(Connection& db,
                                                        const std::string& report_key) {
  // This covers every row, so a damaged draft under another key makes this load throw too.
  validate(db);
  // validate accepts a missing table, but the query below cannot be prepared without one.
  if (!has_table(db)) return std::nullopt;
  Statement select(db, "SELECT data, sha256 FROM staffing_drafts WHERE report_sha256 = ?");
  select.bind_text(1, report_key);
  if (!select.step()) return std::nullopt;
  return std::pair{select.column_blob(0), select.column_text(1)};
}

std::string save(Connection& db, const std::string& report_key, std::string_view data,
                 const std::optional<std::string>& expected) {
  const std::string tag = digest(data);
  // The write lock is taken before the comparison, so no other writer can slip in between.
  Transaction transaction(db, TransactionMode::immediate);
  // Must come before CREATE TABLE IF NOT EXISTS, which would silently accept an existing table of
  // another shape.
  validate(db);
  db.exec(CREATE_SQL);
  std::optional<std::string> stored;
  {
    Statement select(db, "SELECT sha256 FROM staffing_drafts WHERE report_sha256 = ?");
    select.bind_text(1, report_key);
    if (select.step()) stored = select.column_text(0);
  }
  // No row matches only an absent `expected`. A tag expected where no row exists is refused, as is
  // a row where none was expected. The throw rolls back the transaction, including a table just
  // created.
  if (stored != expected) {
    throw Error(
        "A different staffing draft is already saved. Load the saved draft before editing it.");
  }
  Statement write(
      db,
      "INSERT INTO staffing_drafts (report_sha256, data, sha256) VALUES (?, ?, ?) "
      "ON CONFLICT(report_sha256) DO UPDATE SET data = excluded.data, sha256 = excluded.sha256");
  write.bind_text(1, report_key).bind_blob(2, data).bind_text(3, tag);
  write.run();
  transaction.commit();
  return tag;
}

}  // namespace corvalen::staffing_drafts
