// RAII wrappers over the sqlite3 C interface of SQLCipher.
#include "storage/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <utility>

namespace corvalen {

namespace {

// Reads the message and code from the connection, so it must run before another call on that
// connection replaces them. Without a connection the text comes from the result code alone.
[[noreturn]] void throw_db(sqlite3* db, int rc) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  throw DatabaseError(text != nullptr ? text : "database error", code);
}

// A row and the end of the rows are results of stepping, not errors.
bool ok(int rc) { return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE; }

// A savepoint name cannot be bound as a parameter and goes into the SQL unquoted, so it is held to
// ASCII letters, digits and underscores, with no digit first: "sp_1" passes, "1sp" and "a b" do
// not.
bool plain_identifier(const std::string& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (digit && i > 0))) return false;
  }
  return true;
}

// A database file the library would create with its default mode (0644 less the umask) is made
// empty and owner-only beforehand: archives hold customer data. The library's journal files take
// the database file's mode. A symbolic link at the name is never followed.
void create_owner_only_file(const std::string& name) {
  // O_EXCL makes the call fail for a file that already exists, so its mode and content are not
  // touched.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The umask may have taken bits from the mode given to open, so it is set again on the
  // descriptor.
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // An existing file, or one that cannot be made here, is left to the library to open or refuse.
}

}  // namespace

void harden_connection(sqlite3* db) {
  // Databases come from elsewhere (backups, copies, older folders): the schema may not change the
  // database file by other means than SQL, and functions with side effects never run from it.
  int defensive = 0;
  // Both variables start at the opposite of the wanted state. A library that returns success
  // without applying or reporting a setting therefore still fails the test below.
  int trusted = 1;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) != SQLITE_OK ||
      defensive != 1 || trusted != 0) {
    throw DatabaseError("The database connection could not be made safe for outside files");
  }
}

// ---- Connection ----

Connection::Connection(const std::filesystem::path& path, OpenMode mode) {
  int flags = 0;
  switch (mode) {
    case OpenMode::create:
      flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::read_write:
      flags = SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::read_only:
      flags = SQLITE_OPEN_READONLY;
      break;
  }
  // A relative name beginning with "file:" would be read as a URI where URIs are enabled.
  std::string name = path.string();
  // The name "file:x.db" becomes "./file:x.db", which names the same file but has no URI scheme.
  if (name.rfind("file:", 0) == 0) name = "./" + name;
  // This must come before the open, which would otherwise create the file with the default mode.
  // The in-memory name stands for no file.
  if (mode == OpenMode::create && name != ":memory:") create_owner_only_file(name);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  // A failed open usually still hands back a handle that holds the error and has to be closed. The
  // message is taken first, because closing destroys it; closing a null handle does nothing.
  if (rc != SQLITE_OK) {
    DatabaseError error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
                        db != nullptr ? sqlite3_extended_errcode(db) : rc);
    sqlite3_close_v2(db);
    throw error;
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  // The destructor does not run for a constructor that throws, so the handle is closed here by
  // hand.
  try {
    // SQLCipher writes its own log lines to standard error; silence them before anything else.
    exec("PRAGMA cipher_log_source = NONE");
    harden_connection(db_);
    // With a timeout set, a locked database is retried for a while before SQLITE_BUSY comes back.
    check(sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS));
  } catch (...) {
    close();
    throw;
  }
}

// Each call opens a separate, private database that disappears when its connection is closed.
Connection Connection::open_memory() { return Connection(":memory:", OpenMode::create); }

Connection::~Connection() { close(); }

// The source is left without a handle, so its destructor closes nothing. Statements hold the
// sqlite3 handle rather than this object and keep working after the move.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Can be called again without effect, as the handle is cleared the first time.
void Connection::close() {
  if (db_ != nullptr) {
    // close_v2 defers the close until every statement is finalized, so no handle leaks.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Connection::check(int rc) const {
  if (!ok(rc)) throw_db(db_, rc);
}

std::string Connection::error_message() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "database is closed";
}

// The text may hold several statements separated by semicolons; any rows they return are dropped.
void Connection::exec(const std::string& sql) {
  if (db_ == nullptr) throw DatabaseError("database is closed");
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied before being freed. It can be null, and
    // then the general text for the code is used.
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw DatabaseError(text, sqlite3_extended_errcode(db_));
  }
  sqlite3_free(message);
}

Statement Connection::prepare(std::string_view sql) { return Statement(*this, sql); }

// Gives the first column of the first row. No row, NULL and an empty text all give "", so a caller
// that must tell them apart needs a Statement.
std::string Connection::query_text(std::string_view sql) {
  Statement statement(*this, sql);
  if (!statement.step() || statement.column_count() == 0 || statement.column_is_null(0)) return "";
  return statement.column_text(0);
}

std::string Connection::read_value(const char* table, const char* column, std::int64_t rowid) {
  sqlite3_blob* blob = nullptr;
  const int rc = sqlite3_blob_open(db_, "main", table, column, rowid, 0, &blob);
  if (rc != SQLITE_OK) {
    // The message is copied before the handle is closed, because closing may replace the
    // connection's last error.
    const std::string message = error_message();
    sqlite3_blob_close(blob);
    throw DatabaseError(message, rc);
  }
  std::string value;
  try {
    // Allocating a large value can throw, and the blob handle has no owner that would close it,
    // hence the catch.
    value.resize(static_cast<std::size_t>(sqlite3_blob_bytes(blob)));
  } catch (...) {
    sqlite3_blob_close(blob);
    throw;
  }
  // Read in pieces: a single read is limited to what an int can count.
  constexpr std::size_t PIECE = std::size_t{1} << 30;
  // A value of 1.5 GiB is read as 1 GiB at offset 0 and the remaining half at offset 1 GiB. An
  // empty value makes no read at all.
  for (std::size_t at = 0; at < value.size(); at += PIECE) {
    const std::size_t n = std::min(PIECE, value.size() - at);
    const int read =
        sqlite3_blob_read(blob, value.data() + at, static_cast<int>(n), static_cast<int>(at));
    if (read != SQLITE_OK) {
      const std::string message = error_message();
      sqlite3_blob_close(blob);
      throw DatabaseError(message, read);
    }
  }
  // Closing frees the handle even when it reports an error, so no second close is needed if this
  // throws.
  check(sqlite3_blob_close(blob));
  return value;
}

// One step is enough to know; the statement is finalized on return without reading further rows.
bool Connection::query_has_row(std::string_view sql) {
  Statement statement(*this, sql);
  return statement.step();
}

std::int64_t Connection::changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

// ---- Statement ----

Statement::Statement(Connection& connection, std::string_view sql) : db_(connection.handle()) {
  if (db_ == nullptr) throw DatabaseError("database is closed");
  // The length is passed, so the view need not end in a zero byte. No tail is asked for: the first
  // statement is compiled and text after it is not looked at.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw_db(db_, rc);
  }
  // Text with only spaces or comments compiles without an error but yields no statement.
  if (stmt_ == nullptr) throw DatabaseError("empty SQL statement");
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized first, or its handle would be lost.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

namespace {

void bind_bytes(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view bytes, bool text,
                bool copy) {
  // A non-null pointer even for empty values, so that "" stays text or blob rather than NULL.
  const char* data = bytes.data() != nullptr ? bytes.data() : "";
  // With SQLITE_TRANSIENT the library takes its own copy before the call returns. With
  // SQLITE_STATIC it keeps the pointer, and the caller's bytes must outlast the binding.
  const auto destructor = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  const int rc = text
                     ? sqlite3_bind_text64(stmt, index, data, bytes.size(), destructor, SQLITE_UTF8)
                     : sqlite3_bind_blob64(stmt, index, data, bytes.size(), destructor);
  if (rc != SQLITE_OK) throw_db(db, rc);
}

}  // namespace

// The text is copied, so it may be a temporary. Parameter indexes start at 1, and the returned
// reference lets binds be chained.
Statement& Statement::bind_text(int index, std::string_view text) {
  bind_bytes(db_, stmt_, index, text, true, true);
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  bind_bytes(db_, stmt_, index, bytes, false, true);
  return *this;
}

// Nothing is copied, which spares large values a second buffer. The bytes must stay in place and
// unchanged until the parameter is bound again, reset() is called or the statement is finalized.
Statement& Statement::bind_text_ref(int index, std::string_view text) {
  bind_bytes(db_, stmt_, index, text, true, false);
  return *this;
}

// The same lifetime rule as for bind_text_ref() applies to these bytes.
Statement& Statement::bind_blob_ref(int index, std::string_view bytes) {
  bind_bytes(db_, stmt_, index, bytes, false, false);
  return *this;
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw_db(db_, rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) throw_db(db_, rc);
  return *this;
}

// True means a row is ready for the column methods, whose values belong to it until the next step
// or reset. False means the statement is finished; anything else throws, including a database
// still locked after the busy timeout.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_db(db_, rc);
}

// Steps to the end and ignores any rows, because a statement that returns rows is not complete
// after its first step.
void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
  // has already thrown.
  sqlite3_reset(stmt_);
  // Resetting alone keeps the bindings. Clearing them makes the parameters NULL, so no value from
  // the previous round is used again, and lets go of bytes bound by reference.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

// Ask this before column_text() or column_blob(): those may convert the value, after which SQLite
// no longer defines the type it reports.
bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::string Statement::column_text(int index) const {
  const auto* text = sqlite3_column_text(stmt_, index);
  // The size is asked for after the text, since fetching the text may convert the value and change
  // its length. Using the size also keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, index);
  // A null pointer means either SQL NULL or a failed allocation, and the error code tells which.
  if (text == nullptr) {
    if (sqlite3_errcode(db_) == SQLITE_NOMEM) throw DatabaseError("out of memory");
    return "";
  }
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string Statement::column_blob(int index) const {
  const void* data = sqlite3_column_blob(stmt_, index);
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) {
    // An empty blob also gives a null pointer, so null with a size above zero can only be a failed
    // allocation.
    if (size > 0 || sqlite3_errcode(db_) == SQLITE_NOMEM) throw DatabaseError("out of memory");
    return "";
  }
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// SQLite converts other types: NULL gives 0, and text gives the number it begins with, or 0.
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

// ---- Transaction ----

Transaction::Transaction(Connection& connection, TransactionMode mode) : connection_(connection) {
  // A deferred transaction takes no lock until its first read or write. An immediate one claims
  // the write lock now, so a conflict shows up at BEGIN rather than at a later write.
  switch (mode) {
    case TransactionMode::deferred:
      connection_.exec("BEGIN");
      break;
    case TransactionMode::immediate:
      connection_.exec("BEGIN IMMEDIATE");
      break;
    case TransactionMode::exclusive:
      connection_.exec("BEGIN EXCLUSIVE");
      break;
  }
  active_ = true;
}

// Leaving the scope without commit(), for example through an exception, undoes the writes. Nothing
// may escape, because an exception leaving a destructor ends the program.
Transaction::~Transaction() {
  if (active_) {
    try {
      rollback();
    } catch (...) {
      // A failed rollback leaves the transaction to be discarded when the connection closes.
    }
  }
}

// If COMMIT throws, active_ is still true, and the destructor rolls the transaction back.
void Transaction::commit() {
  connection_.exec("COMMIT");
  active_ = false;
}

void Transaction::rollback() {
  // Cleared first, so that the destructor does not try a failed rollback again.
  active_ = false;
  // SQLite ends a transaction by itself after some errors, such as a full disk. Autocommit is then
  // on again, and a ROLLBACK would fail with no transaction active.
  if (connection_.is_open() && sqlite3_get_autocommit(connection_.handle()) == 0) {
    connection_.exec("ROLLBACK");
  }
}

// ---- Savepoint ----

Savepoint::Savepoint(Connection& connection, std::string name)
    : connection_(connection), name_(std::move(name)) {
  if (!plain_identifier(name_)) throw DatabaseError("invalid savepoint name");
  connection_.exec("SAVEPOINT " + name_);
  active_ = true;
}

Savepoint::~Savepoint() {
  if (active_) {
    try {
      rollback();
    } catch (...) {
      // The enclosing transaction (or closing the connection) discards the writes.
    }
  }
}

// The writes become part of the enclosing transaction and can still be undone with it; if there is
// none, releasing the savepoint commits them.
void Savepoint::release() {
  connection_.exec("RELEASE " + name_);
  active_ = false;
}

void Savepoint::rollback() {
  active_ = false;
  // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE has to follow to
  // remove it.
  connection_.exec("ROLLBACK TO " + name_);
  connection_.exec("RELEASE " + name_);
}

CellReader::CellReader(Connection& db, const char* table, const char* column, std::int64_t rowid)
    : db_(db) {
  const int rc = sqlite3_blob_open(db.handle(), "main", table, column, rowid, 0, &blob_);
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    db.check(rc);
  }
  size_ = static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
}

CellReader::~CellReader() { sqlite3_blob_close(blob_); }

// Appends to `out` rather than replacing it, and returns how many bytes were added, 0 at or past
// the end. With a size of 10, offset 8 and length 5, it adds 2.
std::size_t CellReader::read(std::size_t offset, std::size_t length, std::string& out) const {
  if (offset >= size_) return 0;
  length = std::min(length, size_ - offset);
  const std::size_t at = out.size();
  out.resize(at + length);
  const int rc =
      sqlite3_blob_read(blob_, out.data() + at, static_cast<int>(length), static_cast<int>(offset));
  if (rc != SQLITE_OK) {
    // A failed read gives `out` back at its former length, without the unfilled bytes.
    out.resize(at);
    db_.check(rc);
  }
  return length;
}

// Opened for writing. Writing through a blob handle cannot change a value's length, so the cell
// must already have its final size.
CellWriter::CellWriter(Connection& db, const char* table, const char* column, std::int64_t rowid)
    : db_(db) {
  const int rc = sqlite3_blob_open(db.handle(), "main", table, column, rowid, 1, &blob_);
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    db.check(rc);
  }
  size_ = static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
}

CellWriter::~CellWriter() { sqlite3_blob_close(blob_); }

void CellWriter::write(std::string_view piece) {
  // The whole piece is checked before any of it is written: with size 10 and 8 written, a piece of
  // 3 is refused. This also keeps written_ from passing size_, so the subtraction cannot wrap.
  // After finish() there is no handle, and even an empty piece is refused.
  if (blob_ == nullptr || piece.size() > size_ - written_) {
    throw Error("Stored text is longer than its measured length");
  }
  constexpr std::size_t MOST = std::size_t{1} << 30;  // one write counts in an int
  for (std::size_t at = 0; at < piece.size(); at += MOST) {
    const std::size_t n = std::min(MOST, piece.size() - at);
    const int rc = sqlite3_blob_write(blob_, piece.data() + at, static_cast<int>(n),
                                      static_cast<int>(written_));
    if (rc != SQLITE_OK) db_.check(rc);
    written_ += n;
  }
}

void CellWriter::finish() {
  // If bytes are missing, the handle stays open and the destructor closes it.
  if (written_ != size_) throw Error("Stored text is shorter than its measured length");
  const int rc = sqlite3_blob_close(blob_);
  // Closing frees the handle even when it returns an error, so the pointer is cleared before
  // check() can throw; otherwise the destructor would close it twice.
  blob_ = nullptr;
  db_.check(rc);
}

}  // namespace corvalen
