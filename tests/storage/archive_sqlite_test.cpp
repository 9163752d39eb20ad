// The SQLite wrapper: bound parameters, transactions and savepoints that undo unfinished work.
#include <gtest/gtest.h>

#include <sqlcipher/sqlite3.h>

#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::TempDir;

// Expects a table named t on the connection. An aggregate without GROUP BY yields exactly one row
// even for an empty table, so the result of step() needs no check.
std::int64_t count(Connection& db) {
  Statement statement(db, "SELECT count(*) FROM t");
  statement.step();
  return statement.column_int64(0);
}

TEST(ArchiveSqlite, ParametersAreBoundNeverSpliced) {
  Connection db = Connection::open_memory();
  db.exec("CREATE TABLE t (a, b, c, d)");
  const std::string hostile = "x'); DROP TABLE t; --";
  // The explicit length matters: built from the literal alone, the string would end at the leading
  // zero byte and be empty.
  const std::string blob("\0\x01\xff", 3);
  Statement insert(db, "INSERT INTO t VALUES (?, ?, ?, ?)");
  // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
  // would come back as -9007199254740992. Parameters count from 1, result columns from 0.
  insert.bind_text(1, hostile).bind_blob(2, blob).bind_int64(3, -9007199254740993LL).bind_null(4);
  insert.run();
  // SQLite refuses new bindings on a statement that has been stepped until it is reset.
  insert.reset();
  insert.bind_text(1, "").bind_blob(2, "").bind_int64(3, 0).bind_null(4);
  insert.run();

  Statement select(db, "SELECT a, b, c, d, typeof(a), typeof(b) FROM t ORDER BY rowid");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), hostile);
  EXPECT_EQ(select.column_blob(1), blob);
  EXPECT_EQ(select.column_int64(2), -9007199254740993LL);
  EXPECT_TRUE(select.column_is_null(3));
  EXPECT_EQ(select.column_name(0), "a");
  ASSERT_TRUE(select.step());
  // Empty text stays text and an empty blob stays a blob; neither turns into NULL.
  EXPECT_EQ(select.column_text(4), "text");
  EXPECT_EQ(select.column_text(5), "blob");
  EXPECT_EQ(select.column_blob(1), "");
  EXPECT_FALSE(select.step());
}

TEST(ArchiveSqlite, ErrorsCarryTheDatabaseMessage) {
  Connection db = Connection::open_memory();
  try {
    db.exec("SELECT * FROM missing_table");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "no such table: missing_table");
  }
  db.exec("CREATE TABLE t (id TEXT PRIMARY KEY)");
  db.exec("INSERT INTO t VALUES ('a')");
  Statement insert(db, "INSERT INTO t VALUES ('a')");
  try {
    insert.run();
    FAIL();
  } catch (const DatabaseError& e) {
    // This is the extended result code; the primary one, SQLITE_CONSTRAINT, would not tell a key
    // clash from other constraint failures.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed"), std::string::npos)
        << e.what();
  }
}

TEST(ArchiveSqlite, TransactionsRollBackUnlessCommitted) {
  Connection db = Connection::open_memory();
  db.exec("CREATE TABLE t (x)");
  {
    Transaction transaction(db, TransactionMode::immediate);
    db.exec("INSERT INTO t VALUES (1)");
  }
  // The count runs on the same connection, which would see its own uncommitted row, so 0 proves
  // that the insert was rolled back.
  EXPECT_EQ(count(db), 0);
  {
    Transaction transaction(db);
    db.exec("INSERT INTO t VALUES (1)");
    transaction.commit();
  }
  EXPECT_EQ(count(db), 1);
  // A failure inside the block unwinds through the destructor.
  try {
    Transaction transaction(db);
    db.exec("INSERT INTO t VALUES (2)");
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count(db), 1);
}

TEST(ArchiveSqlite, SavepointsUndoOnlyTheirOwnWrites) {
  Connection db = Connection::open_memory();
  db.exec("CREATE TABLE t (x)");
  Transaction transaction(db);
  db.exec("INSERT INTO t VALUES (1)");
  {
    Savepoint savepoint(db, "configuration");
    db.exec("INSERT INTO t VALUES (2)");
    savepoint.rollback();
  }
  {
    // Neither released nor rolled back, so leaving the scope has to undo the 3.
    Savepoint savepoint(db, "configuration");
    db.exec("INSERT INTO t VALUES (3)");
  }
  {
    Savepoint savepoint(db, "configuration");
    db.exec("INSERT INTO t VALUES (4)");
    // Releasing keeps the 4 only as part of the enclosing transaction; the commit below makes it
    // permanent.
    savepoint.release();
  }
  transaction.commit();
  Statement select(db, "SELECT group_concat(x) FROM t");
  select.step();
  EXPECT_EQ(select.column_text(0), "1,4");
  // A savepoint name is an identifier, which SQL cannot bind as a parameter, so an unsuitable name
  // has to be refused.
  EXPECT_THROW(Savepoint(db, "x; DROP TABLE t"), DatabaseError);
}

TEST(ArchiveSqlite, ReadOnlyConnectionsRefuseWritesAndMissingFiles) {
  TempDir dir;
  const auto path = dir / "db.sqlite";
  EXPECT_THROW(Connection(path, OpenMode::read_only), DatabaseError);
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    // The default mode creates the file, and the scope ends this connection before the read-only
    // one opens.
    Connection db(path);
    db.exec("CREATE TABLE t (x)");
  }
  Connection db(path, OpenMode::read_only);
  // SQLite keeps this timeout per connection, in milliseconds, so opening must have set it to five
  // seconds.
  EXPECT_EQ(db.query_text("PRAGMA busy_timeout"), "5000");
  EXPECT_THROW(db.exec("INSERT INTO t VALUES (1)"), DatabaseError);
}

}  // namespace
}  // namespace corvalen
