// A small RAII layer over the SQLite interface of SQLCipher: connections, statements with bound
// parameters, transactions and savepoints that roll back unless they are finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace corvalen {

// A failure reported by the database; the message is the database's own.
class DatabaseError : public Error {
 public:
  explicit DatabaseError(const std::string& message, int code = 0) : Error(message), code_(code) {}
  // The SQLite result code (extended where available), 0 when unknown.
  int code() const { return code_; }

 private:
  int code_;
};

enum class OpenMode {
  create,      // read-write, creating a missing file
  read_write,  // read-write, the file must exist
  read_only,
};

class Statement;

// One open database connection. Opening silences SQLCipher's own log lines first and sets a
// 5,000 ms busy time-out, so concurrent writers wait for each other instead of failing at once.
// Turns on SQLite's defensive mode and turns the trust of the schema off on a new connection, as
// every connection of the system has it; throws DatabaseError when the library refuses.
void harden_connection(sqlite3* db);

class Connection {
 public:
  static constexpr int BUSY_TIMEOUT_MS = 5000;

  Connection() = default;
  // Opens `path` ("" or ":memory:" is not special-cased: pass open_memory for that).
  explicit Connection(const std::filesystem::path& path, OpenMode mode = OpenMode::create);
  static Connection open_memory();
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool is_open() const { return db_ != nullptr; }
  // The raw handle, for the online backup, serialisation and keying.
  sqlite3* handle() const { return db_; }
  void close();

  // Runs SQL text without parameters (several statements allowed); rows are discarded.
  void exec(const std::string& sql);
  Statement prepare(std::string_view sql);
  // The first column of the first row of a parameterless query as text; "" when no row or null.
  std::string query_text(std::string_view sql);
  // True when the query answers at least one row.
  bool query_has_row(std::string_view sql);
  // The bytes of the TEXT or BLOB value in `column` of the row `rowid` of `table`, read straight
  // into the result with SQLite's incremental I/O, so that no second copy of a large value is
  // made. `table` and `column` are the system's own names, never outside input.
  std::string read_value(const char* table, const char* column, std::int64_t rowid);
  // Rows changed by the last statement.
  std::int64_t changes() const;

  // Throws DatabaseError with the connection's message unless rc is SQLITE_OK/ROW/DONE.
  void check(int rc) const;
  std::string error_message() const;

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement; parameters are bound by 1-based index, columns read by 0-based index.
// bind_text and bind_blob copy the bytes; the _ref forms do not (for large documents), and their
// bytes must then stay alive until the statement is stepped and reset.
class Statement {
 public:
  Statement() = default;
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind_text(int index, std::string_view text);
  Statement& bind_blob(int index, std::string_view bytes);
  Statement& bind_text_ref(int index, std::string_view text);
  Statement& bind_blob_ref(int index, std::string_view bytes);
  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind_null(int index);

  // Advances: true when a row is available, false when the statement is done.
  bool step();
  // Steps to completion, expecting no row (for INSERT/UPDATE/DDL).
  void run();
  void reset();

  int column_count() const;
  std::string column_name(int index) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int index) const;
  bool column_is_null(int index) const;
  std::string column_text(int index) const;
  std::string column_blob(int index) const;
  std::int64_t column_int64(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Incremental reads of one TEXT or BLOB cell, so that a large value is never loaded whole.
class CellReader {
 public:
  CellReader(Connection& db, const char* table, const char* column, std::int64_t rowid);
  ~CellReader();
  CellReader(const CellReader&) = delete;
  CellReader& operator=(const CellReader&) = delete;

  std::size_t size() const { return size_; }
  // Appends up to `length` bytes from `offset` to `out` (fewer at the end of the value); returns
  // how many were appended.
  std::size_t read(std::size_t offset, std::size_t length, std::string& out) const;

 private:
  Connection& db_;
  sqlite3_blob* blob_ = nullptr;
  std::size_t size_ = 0;
};

// Incremental writes into one TEXT or BLOB cell of a known length, in order from its start, so
// that a large value is never held whole. The value keeps its storage class.
class CellWriter {
 public:
  CellWriter(Connection& db, const char* table, const char* column, std::int64_t rowid);
  ~CellWriter();
  CellWriter(const CellWriter&) = delete;
  CellWriter& operator=(const CellWriter&) = delete;

  std::size_t size() const { return size_; }
  std::size_t written() const { return written_; }
  // Writes `piece` after what was written; throws Error when it would pass the cell's length.
  void write(std::string_view piece);
  // Throws Error unless exactly the cell's length was written; closes the cell.
  void finish();

 private:
  Connection& db_;
  sqlite3_blob* blob_ = nullptr;
  std::size_t size_ = 0;
  std::size_t written_ = 0;
};

enum class TransactionMode { deferred, immediate, exclusive };

// BEGIN ... COMMIT; rolls back in its destructor unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection, TransactionMode mode = TransactionMode::deferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  void rollback();
  bool active() const { return active_; }

 private:
  Connection& connection_;
  bool active_ = false;
};

// SAVEPOINT name ... RELEASE name; rolls back to the savepoint and releases it in its destructor
// unless released. The name must be a plain identifier (letters, digits, underscores).
class Savepoint {
 public:
  Savepoint(Connection& connection, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void release();
  // ROLLBACK TO name, then RELEASE name.
  void rollback();
  bool active() const { return active_; }

 private:
  Connection& connection_;
  std::string name_;
  bool active_ = false;
};

}  // namespace corvalen
