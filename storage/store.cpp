// The archive database: schema checks on opening, content-addressed files, revisions, identities,
// runs and submission references.
#include "storage/store.h"

#include <cstring>

#include <sqlcipher/sqlite3.h>

#include <ctime>
#include <set>

#include "core/json_access.h"
#include "core/text.h"
#include "core/values.h"
#include "io/files.h"
#include "storage/encrypted.h"
#include "storage/schema_check.h"
#include "storage/staffing_drafts_table.h"
#include "storage/trend.h"

namespace fs = std::filesystem;

namespace corvalen {

namespace {

constexpr const char* SCHEMA_MESSAGE = "Unsupported local database schema";

// True when valid UTF-8 text holds only white space of the identifier set (or nothing).
bool blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

const std::string& text_member(const Json& object, const char* key, const char* what) {
  if (!object.is_object()) throw Error(std::string(what) + " must be an object");
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    throw Error(std::string(what) + " needs a text " + key);
  }
  return it->get_ref<const std::string&>();
}

// The configuration's member when it is text, for the nullable run columns.
const std::string* optional_text(const Json& config, const char* key) {
  const Json* value = find_member(config, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> schema_version(Connection& db) {
  Statement statement(db, "SELECT value FROM metadata WHERE key = 'schema_version'");
  if (!statement.step() || statement.column_type(0) != SQLITE_TEXT) return std::nullopt;
  return statement.column_text(0);
}

}  // namespace

std::string format_timestamp(std::chrono::sys_time<std::chrono::microseconds> time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto micros = (time - seconds).count();
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text = buffer;
  if (micros != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    text += fraction;
  }
  text += "+00:00";
  return text;
}

std::string utc_now() {
  return format_timestamp(
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

const std::vector<ArchiveTable>& archive_tables() {
  static const std::vector<ArchiveTable> tables{
      {"metadata",
       {"key", "value"},
       "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
      {"files",
       {"id", "imported_at", "data"},
       "CREATE TABLE files (id TEXT PRIMARY KEY, imported_at TEXT NOT NULL, data BLOB NOT NULL)"},
      {"contracts",
       {"id", "revision", "config"},
       "CREATE TABLE contracts (id TEXT NOT NULL, revision TEXT NOT NULL, config TEXT NOT NULL, "
       "PRIMARY KEY(id, revision))"},
      {"entities",
       {"contract_id", "id", "kind", "data"},
       "CREATE TABLE entities (contract_id TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL, "
       "data TEXT NOT NULL, PRIMARY KEY(contract_id, id))"},
      {"aliases",
       {"contract_id", "kind", "source_system", "external_key", "entity_id"},
       "CREATE TABLE aliases (contract_id TEXT NOT NULL, kind TEXT NOT NULL, source_system TEXT "
       "NOT NULL, external_key TEXT NOT NULL, entity_id TEXT NOT NULL, PRIMARY KEY(contract_id, "
       "kind, source_system, external_key), FOREIGN KEY(contract_id, entity_id) REFERENCES "
       "entities(contract_id, id))"},
      {"runs",
       {"id", "contract_id", "month", "created_at", "snapshot", "package"},
       "CREATE TABLE runs (id TEXT PRIMARY KEY, contract_id TEXT, month TEXT, created_at TEXT NOT "
       "NULL, snapshot TEXT NOT NULL, package TEXT NOT NULL)"},
      {"submissions",
       {"run_id", "reference", "recorded_at"},
       "CREATE TABLE submissions (run_id TEXT PRIMARY KEY REFERENCES runs(id), reference TEXT NOT "
       "NULL, recorded_at TEXT NOT NULL)"},
  };
  return tables;
}

Store::Store(const fs::path& path, Clock clock_function, const Secret* archive_passphrase)
    : clock_(clock_function ? std::move(clock_function) : Clock(utc_now)) {
  // The containing folder.
  create_private_folders(path.parent_path());
  // Plain or encrypted connection.
  db_ = archive_passphrase != nullptr ? connect_encrypted(path, *archive_passphrase)
                                      : Connection(path, OpenMode::create);
  try {
    const auto table_names = [this] {
      std::set<std::string> names;
      Statement tables(db_, "SELECT name FROM sqlite_master WHERE type = 'table'");
      while (tables.step()) names.insert(tables.column_text(0));
      return names;
    };
    // An existing database must be a whole archive of schema version 1.
    const auto check_existing = [this](const std::set<std::string>& names) {
      if (names.empty()) return;
      for (const ArchiveTable& table : archive_tables()) {
        if (names.count(table.name) == 0) throw Error(SCHEMA_MESSAGE);
      }
      if (schema_version(db_) != std::optional<std::string>(ARCHIVE_SCHEMA_VERSION)) {
        throw Error(SCHEMA_MESSAGE);
      }
    };
    std::set<std::string> names = table_names();
    check_existing(names);
    if (!names.empty()) {
      check_store_schema(db_, "The archive database", StoreTables::Archive);
    }
    // A new archive gets its tables and schema row in one write transaction, so that a
    // connection opening the same new file at the same moment never sees half of them. An
    // existing archive is opened without any write.
    if (names.empty()) {
      // Large pages: runs store documents of hundreds of megabytes, which then need far fewer
      // overflow pages. Only a still empty plain file takes the setting.
      if (archive_passphrase == nullptr) db_.exec("PRAGMA page_size = 65536");
      corvalen::Transaction transaction(db_, TransactionMode::immediate);
      names = table_names();
      check_existing(names);
      for (const ArchiveTable& table : archive_tables()) {
        if (names.count(table.name) == 0) db_.exec(table.create_sql);
      }
      db_.exec("INSERT OR IGNORE INTO metadata (key, value) VALUES ('schema_version', '1')");
      transaction.commit();
    }
    // Foreign keys for this connection (outside any transaction, where the setting holds).
    db_.exec("PRAGMA foreign_keys = ON");
    // Read the version again.
    if (schema_version(db_) != std::optional<std::string>(ARCHIVE_SCHEMA_VERSION)) {
      throw Error(SCHEMA_MESSAGE);
    }
  } catch (...) {
    db_.close();
    throw;
  }
}

Store::~Store() = default;

void Store::close() { db_.close(); }

Json Store::archive(std::string_view data) { return archive(data, digest(data)); }

Json Store::archive(std::string_view data, const std::string& file_id) {
  return archive(data, file_id, clock_());
}

Json Store::archive(std::string_view data, const std::string& file_id, const std::string& now) {
  {
    Statement insert(db_, "INSERT OR IGNORE INTO files (id, imported_at, data) VALUES (?, ?, ?)");
    insert.bind_text(1, file_id).bind_text(2, now).bind_blob_ref(3, data).run();
  }
  Statement select(db_, "SELECT imported_at FROM files WHERE id = ?");
  select.bind_text(1, file_id);
  if (!select.step()) throw DatabaseError("archived file vanished: " + file_id);
  Json result = Json::object();
  result["file_id"] = file_id;
  result["imported_at"] = select.column_text(0);
  return result;
}

std::optional<std::string> Store::imported_at(const std::string& file_id) {
  Statement select(db_, "SELECT imported_at FROM files WHERE id = ?");
  select.bind_text(1, file_id);
  if (!select.step()) return std::nullopt;
  return select.column_text(0);
}

std::optional<std::string> Store::configure_unless_conflict(const Json& config) {
  Savepoint savepoint(db_, "configuration");
  try {
    configure(config);
    savepoint.release();
  } catch (const IdentityConflict& conflict) {
    savepoint.rollback();
    return std::string(conflict.what());
  }
  return std::nullopt;
}

void Store::configure(const Json& config) {
  const std::string& contract_id = text_member(config, "contract_id", "Configuration");
  const std::string config_text = canonical(config);
  {
    Statement insert(db_,
                     "INSERT OR IGNORE INTO contracts (id, revision, config) VALUES (?, ?, ?)");
    insert.bind_text(1, contract_id).bind_text(2, digest(config_text)).bind_text(3, config_text);
    insert.run();
  }
  const auto entities = config.find("entities");
  if (entities == config.end() || entities->is_null()) return;
  if (!entities->is_array()) throw Error("Configuration entities must be an array");

  Statement find_kind(db_, "SELECT kind FROM entities WHERE contract_id = ? AND id = ?");
  Statement upsert(db_,
                   "INSERT INTO entities (contract_id, id, kind, data) VALUES (?, ?, ?, ?) "
                   "ON CONFLICT(contract_id, id) DO UPDATE SET data = excluded.data");
  Statement find_alias(db_,
                       "SELECT entity_id FROM aliases WHERE contract_id = ? AND kind = ? AND "
                       "source_system = ? AND external_key = ?");
  Statement insert_alias(db_,
                         "INSERT OR IGNORE INTO aliases (contract_id, kind, source_system, "
                         "external_key, entity_id) VALUES (?, ?, ?, ?, ?)");
  for (const Json& entity : *entities) {
    const std::string& id = text_member(entity, "id", "Entity");
    const std::string& kind = text_member(entity, "kind", "Entity");
    find_kind.reset();
    find_kind.bind_text(1, contract_id).bind_text(2, id);
    if (find_kind.step() && find_kind.column_text(0) != kind) {
      throw IdentityConflict("Entity " + id + " has conflicting kind");
    }
    find_kind.reset();
    const std::string data = canonical(entity);
    upsert.reset();
    upsert.bind_text(1, contract_id).bind_text(2, id).bind_text(3, kind).bind_text(4, data);
    upsert.run();

    const auto aliases = entity.find("aliases");
    if (aliases == entity.end() || aliases->is_null()) continue;
    if (!aliases->is_array()) throw Error("Entity aliases must be an array");
    for (const Json& alias : *aliases) {
      const std::string& source_system = text_member(alias, "source_system", "Alias");
      const std::string& external_key = text_member(alias, "external_key", "Alias");
      find_alias.reset();
      find_alias.bind_text(1, contract_id).bind_text(2, kind).bind_text(3, source_system);
      find_alias.bind_text(4, external_key);
      if (find_alias.step() && find_alias.column_text(0) != id) {
        throw IdentityConflict("Alias " + external_key + " already belongs to another entity");
      }
      find_alias.reset();
      insert_alias.reset();
      insert_alias.bind_text(1, contract_id).bind_text(2, kind).bind_text(3, source_system);
      insert_alias.bind_text(4, external_key).bind_text(5, id);
      insert_alias.run();
    }
  }
}

Json Store::identity_snapshot(std::string_view contract_id) {
  Json entities = Json::array();
  {
    // BINARY collation: byte-wise comparison of the UTF-8 text.
    Statement select(db_, "SELECT data FROM entities WHERE contract_id = ? ORDER BY id");
    select.bind_text(1, contract_id);
    while (select.step()) entities.push_back(load_json(select.column_text(0), true));
  }
  Json aliases = Json::array();
  {
    Statement select(db_,
                     "SELECT kind, source_system, external_key, entity_id FROM aliases WHERE "
                     "contract_id = ? ORDER BY kind, source_system, external_key");
    select.bind_text(1, contract_id);
    while (select.step()) {
      Json alias = Json::object();
      alias["kind"] = select.column_text(0);
      alias["source_system"] = select.column_text(1);
      alias["external_key"] = select.column_text(2);
      alias["entity_id"] = select.column_text(3);
      aliases.push_back(std::move(alias));
    }
  }
  Json result = Json::object();
  result["entities"] = std::move(entities);
  result["aliases"] = std::move(aliases);
  return result;
}

void Store::save_run(const std::string& run_id, const Json& config, const Json& snapshot,
                     const Json& package) {
  save_run_text(run_id, config, canonical(snapshot), canonical(package));
}

void Store::save_run_text(const std::string& run_id, const Json& config,
                          std::string_view snapshot_text, std::string_view package_text) {
  const std::string now = clock_();
  Statement insert(db_,
                   "INSERT OR IGNORE INTO runs (id, contract_id, month, created_at, snapshot, "
                   "package) VALUES (?, ?, ?, ?, ?, ?)");
  insert.bind_text(1, run_id);
  if (const std::string* contract_id = optional_text(config, "contract_id")) {
    insert.bind_text(2, *contract_id);
  } else {
    insert.bind_null(2);
  }
  if (const std::string* month = optional_text(config, "reporting_month")) {
    insert.bind_text(3, *month);
  } else {
    insert.bind_null(3);
  }
  insert.bind_text(4, now).bind_text_ref(5, snapshot_text).bind_text_ref(6, package_text);
  insert.run();
}

std::pair<std::string, std::string> Store::load_run_text(const std::string& run_id) {
  const std::int64_t row = run_row(run_id);
  std::string snapshot = run_text(row, "snapshot");
  return {std::move(snapshot), run_text(row, "package")};
}

std::int64_t Store::run_row(const std::string& run_id) {
  Statement select(db_, "SELECT rowid FROM runs WHERE id = ?");
  select.bind_text(1, run_id);
  if (!select.step()) throw Error("Unknown archived run");
  return select.column_int64(0);
}

// A stored text is read straight out of its pages, so that a large one is never held twice. A
// value that is no text or blob (only a damaged file holds one) is read as SQLite converts it.
std::string Store::run_text(std::int64_t row, const char* column) {
  try {
    return db_.read_value("runs", column, row);
  } catch (const DatabaseError&) {
    Statement select(db_, std::string("SELECT ") + column + " FROM runs WHERE rowid = ?");
    select.bind_int64(1, row);
    if (!select.step()) throw Error("Unknown archived run");
    return select.column_text(0);
  }
}

std::string Store::snapshot_text(const std::string& run_id) {
  return run_text(run_row(run_id), "snapshot");
}

std::string Store::package_text(const std::string& run_id) {
  return run_text(run_row(run_id), "package");
}

std::pair<Json, Json> Store::load_run(const std::string& run_id) {
  auto [snapshot_text, package_text] = load_run_text(run_id);
  Json snapshot = load_json(snapshot_text, true);
  release(snapshot_text);
  Json package = load_json(package_text, true);
  return {std::move(snapshot), std::move(package)};
}

void Store::record_submission(const std::string& run_id, const std::string& reference) {
  validate_utf8(reference);
  if (blank_text(reference)) throw Error("Customer submission reference required");
  const std::string now = clock_();
  corvalen::Transaction transaction(db_);
  Statement insert(db_,
                   "INSERT INTO submissions (run_id, reference, recorded_at) VALUES (?, ?, ?)");
  insert.bind_text(1, run_id).bind_text(2, reference).bind_text(3, now);
  insert.run();
  transaction.commit();
}

std::optional<std::string> Store::file_data(const std::string& file_id) {
  Statement select(db_, "SELECT data FROM files WHERE id = ?");
  select.bind_text(1, file_id);
  if (!select.step()) return std::nullopt;
  return select.column_blob(0);
}

Json Store::history(const std::optional<std::string>& contract_id) {
  return run_history(db_, contract_id);
}

Json Store::trend(const std::string& contract_id) { return run_trend(db_, contract_id); }

Json Store::plan_basis(const std::string& run_id) { return run_plan_basis(db_, run_id); }

std::optional<std::pair<std::string, std::string>> Store::staffing_draft(
    const std::string& report_key) {
  return staffing_drafts::load(db_, report_key);
}

std::string Store::save_staffing_draft(const std::string& report_key, std::string_view data,
                                       const std::optional<std::string>& expected) {
  return staffing_drafts::save(db_, report_key, data, expected);
}

void Store::copy_into(Connection& to) { copy_database(db_, to); }

void copy_database(Connection& from, Connection& to) {
  sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (backup == nullptr) {
    throw DatabaseError(to.error_message());
  }
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    throw DatabaseError(sqlite3_errstr(rc), rc);
  }
}

std::uint64_t archive_image_bytes(const fs::path& path) {
  Connection source(path, OpenMode::read_only);
  const std::uint64_t pages = std::stoull(source.query_text("PRAGMA page_count"));
  const std::uint64_t page_size = std::stoull(source.query_text("PRAGMA page_size"));
  source.close();
  return pages * page_size;
}

void copy_archive_file(const fs::path& from, const fs::path& to) {
  Connection source(from, OpenMode::read_only);
  Connection copy(to, OpenMode::create);
  copy.exec("PRAGMA synchronous = OFF");
  copy_database(source, copy);
  source.close();
  staffing_drafts::validate(copy);
  copy.close();
}

namespace {

std::set<std::string> column_names(Connection& db, const std::string& table) {
  std::set<std::string> names;
  Statement info(db, "SELECT name FROM pragma_table_info(?, 'main')");
  info.bind_text(1, table);
  while (info.step()) names.insert(info.column_text(0));
  return names;
}

}  // namespace

void check_archive_rows(Connection& db, const std::string& files_message,
                        const std::string& runs_message) {
  {
    Statement files(db, "SELECT id, data FROM files");
    while (files.step()) {
      if (digest(files.column_blob(1)) != files.column_text(0)) {
        throw Error(files_message);
      }
    }
  }
  Statement runs(db, "SELECT id, snapshot FROM runs");
  while (runs.step()) {
    const std::string id = runs.column_text(0);
    Json snapshot;
    try {
      snapshot = load_json(runs.column_text(1), true);
    } catch (const Error&) {
      throw Error(runs_message);
    }
    if (!snapshot.is_object() || !snapshot.contains("run_id") || snapshot["run_id"] != id) {
      throw Error(runs_message);
    }
    snapshot.erase("run_id");
    if (digest(snapshot) != id) {
      throw Error(runs_message);
    }
  }
}

void check_restored_archive(Connection& db) {
  staffing_drafts::validate(db);
  std::string integrity;
  try {
    integrity = db.query_text("PRAGMA integrity_check");
  } catch (const DatabaseError& e) {
    if ((e.code() & 0xff) != SQLITE_CORRUPT) throw;
  }
  if (integrity != "ok") {
    throw Error("Backup database integrity check failed");
  }
  {
    Statement version(db, "SELECT value FROM metadata WHERE key = 'schema_version'");
    if (!version.step() || version.column_type(0) != SQLITE_TEXT ||
        version.column_text(0) != ARCHIVE_SCHEMA_VERSION) {
      throw Error("Unsupported backup database version");
    }
  }
  for (const ArchiveTable& table : archive_tables()) {
    if (table.name == "metadata") continue;
    const std::set<std::string> expected(table.columns.begin(), table.columns.end());
    if (column_names(db, table.name) != expected) {
      throw Error("Backup is missing the supported archive schema");
    }
  }
  check_store_schema(db, "The backup", StoreTables::Workspace);
  if (db.query_has_row("PRAGMA foreign_key_check")) {
    throw Error("Backup contains broken archive references");
  }
  check_archive_rows(db, "Backup source content does not match its archived hash",
                     "Backup run snapshot integrity check failed");
}

void check_restored_archive(const fs::path& path) {
  Connection db(path, OpenMode::read_only);
  check_restored_archive(db);
}

namespace {

// The position of `pattern` in `text` from `from`, or npos.
std::size_t find_bytes(std::string_view text, std::string_view pattern, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* at = memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
  return at == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// The status of a stored package's compliance summary, read in blocks from the start of its
// text, so that neither the summary's contribution lists (megabytes) nor the rest of the package
// is ever held. Stored packages are canonical text: "compliance_summary" is their first member
// (keys are sorted); its own members are the lines indented by exactly four spaces, and it closes
// on the first line that is exactly "  }" (deeper lines are indented further and strings hold no
// raw line breaks). Null when the summary has no status; absent when the text is not laid out so
// (the caller then reads the whole package).
std::optional<Json> scanned_status(const CellReader& cell) {
  constexpr std::string_view head = "{\n  \"compliance_summary\": {";
  constexpr std::string_view key = "\n    \"status\": ";
  constexpr std::string_view close = "\n  }";
  constexpr std::size_t BLOCK = 1 << 20;
  std::string window;
  std::size_t offset = cell.read(0, BLOCK, window);
  if (!std::string_view(window).starts_with(head)) return std::nullopt;
  if (std::string_view(window).substr(head.size()).starts_with("}")) return Json(nullptr);
  std::size_t from = head.size();
  for (;;) {
    const std::size_t k = find_bytes(window, key, from);
    const std::size_t c = find_bytes(window, close, from);
    if (c != std::string_view::npos && (k == std::string_view::npos || c < k)) {
      return Json(nullptr);
    }
    if (k != std::string_view::npos) {
      const std::size_t value_at = k + key.size();
      std::size_t end = window.find('\n', value_at);
      while (end == std::string::npos) {
        const std::size_t got = cell.read(offset, BLOCK, window);
        if (got == 0) return std::nullopt;
        offset += got;
        end = window.find('\n', value_at);
      }
      std::string_view value(window.data() + value_at, end - value_at);
      if (value.ends_with(',')) value.remove_suffix(1);
      if (value == "{" || value == "[") return std::nullopt;  // a nested value: read it whole
      return load_json(value, true);
    }
    // Keep enough of the end that a pattern split between two blocks is still found.
    const std::size_t keep = std::min(window.size(), key.size());
    window.erase(0, window.size() - keep);
    from = 0;
    const std::size_t got = cell.read(offset, BLOCK, window);
    if (got == 0) return std::nullopt;
    offset += got;
  }
}

}  // namespace

Json run_history(Connection& db, const std::optional<std::string>& contract_id) {
  const bool filtered = contract_id && !contract_id->empty();
  std::string sql = "SELECT id, contract_id, month, created_at, rowid FROM runs";
  if (filtered) sql += " WHERE contract_id = ?";
  sql += " ORDER BY created_at DESC, id DESC";
  Statement query(db, sql);
  if (filtered) query.bind_text(1, *contract_id);
  Json rows = Json::array();
  while (query.step()) {
    // Only the summary's status is needed: the package itself (tens of megabytes) is not loaded.
    const std::int64_t rowid = query.column_int64(4);
    std::optional<Json> status = scanned_status(CellReader(db, "runs", "package", rowid));
    if (!status) {
      Statement whole(db, "SELECT package FROM runs WHERE rowid = ?");
      whole.bind_int64(1, rowid);
      whole.step();
      const Json package = load_json(whole.column_text(0), true);
      status = nullptr;
      if (package.is_object() && package.contains("compliance_summary") &&
          package["compliance_summary"].is_object() &&
          package["compliance_summary"].contains("status")) {
        status = package["compliance_summary"]["status"];
      }
    }
    Json row = Json::object();
    row["run_id"] = query.column_text(0);
    row["contract_id"] = query.column_is_null(1) ? Json(nullptr) : Json(query.column_text(1));
    row["month"] = query.column_is_null(2) ? Json(nullptr) : Json(query.column_text(2));
    row["created_at"] = query.column_text(3);
    row["status"] = std::move(*status);
    rows.push_back(std::move(row));
  }
  return rows;
}

Json run_history(const fs::path& path, const std::optional<std::string>& contract_id) {
  Connection db(path, OpenMode::read_only);
  return run_history(db, contract_id);
}

}  // namespace corvalen
