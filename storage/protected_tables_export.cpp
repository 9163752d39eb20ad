// The export of a plain archive into a new keyed database: one read-only, unkeyed connection
// attaches the target, exports into it inside one read transaction and compares every row of both.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <sqlcipher/sqlite3.h>

#include "core/errors.h"
#include "storage/protected_tables.h"
#include "storage/sqlite.h"
#include "storage/staffing_drafts_table.h"

namespace corvalen::protected_tables {

namespace fs = std::filesystem;

namespace {

// The order in which each archive table's rows are compared.
struct Reconciled {
  const char* table;
  const char* order;
};
constexpr Reconciled RECONCILED[] = {
    {"metadata", "key"},
    {"files", "id"},
    {"contracts", "id, revision"},
    {"entities", "contract_id, id"},
    {"aliases", "contract_id, kind, source_system, external_key"},
    {"runs", "id"},
    {"submissions", "run_id"},
};

// A file: URI for a path, every byte outside the unreserved set percent-encoded.
std::string file_uri(const fs::path& path, const char* query) {
  std::string uri = "file:";
  for (const unsigned char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?" + query;
}

// The one migration connection. It is opened through a read-only URI rather than with read-only
// flags, because an attached database inherits the connection's flags and the keyed target must
// be created by the attachment.
class SourceConnection {
 public:
  explicit SourceConnection(const fs::path& path) {
    const std::string uri = file_uri(path, "mode=ro");
    const int rc = sqlite3_open_v2(
        uri.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      close();
      throw DatabaseError(message, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    exec("PRAGMA cipher_log_source = NONE");
    try {
      harden_connection(db_);
    } catch (...) {
      close();
      throw;
    }
    check(sqlite3_busy_timeout(db_, Connection::BUSY_TIMEOUT_MS));
  }
  ~SourceConnection() { close(); }
  SourceConnection(const SourceConnection&) = delete;
  SourceConnection& operator=(const SourceConnection&) = delete;

  void close() {
    if (db_ != nullptr) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
  }
  void check(int rc) const {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
      throw DatabaseError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
    }
  }
  void exec(const std::string& sql) {
    check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
  }
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Query {
 public:
  Query(SourceConnection& db, const std::string& sql) : db_(db) {
    db_.check(sqlite3_prepare_v2(db_.handle(), sql.c_str(), -1, &stmt_, nullptr));
  }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void bind_text(int index, std::string_view text) {
    db_.check(
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
  }
  void bind_blob(int index, std::string_view bytes) {
    db_.check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                                SQLITE_STATIC));
  }
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    db_.check(rc);
    return false;
  }
  // The first column of the first row as text; nothing when there is no row.
  std::optional<std::string> first_text() {
    if (!step()) return std::nullopt;
    const unsigned char* text = sqlite3_column_text(stmt_, 0);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  SourceConnection& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Same type and same value in every column.
bool same_row(sqlite3_stmt* a, sqlite3_stmt* b) {
  const int count = sqlite3_column_count(a);
  if (count != sqlite3_column_count(b)) return false;
  for (int i = 0; i < count; ++i) {
    const int type = sqlite3_column_type(a, i);
    if (type != sqlite3_column_type(b, i)) return false;
    switch (type) {
      case SQLITE_INTEGER:
        if (sqlite3_column_int64(a, i) != sqlite3_column_int64(b, i)) return false;
        break;
      case SQLITE_FLOAT:
        if (sqlite3_column_double(a, i) != sqlite3_column_double(b, i)) return false;
        break;
      case SQLITE_NULL:
        break;
      default: {
        const void* x = sqlite3_column_blob(a, i);
        const int nx = sqlite3_column_bytes(a, i);
        const void* y = sqlite3_column_blob(b, i);
        const int ny = sqlite3_column_bytes(b, i);
        if (nx != ny || (nx > 0 && std::memcmp(x, y, static_cast<std::size_t>(nx)) != 0))
          return false;
      }
    }
  }
  return true;
}

// Compares every row of main.table with protected.table in the given order.
void reconcile(SourceConnection& db, const std::string& table, const std::string& order,
               const char* message) {
  Query plain(db, "SELECT * FROM main." + table + " ORDER BY " + order);
  Query copy(db, "SELECT * FROM protected." + table + " ORDER BY " + order);
  for (;;) {
    const bool a = plain.step();
    const bool b = copy.step();
    if (a != b) throw Error(message);
    if (!a) return;
    if (!same_row(plain.handle(), copy.handle())) throw Error(message);
  }
}

}  // namespace

void export_plain_archive(const fs::path& plain, const fs::path& database, const Secret& key) {
  SourceConnection db(plain);
  {
    Query version(db, "PRAGMA cipher_version");
    const std::string text = version.first_text().value_or("");
    if (text.substr(0, text.find('.')) != "4") {
      throw Error("Unsupported SQLCipher runtime");
    }
  }
  db.exec("PRAGMA temp_store = MEMORY");
  {
    const std::string target_file = database.string();  // bound without a copy
    Query attach(db, "ATTACH DATABASE ? AS protected KEY ?");
    attach.bind_text(1, target_file);
    attach.bind_blob(2, key.view());
    attach.step();
  }
  scrub_stack();
  db.exec("PRAGMA protected.cipher_compatibility = 4");
  {
    // Community builds do not answer cipher_status; there the codec attached to the target is
    // what answers cipher_provider.
    Query status(db, "PRAGMA protected.cipher_status");
    const std::optional<std::string> answer = status.first_text();
    bool active = answer == std::optional<std::string>("1");
    if (!answer) {
      Query provider(db, "PRAGMA protected.cipher_provider");
      active = !provider.first_text().value_or("").empty();
    }
    if (!active) {
      throw Error("Migration target encryption is not active");
    }
  }
  db.exec("BEGIN");
  try {
    { Query(db, "SELECT sqlcipher_export('protected')").step(); }
    bool has_staffing = false;
    {
      Query table(
          db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'staffing_drafts'");
      has_staffing = table.step();
    }
    if (has_staffing) {
      // A second reader sees the same state: the open read transaction keeps writers from
      // committing meanwhile.
      Connection reader(plain, OpenMode::read_only);
      staffing_drafts::validate(reader);
      reader.close();
      reconcile(db, "staffing_drafts", "report_sha256",
                "Staffing draft migration reconciliation failed");
    }
    for (const Reconciled& r : RECONCILED) {
      reconcile(db, r.table, r.order, "Migration archive reconciliation failed");
    }
    db.exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  db.exec("DETACH DATABASE protected");
  db.close();
}

}  // namespace corvalen::protected_tables
