// The tables a protected database adds to the archive, their writes and the complete validation.
#include "storage/protected_tables.h"

#include <optional>
#include <set>

#include <sqlcipher/sqlite3.h>

#include "core/config.h"
#include "core/errors.h"
#include "core/values.h"
#include "storage/encrypted.h"
#include "storage/schema_check.h"
#include "storage/staffing_drafts_table.h"
#include "storage/store.h"
#include "storage/workspace.h"

namespace corvalen::protected_tables {

namespace {

bool has_table(Connection& db, const std::string& name) {
  Statement query(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?");
  query.bind_text(1, name);
  return query.step();
}

// The metadata value of `key` when it is stored as text, else nothing.
std::optional<std::string> metadata_text(Connection& db, const std::string& key) {
  // A missing row and a value of another type give the same answer, so an integer 1 does not pass
  // for the text "1".
  Statement query(db, "SELECT value FROM metadata WHERE key = ?");
  query.bind_text(1, key);
  if (!query.step() || query.column_type(0) != SQLITE_TEXT) return std::nullopt;
  return query.column_text(0);
}

}  // namespace

// Works from the outside in: tables and versions first, then the schema, the file's integrity, and
// last the rows, so each step can rely on what the earlier ones established. The first fault ends
// it.
void validate(Connection& db) {
  staffing_drafts::validate(db);
  for (const char* table :
       {"runs", "files", "drafts", "aliases", "entities", "metadata", "contracts", "submissions"}) {
    if (!has_table(db, table)) {
      throw Error("Protected workspace archive schema is incomplete");
    }
  }
  // An absent or non-text version is an empty optional, which equals no text, so it is refused
  // here as well.
  if (metadata_text(db, "schema_version") != std::optional<std::string>(ARCHIVE_SCHEMA_VERSION)) {
    throw Error("Unsupported protected archive schema version");
  }
  if (metadata_text(db, "protected_workspace_version") != std::optional<std::string>(VERSION)) {
    throw Error("Unsupported protected workspace");
  }
  {
    // Comparing sets ignores the column order but refuses a missing or an additional column.
    std::set<std::string> columns;
    Statement info(db, "SELECT name FROM pragma_table_info('drafts', 'main')");
    while (info.step()) columns.insert(info.column_text(0));
    if (columns != std::set<std::string>{"contract_id", "config"}) {
      throw Error("Invalid protected draft schema");
    }
  }
  check_store_schema(db, "The protected database", StoreTables::Protected);
  std::string integrity;
  bool references_broken = false;
  try {
    integrity = db.query_text("PRAGMA integrity_check");
    references_broken = db.query_has_row("PRAGMA foreign_key_check");
  } catch (const DatabaseError& e) {
    // Any other error, such as a busy database, is no verdict on the content and is passed on as
    // it is.
    if ((e.code() & 0xff) != SQLITE_CORRUPT) throw;
  }
  // An intact database answers integrity_check with the single row "ok", while foreign_key_check
  // gives a row only for a violation.
  if (integrity != "ok" || references_broken) {
    throw Error("Protected workspace integrity check failed");
  }
  {
    // A draft is held to the contract bound before it is read.
    Statement drafts(db, "SELECT rowid, contract_id, octet_length(config) FROM drafts");
    while (drafts.step()) {
      if (static_cast<std::uint64_t>(drafts.column_int64(2)) > MAX_CONTRACT_BYTES) {
        throw Error("A protected contract draft exceeds the " +
                    std::to_string(MAX_CONTRACT_BYTES >> 20) + " MiB contract limit");
      }
      // Looked up by rowid because SQLite lets a TEXT primary key hold NULL, which an equality
      // test on contract_id would not find.
      Statement value(db, "SELECT config FROM drafts WHERE rowid = ?");
      value.bind_int64(1, drafts.column_int64(0));
      value.step();
      const Json config = load_json(value.column_text(0), false);
      if (!config.is_object()) {
        throw Error("Protected draft identity mismatch");
      }
      // A config without the key is treated like one whose contract_id is null.
      const std::string id =
          identifier(config.contains("contract_id") ? config["contract_id"] : Json(nullptr));
      // The type is tested first, so a blob with the same bytes as the identifier does not match.
      if (drafts.column_type(1) != SQLITE_TEXT || drafts.column_text(1) != id) {
        throw Error("Protected draft identity mismatch");
      }
    }
  }
  check_archive_rows(db, "Protected source integrity check failed",
                     "Protected run integrity check failed");
}

// Needs the metadata table to exist. Without IF NOT EXISTS, a second call fails at the drafts
// table instead of passing over it.
void create(Connection& db) {
  db.exec(DRAFTS_SQL);
  Statement insert(db, "INSERT INTO metadata (key, value) VALUES (?, ?)");
  insert.bind_text(1, "protected_workspace_version").bind_text(2, VERSION).run();
}

bool is_current(Connection& db) {
  return metadata_text(db, "protected_workspace_version") == std::optional<std::string>(VERSION);
}

// A plain INSERT: a contract that already has a draft violates the primary key, where save_draft
// would replace the config.
void insert_draft(Connection& db, const std::string& contract_id, const std::string& config_text) {
  Statement insert(db, "INSERT INTO drafts (contract_id, config) VALUES (?, ?)");
  insert.bind_text(1, contract_id).bind_text(2, config_text).run();
}

void save_draft(Connection& db, const std::string& contract_id, const std::string& config_text) {
  // An immediate transaction takes the write lock at its start, so a competing writer is met
  // before the upsert. SQLite does not nest BEGIN, so the caller must have no transaction open.
  Transaction transaction(db, TransactionMode::immediate);
  Statement upsert(db,
                   "INSERT INTO drafts (contract_id, config) VALUES (?, ?) "
                   "ON CONFLICT(contract_id) DO UPDATE SET config = excluded.config");
  upsert.bind_text(1, contract_id).bind_text(2, config_text).run();
  transaction.commit();
}

Json drafts(Connection& db) {
  Json list = Json::array();
  // Text sorts by bytes under SQLite's default collation, so "C10" comes before "C2".
  Statement rows(db, "SELECT contract_id, config FROM drafts ORDER BY contract_id");
  while (rows.step()) {
    Json item = Json::object();
    item["contract_id"] = rows.column_text(0);
    // Parsed, so that the config is nested in the list as JSON and not as a quoted string.
    item["config"] = load_json(rows.column_text(1), false);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace corvalen::protected_tables

namespace corvalen::protected_tables {

void add_tables_and_drafts(const std::filesystem::path& database, const Secret& passphrase,
                           const std::vector<std::pair<std::string, std::string>>& drafts) {
  Connection db = connect_encrypted(database, passphrase);
  Transaction transaction(db);
  create(db);
  for (const auto& [contract_id, config_text] : drafts) insert_draft(db, contract_id, config_text);
  transaction.commit();
  // Runs on the committed state: a fault found here is thrown with the tables and drafts already
  // in the file.
  validate(db);
  db.close();
}

}  // namespace corvalen::protected_tables

namespace corvalen {

void ProtectedStore::create_tables() {
  // The table and the version row are committed together, so is_current() cannot see one without
  // the other.
  Transaction transaction(*this);
  protected_tables::create(connection());
  transaction.commit();
}

bool ProtectedStore::is_current() { return protected_tables::is_current(connection()); }

void ProtectedStore::save_draft(const std::string& contract_id, const std::string& config_text) {
  // No transaction is opened here, because the called function begins its own.
  protected_tables::save_draft(connection(), contract_id, config_text);
}

Json ProtectedStore::drafts() { return protected_tables::drafts(connection()); }

}  // namespace corvalen
