// The archive database: every input's bytes, contract revisions, accumulated identities, runs and
// submission references, in one SQLite (or SQLCipher) file that only ever grows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "storage/secret.h"
#include "storage/sqlite.h"

namespace corvalen {

// The current time as text; injected so that tests can make timestamps reproducible.
using Clock = std::function<std::string()>;

// UTC ISO 8601 with microseconds and "+00:00"; the point and digits are left out when zero
// ("2026-08-06T14:03:27.123456+00:00", "2026-08-06T14:03:27+00:00").
std::string format_timestamp(std::chrono::sys_time<std::chrono::microseconds> time);
// The default clock: format_timestamp of the current UTC time.
std::string utc_now();

// The archive schema's version text kept in metadata.
inline constexpr const char* ARCHIVE_SCHEMA_VERSION = "1";
// One archive table: its name, its columns in declared order and its CREATE statement.
struct ArchiveTable {
  std::string name;
  std::vector<std::string> columns;
  std::string create_sql;
};
// The seven archive tables, in creation order.
const std::vector<ArchiveTable>& archive_tables();

// A refusal of configure: an entity's kind or an alias's entity would change.
class IdentityConflict : public Error {
 public:
  using Error::Error;
};

class Store {
 public:
  // Opens or creates the archive at `path`. With a passphrase the file is opened through
  // connect_encrypted; otherwise as plain SQLite. An empty clock means utc_now.
  explicit Store(const std::filesystem::path& path, Clock clock = {},
                 const Secret* archive_passphrase = nullptr);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  virtual ~Store();

  // BEGIN ... COMMIT on the store's connection; rolls back when it ends uncommitted.
  class Transaction {
   public:
    explicit Transaction(Store& store, TransactionMode mode = TransactionMode::deferred)
        : transaction_(store.db_, mode) {}
    void commit() { transaction_.commit(); }
    void rollback() { transaction_.rollback(); }

   private:
    corvalen::Transaction transaction_;
  };

  // Discards uncommitted changes.
  void close();

  // {"file_id", "imported_at"}: stores the bytes once; the first import time stays.
  Json archive(std::string_view data);
  // The same when the caller has already taken file_id = digest(data).
  Json archive(std::string_view data, const std::string& file_id);
  // The same with the import time already taken from the clock (it is not asked again).
  Json archive(std::string_view data, const std::string& file_id, const std::string& now);
  // The first import time of a stored file, if stored.
  std::optional<std::string> imported_at(const std::string& file_id);
  // Records a validated configuration's revision, entities and aliases; throws IdentityConflict.
  void configure(const Json& config);
  // configure inside a savepoint of the open transaction: on a conflict only this
  // configuration's writes are undone, and the conflict's message is returned.
  std::optional<std::string> configure_unless_conflict(const Json& config);
  // {"entities": [...], "aliases": [...]} of the contract, byte-wise ordered.
  Json identity_snapshot(std::string_view contract_id);
  // Stores a run unless one with that id is stored.
  void save_run(const std::string& run_id, const Json& config, const Json& snapshot,
                const Json& package);
  // The same with canonical texts already made (avoids writing large documents twice).
  void save_run_text(const std::string& run_id, const Json& config, std::string_view snapshot_text,
                     std::string_view package_text);
  // Inserts the row of a run unless one with that id is stored, its snapshot and package TEXT
  // values of the given lengths still unwritten (run_writer writes them); returns the new row, or
  // nothing when the run was stored already. Only SQLite's record of the row is made whole.
  std::optional<std::int64_t> insert_run_row(const std::string& run_id, const Json& config,
                                             std::size_t snapshot_length,
                                             std::size_t package_length);
  // Writes the "snapshot" or "package" text of a row made by insert_run_row, in pieces.
  std::unique_ptr<CellWriter> run_writer(std::int64_t row, const char* column);
  // Reads the stored "snapshot" or "package" text of a run in pieces; throws
  // Error("Unknown archived run").
  std::unique_ptr<CellReader> run_reader(const std::string& run_id, const char* column);
  // Hands the stored "snapshot" or "package" text of a run to `take` in order, a few megabytes
  // at a time; throws Error("Unknown archived run").
  void read_text_pieces(const std::string& run_id, const char* column,
                        const std::function<void(std::string_view)>& take);
  // (snapshot, package); throws Error("Unknown archived run").
  std::pair<Json, Json> load_run(const std::string& run_id);
  // (snapshot text, package text) as stored; throws Error("Unknown archived run").
  std::pair<std::string, std::string> load_run_text(const std::string& run_id);
  // The stored snapshot text alone; throws Error("Unknown archived run").
  std::string snapshot_text(const std::string& run_id);
  // The stored package text alone; throws Error("Unknown archived run").
  std::string package_text(const std::string& run_id);
  // Stores a filing reference in a transaction of its own.
  void record_submission(const std::string& run_id, const std::string& reference);
  // The run history, as run_history lists it.
  Json history(const std::optional<std::string>& contract_id);
  // The runs' compliance summaries without their contribution lists, as run_summaries lists them.
  Json summaries(const std::optional<std::string>& contract_id);
  // Records a stored run's summary in the summary index (inside the caller's transaction).
  void index_summary(const std::string& run_id, const Json& summary);
  // The compliance trend of a contract's runs and the plan basis of one run (storage/trend.h).
  Json trend(const std::string& contract_id);
  Json plan_basis(const std::string& run_id);

  // The archived bytes of a file, if stored.
  std::optional<std::string> file_data(const std::string& file_id);

  // The staffing draft stored under a report key: (draft bytes, version tag), or nothing.
  std::optional<std::pair<std::string, std::string>> staffing_draft(const std::string& report_key);
  // Compare-and-save of a staffing draft (see staffing_drafts::save); returns the new tag.
  std::string save_staffing_draft(const std::string& report_key, std::string_view data,
                                  const std::optional<std::string>& expected);

  // Copies the whole database into the open connection `to` with the online backup.
  void copy_into(Connection& to);

  std::string now() const { return clock_(); }

 protected:
  // For the store types built on this one (the protected workspace's tables).
  Connection& connection() { return db_; }

 private:
  // The row of a stored run; throws Error("Unknown archived run").
  std::int64_t run_row(const std::string& run_id);
  // One stored text of a run's row ("snapshot" or "package").
  std::string run_text(std::int64_t row, const char* column);

  Connection db_;
  Clock clock_;
};

// Copies the whole main database of `from` into the main database of `to` with the online backup.
void copy_database(Connection& from, Connection& to);

// The run history on an open archive connection, newest first: objects with run_id,
// contract_id, month, created_at and status. An empty or absent contract lists every run.
Json run_history(Connection& db, const std::optional<std::string>& contract_id);

// The index of the runs' compliance summaries: for each run, its summary's canonical text
// without the contribution lists (the members whose names end in "_contributions"), kept beside
// the runs so that a history or a trend never reads a stored package. It is made as each run is
// stored and is rebuilt from the stored packages wherever a row is missing (an archive from an
// earlier build, a migrated or restored one: restore drops it, since only the packages are
// proven).
inline constexpr const char* RUN_SUMMARIES_SQL =
    "CREATE TABLE IF NOT EXISTS run_summaries (run_rowid INTEGER PRIMARY KEY, summary TEXT NOT "
    "NULL)";
// A compliance summary without its contribution lists.
Json summary_without_lists(const Json& summary);
// The summaries of the runs of `contract_id` (every run when empty or absent), newest first:
// objects with run_id, contract_id, month, created_at and summary (as the index keeps it). Runs
// missing from the index are read from their stored packages, and added to it when `db` is
// writable.
Json run_summaries(Connection& db, const std::optional<std::string>& contract_id);
// run_summaries of the plain archive file at `path` (nothing is created).
Json run_summaries(const std::filesystem::path& path,
                   const std::optional<std::string>& contract_id);
// Drops the summary index of an archive (it is rebuilt as it is read).
void drop_run_summaries(Connection& db);

// Whether the stored snapshot text in `cell`, read in pieces, is laid out as the store writes it
// and digests to `run_id` without its "run_id" line.
bool snapshot_text_digests_to(const CellReader& cell, const std::string& run_id);

// Checks every files row's bytes and every runs row's snapshot against its identifier; throws
// Error(files_message) or Error(runs_message).
void check_archive_rows(Connection& db, const std::string& files_message,
                        const std::string& runs_message);

// The checks of a restored, read-only archive database, in their order: its staffing drafts, the
// database's integrity, the schema version, every table's columns, its references and its rows.
void check_restored_archive(Connection& db);
// The same on the database file at `path`, opened read-only.
void check_restored_archive(const std::filesystem::path& path);

// The run history of the plain archive file at `path` (nothing is created; the summary index is
// completed where the file may be written).
Json run_history(const std::filesystem::path& path, const std::optional<std::string>& contract_id);

// The size of the plain archive file's database image: its page count times its page size.
std::uint64_t archive_image_bytes(const std::filesystem::path& path);

// Copies the plain archive at `from` into the new file `to` with the online backup, then checks
// the copy's staffing drafts. The copy is written without syncing: it is a temporary that the
// caller packs into a file of its own.
void copy_archive_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvalen
