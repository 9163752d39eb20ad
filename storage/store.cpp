// The archive database: schema checks on opening, content-addressed files, revisions, identities,
// runs and submission references.
#include "storage/store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <sqlcipher/sqlite3.h>

#include <ctime>
#include <set>

#include "core/json_access.h"
#include "core/text.h"
#include "core/values.h"
#include "io/files.h"
#include "io/sha256.h"
#include "storage/encrypted.h"
#include "storage/package_text.h"
#include "storage/schema_check.h"
#include "storage/staffing_drafts_table.h"
#include "storage/trend.h"

namespace fs = std::filesystem;

namespace corvalen {

namespace {

constexpr const char* SCHEMA_MESSAGE = "Unsupported local database schema";

// True when valid UTF-8 text holds only white space of the identifier set (or nothing).
bool blank_text(std::string_view text) {
  // next_code_point moves `i` past the character it returns. Empty text never enters the loop and
  // so counts as blank.
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_code_point(text, i))) return false;
  }
  return true;
}

// The result refers into `object`, so that document must stay alive and unchanged while the text
// is in use.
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

// The statement that stores a run's row, with its id, contract and month bound; the caller binds
// the time and the two texts.
Statement run_insert(Connection& db, const std::string& run_id, const Json& config) {
  // OR IGNORE leaves an existing row with the same id untouched, so storing a run twice keeps the
  // first version. The parameters bound here are copied, so the returned statement does not depend
  // on `run_id` or `config` staying alive.
  Statement insert(db,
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
  return insert;
}

// A missing row and a value that is not text both give nothing, which never equals the expected
// version. The query needs the metadata table, so the constructor checks the table names before
// calling this on an existing file.
std::optional<std::string> schema_version(Connection& db) {
  Statement statement(db, "SELECT value FROM metadata WHERE key = 'schema_version'");
  if (!statement.step() || statement.column_type(0) != SQLITE_TEXT) return std::nullopt;
  return statement.column_text(0);
}

}  // namespace

std::string format_timestamp(std::chrono::sys_time<std::chrono::microseconds> time) {
  using namespace std::chrono;
  // Rounding down rather than towards zero keeps the fraction positive before 1970: a quarter
  // second before the epoch becomes second -1 and 750000 microseconds, written
  // 1969-12-31T23:59:59.750000+00:00.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto micros = (time - seconds).count();
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text = buffer;
  // A whole second is written without a fraction. Otherwise there are always six digits, so 5
  // microseconds give ".000005".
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

// The column list and the CREATE text of an entry must agree: the constructor creates tables from
// the text, while check_restored_archive compares a backup's columns with the list. A column
// changed in only one of them would make new archives fail their own restore check.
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

// An existing archive is checked and a new one is created, and both paths end at the same version
// test, so a constructed store stands on a version 1 schema. Without a clock, utc_now supplies the
// times.
Store::Store(const fs::path& path, Clock clock_function, const Secret* archive_passphrase)
    : clock_(clock_function ? std::move(clock_function) : Clock(utc_now)) {
  // The containing folder.
  create_private_folders(path.parent_path());
  // Plain or encrypted connection.
  db_ = archive_passphrase != nullptr ? connect_encrypted(path, *archive_passphrase)
                                      : Connection(path, OpenMode::create);
  try {
    // Queries the database on each call, because the names are needed once before the write lock
    // is held and once more under it.
    const auto table_names = [this] {
      std::set<std::string> names;
      Statement tables(db_, "SELECT name FROM sqlite_master WHERE type = 'table'");
      while (tables.step()) names.insert(tables.column_text(0));
      return names;
    };
    // An existing database must be a whole archive of schema version 1.
    const auto check_existing = [this](const std::set<std::string>& names) {
      // No tables at all means a new file, which is accepted here and filled later. A file with
      // some tables but not all of the archive's is refused rather than completed.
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
      // Runs only on an archive that existed before, ahead of any use of its tables.
      check_store_schema(db_, "The archive database", StoreTables::Archive);
    }
    // A new archive gets its tables and schema row in one write transaction, so that a
    // connection opening the same new file at the same moment never sees half of them. An
    // existing archive is opened without any write.
    if (names.empty()) {
      // Large pages: runs store documents of hundreds of megabytes, which then need far fewer
      // overflow pages. Only a still empty plain file takes the setting.
      if (archive_passphrase == nullptr) db_.exec("PRAGMA page_size = 65536");
      // Immediate mode takes the write lock at BEGIN. While this connection waited for it, another
      // may have created the archive, so the names are read and checked again. In that case the
      // loop finds nothing missing and the INSERT OR IGNORE keeps the version row already there.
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
    // The connection is closed before the error goes on, so the file is no longer held open when
    // the caller handles it.
    db_.close();
    throw;
  }
}

Store::~Store() = default;

void Store::close() { db_.close(); }

// The id is the digest of the bytes, so archiving the same content twice leads to the same row.
Json Store::archive(std::string_view data) { return archive(data, digest(data)); }

Json Store::archive(std::string_view data, const std::string& file_id) {
  return archive(data, file_id, clock_());
}

// The first import wins: when the id is already stored, the insert is ignored and the time
// returned is the earlier one, not `now`. The caller answers for `file_id` being the digest of
// `data`, which check_archive_rows later compares for each row.
Json Store::archive(std::string_view data, const std::string& file_id, const std::string& now) {
  {
    Statement insert(db_, "INSERT OR IGNORE INTO files (id, imported_at, data) VALUES (?, ?, ?)");
    // The content is bound without a copy, so `data` must stay alive until the insert has run. The
    // enclosing block ends the statement before the time is read back.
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

// A conflict undoes everything configure did, including the contract row, and comes back as its
// message; success gives nothing. Because this is a savepoint, it also works inside a transaction
// the caller has open. Other exceptions pass through, and the savepoint's destructor rolls back on
// the way.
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

// Opens no transaction itself, so when it throws halfway the earlier rows are undone only by a
// transaction or savepoint around the call. Entities and aliases that the new configuration no
// longer names stay stored, since nothing here deletes.
void Store::configure(const Json& config) {
  const std::string& contract_id = text_member(config, "contract_id", "Configuration");
  const std::string config_text = canonical(config);
  {
    // The revision is the digest of the canonical text, so storing an unchanged configuration
    // again adds no row, while any change of content adds a new revision beside the old ones.
    Statement insert(db_,
                     "INSERT OR IGNORE INTO contracts (id, revision, config) VALUES (?, ?, ?)");
    insert.bind_text(1, contract_id).bind_text(2, digest(config_text)).bind_text(3, config_text);
    insert.run();
  }
  const auto entities = config.find("entities");
  // A configuration without entities is complete once its contract row is stored.
  if (entities == config.end() || entities->is_null()) return;
  if (!entities->is_array()) throw Error("Configuration entities must be an array");

  // The four statements are prepared once and reset for each use, as a statement must be reset
  // before it can be bound again.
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
    // An entity's kind is fixed once stored. If "e1" was saved with kind "person", the same id
    // arriving with kind "site" is a conflict, while an unknown id or the same kind passes.
    if (find_kind.step() && find_kind.column_text(0) != kind) {
      throw IdentityConflict("Entity " + id + " has conflicting kind");
    }
    find_kind.reset();
    const std::string data = canonical(entity);
    // Because the kind was just compared, an existing row needs only its data replaced.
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
      // The kind is part of the alias key, so key "17" of one source system may name one entity of
      // kind "person" and another of kind "site", but never two of the same kind.
      find_alias.bind_text(1, contract_id).bind_text(2, kind).bind_text(3, source_system);
      find_alias.bind_text(4, external_key);
      // An alias that already points to this entity passes, and the insert below then ignores it.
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

// Both lists are sorted by their keys, so the result depends on what is stored and not on the
// order in which it was stored. An unknown contract gives two empty lists.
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
  // Canonical text is what the snapshot check in check_archive_rows expects, so callers of
  // save_run_text have to pass the same form.
  save_run_text(run_id, config, canonical(snapshot), canonical(package));
}

// Returns normally even when the run id already exists, in which case the stored row is kept as it
// was.
void Store::save_run_text(const std::string& run_id, const Json& config,
                          std::string_view snapshot_text, std::string_view package_text) {
  const std::string now = clock_();
  Statement insert = run_insert(db_, run_id, config);
  // run_insert has bound parameters 1 to 3. The two texts are bound without a copy and must
  // outlive the run below.
  insert.bind_text(4, now).bind_text_ref(5, snapshot_text).bind_text_ref(6, package_text);
  insert.run();
}

namespace {

// `length` bytes that read as zeros and take no memory until written, which they never are:
// the contents of a row's texts before they are written in pieces. Every page is mapped to the
// system's one zero page up front, in one call, rather than one fault at a time while SQLite
// copies them.
class ZeroBytes {
 public:
  // mmap refuses a length of zero, so two empty texts still map one byte.
  explicit ZeroBytes(std::size_t length) : length_(std::max<std::size_t>(length, 1)) {
#if defined(MAP_POPULATE)
    // Without this flag on a platform the mapping works the same, and its pages are faulted in as
    // they are read.
    constexpr int POPULATE = MAP_POPULATE;
#else
    constexpr int POPULATE = 0;
#endif
    // Mapped for reading only, so a write through the view would fault instead of changing what
    // later readers see.
    data_ = ::mmap(nullptr, length_, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | POPULATE, -1, 0);
    if (data_ == MAP_FAILED) throw std::bad_alloc();
  }
  ~ZeroBytes() { ::munmap(data_, length_); }
  ZeroBytes(const ZeroBytes&) = delete;
  ZeroBytes& operator=(const ZeroBytes&) = delete;
  // `length` must not exceed the mapped length. Several views may overlap, as they all read the
  // same zeros.
  std::string_view view(std::size_t length) const {
    return {static_cast<const char*>(data_), length};
  }

 private:
  std::size_t length_;
  void* data_;
};

}  // namespace

// SQLite's incremental writes cannot change a value's length, so the row is first stored with
// zeros of the final lengths. The returned rowid then goes to run_writer, once for each text, to
// put the real bytes in place. Until both are written the row holds zeros, so the steps belong in
// one transaction.
std::optional<std::int64_t> Store::insert_run_row(const std::string& run_id, const Json& config,
                                                  std::size_t snapshot_length,
                                                  std::size_t package_length) {
  // One mapping serves both columns: texts of 300 and 500 bytes share a mapping of 500.
  const ZeroBytes zeros(std::max(snapshot_length, package_length));
  const std::string now = clock_();
  Statement insert = run_insert(db_, run_id, config);
  insert.bind_text(4, now)
      .bind_text_ref(5, zeros.view(snapshot_length))
      .bind_text_ref(6, zeros.view(package_length));
  insert.run();
  // No change means that the run id was already there. This has to be asked first, because the
  // last insert rowid would then still be that of some earlier insert.
  if (db_.changes() == 0) return std::nullopt;
  return sqlite3_last_insert_rowid(db_.handle());
}

std::unique_ptr<CellWriter> Store::run_writer(std::int64_t row, const char* column) {
  return std::make_unique<CellWriter>(db_, "runs", column, row);
}

// An unknown run throws here, before a reader is made.
std::unique_ptr<CellReader> Store::run_reader(const std::string& run_id, const char* column) {
  return std::make_unique<CellReader>(db_, "runs", column, run_row(run_id));
}

// The view handed to `take` is valid only during that call, because the next round reuses the
// buffer. A 10 MiB text arrives as pieces of 4, 4 and 2 MiB, and an empty text makes no call.
// Pieces are cut by bytes, so a cut can fall inside a UTF-8 character.
void Store::read_text_pieces(const std::string& run_id, const char* column,
                             const std::function<void(std::string_view)>& take) {
  const std::unique_ptr<CellReader> cell = run_reader(run_id, column);
  constexpr std::size_t PIECE = std::size_t{4} << 20;
  std::string piece;
  for (std::size_t at = 0; at < cell->size();) {
    piece.clear();
    const std::size_t got = cell->read(at, PIECE, piece);
    // A read that returns nothing ends the loop, which would otherwise never advance.
    if (got == 0) break;
    take(piece);
    at += got;
  }
}

// The row is looked up once for both texts, and an unknown run throws before either is read.
std::pair<std::string, std::string> Store::load_run_text(const std::string& run_id) {
  const std::int64_t row = run_row(run_id);
  std::string snapshot = run_text(row, "snapshot");
  return {std::move(snapshot), run_text(row, "package")};
}

// The TEXT primary key leaves the table with a separate integer rowid, and that is how incremental
// reads and writes address a cell.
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
    // A column name cannot be a bound parameter, so it is joined into the SQL and must be one of
    // the store's own names. A rowid that does not exist also gets here and is told apart by the
    // query answering no row.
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

// Holds the whole run in memory as parsed documents; read_text_pieces is the way to go through a
// large text without that.
std::pair<Json, Json> Store::load_run(const std::string& run_id) {
  auto [snapshot_text, package_text] = load_run_text(run_id);
  Json snapshot = load_json(snapshot_text, true);
  release(snapshot_text);
  Json package = load_json(package_text, true);
  return {std::move(snapshot), std::move(package)};
}

// A plain INSERT, so a second reference for the same run fails on the primary key and never
// replaces the first. An unknown run fails on the foreign key, which works because the constructor
// turned foreign keys on.
void Store::record_submission(const std::string& run_id, const std::string& reference) {
  // blank_text expects valid UTF-8, so this check has to come first.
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

// Nothing means an unknown id, while an archived empty file gives an empty string.
std::optional<std::string> Store::file_data(const std::string& file_id) {
  Statement select(db_, "SELECT data FROM files WHERE id = ?");
  select.bind_text(1, file_id);
  if (!select.step()) return std::nullopt;
  return select.column_blob(0);
}

Json Store::history(const std::optional<std::string>& contract_id) {
  return run_history(db_, contract_id);
}

Json Store::summaries(const std::optional<std::string>& contract_id) {
  return run_summaries(db_, contract_id);
}

// An unknown run makes the SELECT answer no row, so nothing is stored and no error is raised.
// Storing again for the same run replaces the earlier summary. The text has the same reduced form
// that run_summaries writes for runs it finds without one.
void Store::index_summary(const std::string& run_id, const Json& summary) {
  db_.exec(RUN_SUMMARIES_SQL);
  Statement insert(db_,
                   "INSERT OR REPLACE INTO run_summaries (run_rowid, summary) "
                   "SELECT rowid, ? FROM runs WHERE id = ?");
  insert.bind_text(1, canonical(summary_without_lists(summary))).bind_text(2, run_id).run();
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

// Replaces the whole content of `to` with that of `from`.
void copy_database(Connection& from, Connection& to) {
  sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (backup == nullptr) {
    // SQLite leaves the reason for a failed start in the destination connection, not in the
    // source.
    throw DatabaseError(to.error_message());
  }
  // -1 copies all pages in a single step, so no writer can change the source between two parts of
  // the copy.
  const int rc = sqlite3_backup_step(backup, -1);
  // Finishing frees the backup object and must happen on failure too, so the result code is judged
  // only afterwards.
  sqlite3_backup_finish(backup);
  // Only SQLITE_DONE means that every page was copied. A busy or locked database also ends here,
  // as there is no retry.
  if (rc != SQLITE_DONE) {
    throw DatabaseError(sqlite3_errstr(rc), rc);
  }
}

// The size is computed from the header values without reading the content: 1,000 pages of 65,536
// bytes make 65,536,000 bytes.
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
  // No waiting for the disk during the copy. Losing power can then damage only the new file, since
  // the source is open for reading only.
  copy.exec("PRAGMA synchronous = OFF");
  copy_database(source, copy);
  source.close();
  // The drafts are checked in the copy, after the source is closed. When the check throws, the
  // file at `to` already exists and is left to the caller.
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

namespace {

constexpr std::size_t CHECK_PIECE = std::size_t{1} << 20;
// Stored snapshots up to this size that are not laid out as the store writes them are still
// checked as a parsed document, as they always were.
constexpr std::size_t PARSED_CHECK_BYTES = std::size_t{16} << 20;

// The SHA-256 digest of a stored value, read in pieces.
std::string cell_digest(const CellReader& cell) {
  // Hashing piece by piece gives the same digest as hashing the value at once, and an empty value
  // gives the digest of empty input.
  Sha256 sha;
  std::string piece;
  for (std::size_t at = 0; at < cell.size();) {
    piece.clear();
    const std::size_t got = cell.read(at, CHECK_PIECE, piece);
    if (got == 0) break;
    sha.update(piece);
    at += got;
  }
  return sha.hex();
}

}  // namespace

bool snapshot_text_digests_to(const CellReader& cell, const std::string& run_id) {
  // The stored text is canonical: an object whose "run_id" member is the one top-level line
  // that reads so (line feeds inside strings are escaped). Without that line it is the text the
  // identifier was taken of.
  const std::string line = "\n  \"run_id\": \"" + run_id + "\",\n";
  Sha256 sha;
  std::string window;
  bool found = false;
  std::size_t offset = 0;
  std::string last_two;
  for (;;) {
    const std::size_t before = window.size();
    // Appends to what the last round held back, so a line cut by a piece boundary becomes whole
    // again.
    const std::size_t got = cell.read(offset, CHECK_PIECE, window);
    // Tested on the first piece only. An empty value and an object written on one line both end
    // here.
    if (offset == 0 && !std::string_view(window).starts_with("{\n")) return false;
    offset += got;
    if (got > 0) {
      const std::string_view added = std::string_view(window).substr(before);
      // Keeps the last two bytes across pieces: after a piece ending in "\n}" a final piece "\n"
      // gives "\n}\n", cut to "}\n".
      last_two = (last_two + std::string(added.substr(added.size() > 2 ? added.size() - 2 : 0)));
      if (last_two.size() > 2) last_two.erase(0, last_two.size() - 2);
    }
    if (!found) {
      const std::size_t at = window.find(line);
      if (at != std::string::npos) {
        // Hashes up to and including the line feed before the member, then drops the rest of the
        // line. From "{\n", an "a" line, the run_id line and a "z" line, the digest sees "{\n",
        // the "a" line and the "z" line.
        sha.update(std::string_view(window).substr(0, at + 1));
        window.erase(0, at + line.size());
        found = true;
      }
    }
    if (found) {
      sha.update(window);
      window.clear();
    } else if (window.size() >= line.size()) {
      // One byte less than the searched line is held back, since that much of it may already be at
      // the end of the window. For an id of 64 digits the line has 81 bytes, so of a first piece
      // of 1,048,576 bytes 1,048,496 are hashed and 80 wait.
      const std::size_t hashed = window.size() - (line.size() - 1);
      sha.update(std::string_view(window).substr(0, hashed));
      window.erase(0, hashed);
    }
    if (got == 0) break;
  }
  // All three are needed: the member was there and was left out, the text ends as canonical text
  // does, and the rest hashes to the id.
  return found && last_two == "}\n" && sha.hex() == run_id;
}

// Throws the caller's message for the first row whose content does not match its id: files by the
// digest of their bytes, runs by the digest of their snapshot without its run_id.
void check_archive_rows(Connection& db, const std::string& files_message,
                        const std::string& runs_message) {
  // Every value is read in pieces: however large a stored value is, the check holds a few
  // megabytes of it at a time.
  {
    Statement files(db, "SELECT rowid, id, typeof(data) FROM files");
    while (files.step()) {
      const std::int64_t row = files.column_int64(0);
      const std::string type = files.column_text(2);
      std::string hex;
      // Incremental reads open only text and blob cells. A number or NULL is hashed from the bytes
      // SQLite converts it to.
      if (type == "blob" || type == "text") {
        hex = cell_digest(CellReader(db, "files", "data", row));
      } else {
        Statement value(db, "SELECT data FROM files WHERE rowid = ?");
        value.bind_int64(1, row);
        value.step();
        hex = digest(value.column_blob(0));
      }
      // The id must be text as well, so a blob id holding the same characters is refused.
      if (files.column_type(1) != SQLITE_TEXT || hex != files.column_text(1)) {
        throw Error(files_message);
      }
    }
  }
  Statement runs(db, "SELECT rowid, id, typeof(snapshot), octet_length(snapshot) FROM runs");
  while (runs.step()) {
    const std::int64_t row = runs.column_int64(0);
    const std::string id = runs.column_text(1);
    const std::string type = runs.column_text(2);
    // The usual case: a snapshot in canonical layout is settled here without being parsed.
    if ((type == "text" || type == "blob") &&
        snapshot_text_digests_to(CellReader(db, "runs", "snapshot", row), id)) {
      continue;
    }
    // Anything left has another layout or a wrong content. Above 16 MiB it is refused outright,
    // which bounds the memory that parsing can take.
    if (static_cast<std::uint64_t>(runs.column_int64(3)) > PARSED_CHECK_BYTES) {
      throw Error(runs_message);
    }
    Statement value(db, "SELECT snapshot FROM runs WHERE rowid = ?");
    value.bind_int64(1, row);
    value.step();
    Json snapshot;
    try {
      // A text that cannot be parsed is reported with the same message as a wrong digest.
      snapshot = load_json(value.column_text(0), true);
    } catch (const Error&) {
      throw Error(runs_message);
    }
    if (!snapshot.is_object() || !snapshot.contains("run_id") || snapshot["run_id"] != id) {
      throw Error(runs_message);
    }
    // The id is the digest of the snapshot without its own id, so the member must go before
    // hashing.
    snapshot.erase("run_id");
    if (digest(snapshot) != id) {
      throw Error(runs_message);
    }
  }
}

// Every step throws on its first finding, so returning at all means that the archive passed. The
// structure, version and columns are settled before the rows are read, because the row checks
// query those tables and columns by name.
void check_restored_archive(Connection& db) {
  staffing_drafts::validate(db);
  std::string integrity;
  try {
    integrity = db.query_text("PRAGMA integrity_check");
  } catch (const DatabaseError& e) {
    // The low byte of an extended code is its primary code: 779, a corrupt index, masks to 11,
    // SQLITE_CORRUPT. The integrity text then stays empty and fails the test below with the usual
    // message, while other errors, such as a busy database, go on unchanged.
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
    // The version query above has already read both columns of this table.
    if (table.name == "metadata") continue;
    const std::set<std::string> expected(table.columns.begin(), table.columns.end());
    // The sets must be equal, so an additional column is refused just like a missing one.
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

// Opens the file as a plain database and for reading only, so the check cannot alter it.
void check_restored_archive(const fs::path& path) {
  Connection db(path, OpenMode::read_only);
  check_restored_archive(db);
}

// Must keep the same members as scanned_summary, as both fill the same index. A member
// "hours_contributions" is dropped and "status" is kept; a summary that is not an object becomes
// an empty one.
Json summary_without_lists(const Json& summary) {
  Json kept = Json::object();
  if (!summary.is_object()) return kept;
  for (const auto& member : summary.items()) {
    if (!member.key().ends_with("_contributions") && !member.value().is_binary()) {
      kept[member.key()] = member.value();
    }
  }
  return kept;
}

namespace {

// The compliance summary of a stored package without its contribution lists, read from the start
// of its text: only the summary member is read, and each of its lists is passed over unread.
// Nothing when the text is not laid out as canonical text (the caller reads the whole package).
std::optional<Json> scanned_summary(const CellReader& cell) {
  try {
    TextLines lines([&cell](std::size_t offset, std::size_t length, std::string& out) {
      return cell.read(offset, length, out);
    });
    MemberCutter package(lines);
    while (const std::optional<std::string> key = package.next_key()) {
      // Members ahead of the summary are passed by, and the function returns as soon as the
      // summary is read, so nothing after it is looked at.
      if (*key != "compliance_summary") continue;
      // The summary's own members, cut from its text as it is handed on.
      std::string pending;
      std::string text;
      Json summary = Json::object();
      std::optional<std::string> member;
      bool skipping = false;
      // Works on one line of the summary at a time. A line indented by two spaces and a quote
      // opens a member and so completes the one before, a lone closing brace completes the last,
      // and any other line continues the current member. The opening brace comes before any member
      // and is ignored.
      const auto take_line = [&](std::string_view line) {
        if (line.starts_with("  \"")) {
          if (member && !skipping) {
            // Removes the comma that separates members but keeps the line feed, so that the value
            // alone can be parsed.
            if (text.ends_with(",\n")) text.erase(text.size() - 2, 1);
            summary[*member] = load_json(text, true);
          }
          // In a line reading "status": "ok" with its indent, the name starts at 3 and the closing
          // quote is at 9, so the name is the 6 characters between. The value starts 3 characters
          // after that quote.
          const std::size_t close = line.find("\": ", 3);
          if (close == std::string_view::npos) throw Error("not canonical");
          member = std::string(line.substr(3, close - 3));
          // While this is set, the list's lines are neither collected nor parsed.
          skipping = member->ends_with("_contributions");
          text.clear();
          if (!skipping) text.append(line.substr(close + 3));
        } else if (line == "}\n") {
          if (member && !skipping) {
            if (text.ends_with(",\n")) text.erase(text.size() - 2, 1);
            summary[*member] = load_json(text, true);
          }
          member.reset();
        } else if (!skipping && member) {
          // Drops the summary's own indent of two spaces from a continued value.
          text.append(line.substr(2));
        }
      };
      package.write([&](std::string_view piece) {
        pending.append(piece);
        std::size_t from = 0;
        // A piece may end in the middle of a line, so only complete lines are handed on and the
        // rest waits in `pending`. take_line copies what it keeps, which is why the consumed part
        // can be erased afterwards.
        for (std::size_t feed = pending.find('\n'); feed != std::string::npos;
             feed = pending.find('\n', from)) {
          take_line(std::string_view(pending).substr(from, feed + 1 - from));
          from = feed + 1;
        }
        pending.erase(0, from);
      });
      if (!pending.empty()) take_line(pending);
      return summary;
    }
    // A package without the member also gives nothing, and the full parse in run_summaries then
    // settles on an empty summary.
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool has_summaries_table(Connection& db) {
  return db.query_has_row(
      "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'run_summaries'");
}

}  // namespace

namespace {

// A plain archive file that must exist, opened so that the summary index can be completed: for
// writing where the file may be written, else for reading only.
Connection open_for_summaries(const fs::path& path) {
  std::error_code error;
  // A path that is not a regular file goes straight to the read-only open, so the error the caller
  // sees is the one from there.
  if (!fs::is_regular_file(path, error)) return Connection(path, OpenMode::read_only);
  try {
    return Connection(path, OpenMode::read_write);
  } catch (const DatabaseError&) {
    // Without write access the summaries are still answered, but those read from packages are not
    // kept.
    return Connection(path, OpenMode::read_only);
  }
}

}  // namespace

// Loses nothing lasting: the index is derived from the stored packages, and run_summaries builds
// it again.
void drop_run_summaries(Connection& db) { db.exec("DROP TABLE IF EXISTS run_summaries"); }

// Takes each summary from the index where it can and from the stored package where it cannot, then
// stores what it had to read. A call on a writable connection may therefore write to the database,
// and the answer is the same whether or not that succeeds.
Json run_summaries(Connection& db, const std::optional<std::string>& contract_id) {
  // An empty contract id means no filter, just like an absent one.
  const bool filtered = contract_id && !contract_id->empty();
  const bool indexed = has_summaries_table(db);
  std::string sql = "SELECT runs.id, runs.contract_id, runs.month, runs.created_at, runs.rowid, ";
  // The LEFT JOIN keeps runs that have no index row yet. Without the table a NULL takes the same
  // place, so column 5 is the summary in both forms.
  sql += indexed ? "run_summaries.summary FROM runs LEFT JOIN run_summaries ON "
                   "run_summaries.run_rowid = runs.rowid"
                 : "NULL FROM runs";
  if (filtered) sql += " WHERE runs.contract_id = ?";
  // The times are compared as text. A whole second still sorts before its fractions, since
  // "12:00:00+00:00" and "12:00:00.000005+00:00" differ first at "+" and ".", and "+" is the lower
  // byte. The id settles equal times, which keeps the order stable.
  sql += " ORDER BY runs.created_at DESC, runs.id DESC";
  Json rows = Json::array();
  // Collected during the query and written only after its statement has ended, so the index does
  // not change under the running join.
  std::vector<std::pair<std::int64_t, std::string>> missing;
  {
    Statement query(db, sql);
    if (filtered) query.bind_text(1, *contract_id);
    while (query.step()) {
      const std::int64_t rowid = query.column_int64(4);
      Json summary;
      bool found = false;
      if (!query.column_is_null(5)) {
        try {
          summary = load_json(query.column_text(5), true);
          // An index entry that is no object, or cannot be parsed, counts as missing and is
          // replaced below.
          found = summary.is_object();
        } catch (const Error&) {
          found = false;
        }
      }
      if (!found) {
        std::optional<Json> scanned = scanned_summary(CellReader(db, "runs", "package", rowid));
        // The costly path: the whole package is loaded and parsed because its text could not be
        // cut by lines.
        if (!scanned) {
          Statement whole(db, "SELECT package FROM runs WHERE rowid = ?");
          whole.bind_int64(1, rowid);
          whole.step();
          const Json package = load_json(whole.column_text(0), true);
          scanned =
              summary_without_lists(package.is_object() && package.contains("compliance_summary")
                                        ? package["compliance_summary"]
                                        : Json::object());
        }
        summary = std::move(*scanned);
        // The text is made before the summary is moved into its row.
        missing.emplace_back(rowid, canonical(summary));
      }
      Json row = Json::object();
      row["run_id"] = query.column_text(0);
      row["contract_id"] = query.column_is_null(1) ? Json(nullptr) : Json(query.column_text(1));
      row["month"] = query.column_is_null(2) ? Json(nullptr) : Json(query.column_text(2));
      row["created_at"] = query.column_text(3);
      row["summary"] = std::move(summary);
      rows.push_back(std::move(row));
    }
  }
  // What was read from the packages goes into the index, where the connection may write.
  if (!missing.empty() && !sqlite3_db_readonly(db.handle(), "main") &&
      sqlite3_get_autocommit(db.handle())) {
    // Never waits for another writer: the index is then written another time.
    sqlite3_busy_timeout(db.handle(), 0);
    try {
      // BEGIN fails inside an open transaction, which is why the write is tried only in autocommit
      // mode.
      Transaction transaction(db, TransactionMode::immediate);
      db.exec(RUN_SUMMARIES_SQL);
      Statement insert(db,
                       "INSERT OR REPLACE INTO run_summaries (run_rowid, summary) VALUES (?, ?)");
      for (const auto& [rowid, text] : missing) {
        insert.reset();
        insert.bind_int64(1, rowid).bind_text(2, text).run();
      }
      transaction.commit();
    } catch (const Error&) {
      // An index that cannot be written now is read from the packages again next time.
    }
    // Reached after success and failure alike, as the handler above swallows the error, so the
    // connection gets its usual waiting time back.
    sqlite3_busy_timeout(db.handle(), Connection::BUSY_TIMEOUT_MS);
  }
  return rows;
}

// Keeps the order and filter of run_summaries. Members are moved out of its result, which belongs
// to this call alone.
Json run_history(Connection& db, const std::optional<std::string>& contract_id) {
  Json rows = Json::array();
  for (Json& run : run_summaries(db, contract_id)) {
    Json row = Json::object();
    row["run_id"] = std::move(run["run_id"]);
    row["contract_id"] = std::move(run["contract_id"]);
    row["month"] = std::move(run["month"]);
    row["created_at"] = std::move(run["created_at"]);
    const auto status = run["summary"].find("status");
    // A run whose summary has no status is still listed, with null.
    row["status"] = status != run["summary"].end() ? std::move(*status) : Json(nullptr);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The file may be written to although this only asks for data, because run_summaries completes the
// index.
Json run_history(const fs::path& path, const std::optional<std::string>& contract_id) {
  Connection db = open_for_summaries(path);
  return run_history(db, contract_id);
}

Json run_summaries(const fs::path& path, const std::optional<std::string>& contract_id) {
  Connection db = open_for_summaries(path);
  return run_summaries(db, contract_id);
}

}  // namespace corvalen
