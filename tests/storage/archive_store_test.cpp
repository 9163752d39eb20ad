// The archive database: schema on opening, content-addressed files, revisions, identities, runs
// and submission references.
#include <gtest/gtest.h>

#include <sqlcipher/sqlite3.h>

#include <thread>

#include "archive_fixtures.h"
#include "core/errors.h"
#include "storage/sqlite.h"
#include "storage/store.h"
#include "support/clock.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::fixed_clock;
using testing::TempDir;
using testing::ticking_clock;

// The table name is pasted into the SQL because SQLite cannot bind a name as a parameter, so pass
// only fixed names. An aggregate without GROUP BY always yields one row, so one step() is enough
// and an empty table gives 0.
std::int64_t count_rows(Connection& db, const std::string& table) {
  Statement statement(db, "SELECT count(*) FROM " + table);
  statement.step();
  return statement.column_int64(0);
}

// Counted through a connection of its own, beside the store's.
std::int64_t count_rows(const std::filesystem::path& path, const std::string& table) {
  // A separate connection sees only what the store has committed, so these counts also tell
  // whether a write was made durable or is still inside an open transaction.
  Connection db(path, OpenMode::read_only);
  return count_rows(db, table);
}

std::vector<std::string> table_names(Connection& db) {
  std::vector<std::string> names;
  // In a new database the rows of sqlite_master are appended as tables are made, so rowid order is
  // creation order. The type filter leaves out the indexes SQLite makes for keys.
  Statement statement(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  while (statement.step()) names.push_back(statement.column_text(0));
  return names;
}

TEST(ArchiveTimestamp, MicrosecondsAreLeftOutWhenZero) {
  using namespace std::chrono;
  const sys_days day = year{2026} / 8 / 6;
  const auto base = time_point_cast<microseconds>(day + 14h + 3min + 27s);
  EXPECT_EQ(format_timestamp(base), "2026-08-06T14:03:27+00:00");
  EXPECT_EQ(format_timestamp(base + microseconds(123456)), "2026-08-06T14:03:27.123456+00:00");
  // The fraction is padded to six digits: 7 microseconds must give ".000007", as ".7" would read
  // as seven tenths of a second.
  EXPECT_EQ(format_timestamp(base + microseconds(7)), "2026-08-06T14:03:27.000007+00:00");
  // The real clock gives no fixed value, so only the shape is checked. Index 10 is the character
  // just after the ten of the date, with or without a fraction.
  const std::string now = utc_now();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_EQ(now[10], 'T');
}

TEST(ArchiveStore, NewFolderGetsTheSevenTablesInOrder) {
  TempDir dir;
  // Neither "a" nor "b" is made here, so opening the store has to create the parent folders as
  // well as the file.
  const auto path = dir / "a" / "b" / "ledger.sqlite";
  {
    Store store(path);
    // The store is still open at this point, so the schema must have been committed by the
    // constructor and not left for closing.
    Connection db(path, OpenMode::read_only);
    EXPECT_EQ(table_names(db),
              (std::vector<std::string>{"metadata", "files", "contracts", "entities", "aliases",
                                        "runs", "submissions"}));
    EXPECT_EQ(db.query_text("SELECT value FROM metadata WHERE key = 'schema_version'"), "1");
    // Columns in their declared order.
    for (const ArchiveTable& table : archive_tables()) {
      Statement info(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
      info.bind_text(1, table.name);
      std::vector<std::string> columns;
      while (info.step()) columns.push_back(info.column_text(0));
      EXPECT_EQ(columns, table.columns) << table.name;
    }
    // The store's connection enforces references: a submission of no stored run is refused.
    try {
      // SQLite enforces foreign keys per connection, so this has to go through the store's own
      // connection; trying it on another one would prove nothing about the store.
      store.record_submission("no such run", "SAM-1");
      ADD_FAILURE() << "a dangling reference was stored";
    } catch (const DatabaseError& e) {
      // SQLite keeps the primary code in the low byte of an extended one: a foreign key failure is
      // 787, and 787 & 0xff is 19, SQLITE_CONSTRAINT. The mask accepts either form.
      EXPECT_EQ(e.code() & 0xff, SQLITE_CONSTRAINT) << e.what();
    }
  }
  // Reopening keeps everything as it was.
  Store again(path);
  // A second opening must recognise the schema and not insert another version row.
  EXPECT_EQ(count_rows(path, "metadata"), 1);
}

TEST(ArchiveStore, ConnectionsMayCreateTheSameNewArchiveAtOnce) {
  // Only the first opening of a file creates the schema, so each round needs a new folder to run
  // the race again.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    const auto path = dir / "ledger.sqlite";
    // One slot per thread, sized beforehand, lets the threads report without a lock. The texts are
    // compared on the main thread after the joins.
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // The index is captured by value because the loop changes it while threads run; what is
      // captured by reference lives until after the joins. An exception leaving a thread would end
      // the whole process, hence the catch.
      threads.emplace_back([&, i] {
        try {
          Store store(path);
          // The contents differ per thread because equal bytes would be stored once; four rows in
          // files then show that no thread's write was lost.
          store.archive("bytes " + std::to_string(i));
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    Store store(path);
    EXPECT_EQ(count_rows(path, "files"), 4);
    EXPECT_EQ(count_rows(path, "metadata"), 1);
  }
}

TEST(ArchiveStore, RefusesForeignOrIncompleteSchemasWithoutChangingThem) {
  struct Case {
    const char* name;
    const char* setup;
  };
  // The first case has the right version row and six of the seven tables, so the version alone
  // must not be enough to be accepted. The second has no metadata table at all.
  const Case cases[] = {
      {"missing submissions",
       "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
       "INSERT INTO metadata VALUES ('schema_version', '1');"
       "CREATE TABLE files (id TEXT PRIMARY KEY, imported_at TEXT NOT NULL, data BLOB NOT NULL);"
       "CREATE TABLE contracts (id TEXT, revision TEXT, config TEXT);"
       "CREATE TABLE entities (contract_id TEXT, id TEXT, kind TEXT, data TEXT);"
       "CREATE TABLE aliases (contract_id TEXT, kind TEXT, source_system TEXT, external_key TEXT, "
       "entity_id TEXT);"
       "CREATE TABLE runs (id TEXT, contract_id TEXT, month TEXT, created_at TEXT, snapshot TEXT, "
       "package TEXT);"},
      {"unrelated table", "CREATE TABLE notes (x TEXT);"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir / "ledger.sqlite";
    {
      // The inner block closes this connection before the file's bytes are read and the store
      // tries to open it.
      Connection db(path);
      db.exec(c.setup);
    }
    // Comparing the whole file also catches changes that no table shows, such as a journal mode
    // written to the database header.
    const std::string before = testing::read_bytes(path);
    try {
      Store store(path);
      ADD_FAILURE() << c.name << " opened";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Unsupported local database schema") << c.name;
    }
    EXPECT_EQ(testing::read_bytes(path), before) << c.name;
  }
}

TEST(ArchiveStore, SchemaVersionMustBeTheTextOne) {
  // These are SQL literals, quotes included, since they are spliced into the UPDATE. ' 1' equals 1
  // as a number, so refusing it shows that the version is compared as text.
  for (const char* value : {"'2'", "1", "' 1'"}) {
    TempDir dir;
    const auto path = dir / "ledger.sqlite";
    { Store store(path); }
    {
      Connection db(path);
      db.exec(std::string("UPDATE metadata SET value = ") + value +
              " WHERE key = 'schema_version'");
    }
    // The integer 1 gets text affinity in a TEXT column and so is the text "1".
    if (std::string(value) == "1") {
      // The braces matter: Store(path) as a statement would declare a variable named path, not
      // open the store at that path.
      EXPECT_NO_THROW(Store{path});
      continue;
    }
    // The inner handler checks the message and throws again, so that EXPECT_THROW can check the
    // type; both are tested with one opening.
    EXPECT_THROW(
        {
          try {
            Store store(path);
          } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Unsupported local database schema");
            throw;
          }
        },
        Error)
        << value;
  }
  // A missing schema row is refused too.
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  { Store store(path); }
  {
    Connection db(path);
    // All seven tables stay in place and only the version row goes, so the refusal can come from
    // nothing else.
    db.exec("DELETE FROM metadata");
  }
  EXPECT_THROW(Store{path}, Error);
}

TEST(ArchiveStore, FurtherTablesAreToleratedAndLeftAlone) {
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  { Store store(path); }
  {
    Connection db(path);
    // The same kind of foreign table that is refused on its own is accepted here, because the
    // seven expected tables are present beside it.
    db.exec(
        "CREATE TABLE drafts (id TEXT); CREATE TABLE staffing_drafts (id TEXT);"
        "INSERT INTO drafts VALUES ('kept');");
  }
  Store store(path);
  EXPECT_EQ(Connection(path, OpenMode::read_only).query_text("SELECT id FROM drafts"), "kept");
}

// A schema holding what the store never makes is refused on opening, named, and left alone; the
// connections themselves refuse edits of the schema by other means than SQL.
TEST(ArchiveStore, OpeningRefusesTriggersViewsAndForeignIndexes) {
  const std::string tail = ", which Corvalen does not create; nothing was changed";
  // Unlike a further table, the trigger, index and added column would alter how the store's own
  // tables behave: the trigger empties submissions on each new run, and the index forbids two
  // files with one import time. A view belongs to no table, so its message names none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE TRIGGER t AFTER INSERT ON runs BEGIN DELETE FROM submissions; END",
       "The archive database holds the trigger \"t\" on the table runs" + tail},
      {"CREATE VIEW v AS SELECT 1", "The archive database holds the view \"v\"" + tail},
      {"CREATE UNIQUE INDEX i ON files(imported_at)",
       "The archive database holds the index \"i\" on the table files" + tail},
      {"ALTER TABLE submissions ADD COLUMN note TEXT DEFAULT 'x'",
       "The archive database holds the table submissions with other columns or keys" + tail},
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    TempDir dir;
    const auto path = dir / "ledger.sqlite";
    { Store store(path); }
    {
      Connection db(path);
      db.exec(sql);
    }
    // The bytes are taken after the foreign object was added, so a difference could only come from
    // the refused opening.
    const std::string before = testing::read_bytes(path);
    EXPECT_EQ(testing::message_of([&] { Store store(path); }), expected);
    EXPECT_EQ(testing::read_bytes(path), before);
  }
  TempDir dir;
  { Store store(dir / "ledger.sqlite"); }
  Connection db(dir / "ledger.sqlite");
  EXPECT_EQ(db.query_text("PRAGMA trusted_schema"), "0");
  db.exec("PRAGMA writable_schema = ON");
  EXPECT_THROW(db.exec("UPDATE sqlite_master SET sql = sql WHERE name = 'runs'"), DatabaseError);
}

TEST(ArchiveStore, ArchiveStoresBytesOnceAndKeepsTheFirstImportTime) {
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  // The clock must move on between calls: only then does an equal result for the second archive()
  // prove that the first import time was returned and not a new one.
  Store store(path, ticking_clock());
  // The length is given because the constructor without it would stop at the zero byte and keep
  // only "a". The four bytes include one that is not valid UTF-8, so the data must be handled as
  // raw bytes.
  const std::string bytes("a\0b\xff", 4);
  const Json first = store.archive(bytes);
  const Json second = store.archive(bytes);
  EXPECT_EQ(first["file_id"], digest(bytes));
  EXPECT_EQ(first, second);
  EXPECT_EQ(count_rows(path, "files"), 1);
  EXPECT_EQ(store.file_data(digest(bytes)), bytes);

  const Json empty = store.archive("");
  EXPECT_EQ(empty["file_id"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An empty file is a stored file: it reads back as an empty string, whereas an id that was never
  // stored gives nullopt. Callers must keep the two apart.
  EXPECT_EQ(store.file_data(empty["file_id"]), std::string());
  EXPECT_NE(empty["imported_at"], first["imported_at"]);
  EXPECT_EQ(store.file_data(std::string(64, '0')), std::nullopt);
}

TEST(ArchiveStore, EveryChangeOfAConfigurationIsANewRevision) {
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  Store store(path);
  Json config = testing::archive_contract();
  store.configure(config);
  // The revision is the digest of the configuration, so configuring the same content again finds
  // its row and adds none.
  store.configure(config);
  Connection db(path, OpenMode::read_only);
  EXPECT_EQ(count_rows(db, "contracts"), 1);
  EXPECT_EQ(db.query_text("SELECT revision FROM contracts"), digest(config));
  EXPECT_EQ(db.query_text("SELECT config FROM contracts"), canonical(config));
  // One changed field gives another digest and so a second row; the earlier revision stays beside
  // it.
  config["period_evidence"] = "EV-PERIOD-2";
  store.configure(config);
  EXPECT_EQ(count_rows(db, "contracts"), 2);
}

TEST(ArchiveStore, IdentityConflictsAreRefused) {
  TempDir dir;
  Store store(dir / "ledger.sqlite");
  store.configure(testing::archive_contract());

  Json kind_changed = testing::archive_contract();
  // The id keeps its first kind for good within the contract: E-1 was stored as an employee by the
  // configure() above.
  kind_changed["entities"][0]["kind"] = "subcontractor";
  try {
    store.configure(kind_changed);
    FAIL();
  } catch (const IdentityConflict& e) {
    EXPECT_STREQ(e.what(), "Entity E-1 has conflicting kind");
  }

  Json alias_moved = testing::archive_contract();
  // E-1 gives up its alias in the same configuration that hands it to E-2. This is still a
  // conflict, because the stored alias counts and not only what the new configuration lists.
  alias_moved["entities"][0]["aliases"] = Json::array();
  alias_moved["entities"].push_back(
      {{"id", "E-2"},
       {"name", "Bob"},
       {"kind", "employee"},
       {"reporting_classification", "X"},
       {"active_from", "2025-01-01"},
       {"aliases", Json::array({{{"source_system", "PAY"}, {"external_key", "1001"}}})}});
  try {
    store.configure(alias_moved);
    FAIL();
  } catch (const IdentityConflict& e) {
    EXPECT_STREQ(e.what(), "Alias 1001 already belongs to another entity");
  }

  // The kind is part of the alias key: the same key may name a subcontractor too.
  Json other_kind = testing::archive_contract();
  other_kind["entities"][1]["aliases"].push_back(
      {{"source_system", "PAY"}, {"external_key", "1001"}});
  EXPECT_NO_THROW(store.configure(other_kind));
}

TEST(ArchiveStore, IdentitiesAccumulateInByteOrder) {
  TempDir dir;
  Store store(dir / "ledger.sqlite");
  Json config = testing::archive_contract();
  // "Z" sorts before "a" byte-wise; "é" after both.
  config["entities"].push_back(
      {{"id", "a-1"},
       {"name", "Lower"},
       {"kind", "employee"},
       {"reporting_classification", "X"},
       {"active_from", "2025-01-01"},
       {"aliases", Json::array({{{"source_system", "PAY"}, {"external_key", "b"}},
                                {{"source_system", "PAY"}, {"external_key", "B"}}})}});
  // This entity has no "aliases" member at all, which must be accepted like an empty list.
  config["entities"].push_back({{"id", "Z-1"},
                                {"name", "Upper"},
                                {"kind", "employee"},
                                {"reporting_classification", "X"},
                                {"active_from", "2025-01-01"}});
  config["entities"].push_back({{"id", "\xc3\xa9-1"},
                                {"name", "Accent"},
                                {"kind", "employee"},
                                {"reporting_classification", "X"},
                                {"active_from", "2025-01-01"}});
  store.configure(config);

  // A later configuration drops everything but E-1 and renames it.
  Json later = testing::archive_contract();
  later["entities"] = Json::array({later["entities"][0]});
  later["entities"][0]["name"] = "Ada Lovelace";
  store.configure(later);

  const Json identities = store.identity_snapshot("W912-TEST-01");
  std::vector<std::string> ids;
  for (const Json& entity : identities["entities"]) ids.push_back(entity["id"]);
  // The first bytes rise: E is 0x45, S 0x53, Z 0x5A, a 0x61 and é starts with 0xC3. An order that
  // ignores case or follows a locale would put a-1 first.
  EXPECT_EQ(ids, (std::vector<std::string>{"E-1", "S-1", "Z-1", "a-1", "\xc3\xa9-1"}));
  EXPECT_EQ(identities["entities"][0]["name"], "Ada Lovelace");
  // S-1 is missing from the later configuration, yet it comes back with all its members as first
  // configured. E-1, which is in both, has the later name.
  EXPECT_TRUE(json_equal(identities["entities"][1], config["entities"][1]));

  std::vector<std::string> keys;
  for (const Json& alias : identities["aliases"]) {
    // The four members read below are thus the whole alias, with no room for an extra one such as
    // the contract id.
    EXPECT_EQ(alias.size(), 4u);
    keys.push_back(
        alias["kind"].get<std::string>() + "|" + alias["source_system"].get<std::string>() + "|" +
        alias["external_key"].get<std::string>() + "|" + alias["entity_id"].get<std::string>());
  }
  // Kind sorts first, then source system, then key: AP comes last although it precedes PAY,
  // because its kind is subcontractor. "B" (0x42) comes before "b" (0x62).
  EXPECT_EQ(keys, (std::vector<std::string>{"employee|PAY|1001|E-1", "employee|PAY|B|a-1",
                                            "employee|PAY|b|a-1", "subcontractor|AP|V-9|S-1"}));

  // An id under which nothing was configured gives both lists, empty, and no error.
  const Json none = store.identity_snapshot("");
  EXPECT_EQ(none, Json({{"entities", Json::array()}, {"aliases", Json::array()}}));
}

TEST(ArchiveStore, RunsAreStoredOnceAndLoadBack) {
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  Store store(path, ticking_clock());
  Connection db(path, OpenMode::read_only);
  const Json config = testing::archive_contract();
  const Json snapshot = {{"run_id", "r1"}, {"value", 1.5}, {"n", 10}};
  const Json package = {{"compliance_summary", {{"status", "REVIEW REQUIRED"}}}};
  store.save_run("r1", config, snapshot, package);
  const std::string created = db.query_text("SELECT created_at FROM runs");
  // Saving under a stored id is silently ignored, even with other content. As the clock has moved
  // on, the unchanged created_at shows that the row was not rewritten.
  store.save_run("r1", config, {{"other", true}}, {{"other", true}});
  EXPECT_EQ(count_rows(db, "runs"), 1);
  EXPECT_EQ(db.query_text("SELECT created_at FROM runs"), created);
  // In SQL a null operand makes the whole concatenation null, so this also shows that both columns
  // were filled from the configuration.
  EXPECT_EQ(db.query_text("SELECT contract_id || '/' || month FROM runs"), "W912-TEST-01/2026-08");

  const auto [loaded_snapshot, loaded_package] = store.load_run("r1");
  EXPECT_EQ(canonical(loaded_snapshot), canonical(snapshot));
  EXPECT_EQ(canonical(loaded_package), canonical(package));
  // The number must come back as an integer, not as 10.0, or its canonical text could change.
  EXPECT_TRUE(loaded_snapshot["n"].is_number_integer());

  // A configuration without text contract_id or month leaves both columns null.
  store.save_run("r2", Json::object(), snapshot, package);
  EXPECT_EQ(
      db.query_text(
          "SELECT count(*) FROM runs WHERE id = 'r2' AND contract_id IS NULL AND month IS NULL"),
      "1");

  try {
    store.load_run("missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unknown archived run");
  }
}

// Texts written in pieces into a row inserted with their lengths are stored as TEXT, byte for
// byte; a text that comes out shorter or longer than its length fails, and the transaction
// around it then leaves no row.
TEST(ArchiveStore, TextsWrittenInPiecesKeepTheirBytesAndLength) {
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  Store store(path, ticking_clock());
  const Json config = testing::archive_contract();
  const std::string snapshot = "{\n  \"a\": \"" + std::string(300000, 's') + "\"\n}\n";
  const std::string package = "{\n  \"b\": \"" + std::string(700001, 'p') + "\"\n}\n";
  // substr() cuts the last piece to what is left. The snapshot has 300014 bytes, so pieces of 4093
  // make 73 full writes and one of 1225.
  const auto write_in_pieces = [](CellWriter& cell, std::string_view text, std::size_t piece) {
    for (std::size_t at = 0; at < text.size(); at += piece) cell.write(text.substr(at, piece));
  };
  {
    // The row is inserted with the lengths of its texts before either is written, so row and texts
    // share one transaction. Commit comes after both finish() calls, as a text that is too short
    // can only be noticed at its end.
    Store::Transaction transaction(store);
    const std::optional<std::int64_t> row =
        store.insert_run_row("r1", config, snapshot.size(), package.size());
    // An empty result means the run is already stored. The assertion ends the test before the row
    // would be dereferenced.
    ASSERT_TRUE(row);
    auto snapshot_cell = store.run_writer(*row, "snapshot");
    write_in_pieces(*snapshot_cell, snapshot, 4093);
    snapshot_cell->finish();
    auto package_cell = store.run_writer(*row, "package");
    write_in_pieces(*package_cell, package, 65536);
    package_cell->finish();
    transaction.commit();
  }
  // A run stored already is not inserted again.
  EXPECT_FALSE(store.insert_run_row("r1", config, 1, 1));
  {
    Connection db(path, OpenMode::read_only);
    // Reads the storage class of each value, joined: a cell stored as a blob would give "blob"
    // here even with the right bytes.
    EXPECT_EQ(db.query_text("SELECT typeof(snapshot) || typeof(package) FROM runs"), "texttext");
  }
  EXPECT_EQ(store.load_run_text("r1"), std::make_pair(snapshot, package));
  std::string pieces;
  store.read_text_pieces("r1", "package", [&](std::string_view piece) { pieces += piece; });
  EXPECT_EQ(pieces, package);

  // The measured length is 700015, so 700014 and 700016 bytes are written. In pieces of 100000 the
  // first seven fit, and only the eighth, of 14 or 16 bytes, is off by one.
  for (const std::size_t written : {package.size() - 1, package.size() + 1}) {
    SCOPED_TRACE(written);
    const std::string message = testing::message_of([&] {
      // The exception leaves the lambda before commit(), and destroying the transaction undoes the
      // insert. The second round can insert r2 again only because the first left no row.
      Store::Transaction transaction(store);
      const std::optional<std::int64_t> row =
          store.insert_run_row("r2", config, snapshot.size(), package.size());
      auto cell = store.run_writer(*row, "package");
      write_in_pieces(*cell, std::string(written, 'x'), 100000);
      cell->finish();
      transaction.commit();
    });
    EXPECT_EQ(message, written < package.size() ? "Stored text is shorter than its measured length"
                                                : "Stored text is longer than its measured length");
    EXPECT_EQ(count_rows(path, "runs"), 1);
  }
}

TEST(ArchiveStore, SubmissionRules) {
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  Store store(path, fixed_clock("2026-09-01T00:00:00+00:00"));
  Connection db(path, OpenMode::read_only);
  store.save_run("r1", Json::object(), Json::object(), Json::object());

  // The last text is U+3000, the ideographic space, in UTF-8, so a test for ASCII white space
  // alone would let it through.
  for (const char* blank : {"", "   ", "\t\n", "\xe3\x80\x80"}) {
    try {
      store.record_submission("r1", blank);
      FAIL() << "accepted a blank reference";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Customer submission reference required");
    }
  }
  // Blanks are looked at only to refuse an empty reference; an accepted one is stored with its
  // surrounding spaces, as given.
  store.record_submission("r1", "  SAM-123 ");
  EXPECT_EQ(db.query_text("SELECT reference FROM submissions"), "  SAM-123 ");
  EXPECT_EQ(db.query_text("SELECT recorded_at FROM submissions"), "2026-09-01T00:00:00+00:00");

  // The second reference and a reference for an unknown run are the database's constraint errors.
  for (const char* run : {"r1", "unknown"}) {
    // "r1" already has its one reference and "unknown" has no run row. The two broken constraints
    // have different extended codes, which the mask below reduces to the same primary one.
    try {
      store.record_submission(run, "SAM-2");
      FAIL() << run;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code() & 0xff, SQLITE_CONSTRAINT) << e.what();
    }
  }
  EXPECT_EQ(count_rows(db, "submissions"), 1);
}

TEST(ArchiveStore, UncommittedWritesVanishOnClose) {
  TempDir dir;
  const auto path = dir / "ledger.sqlite";
  {
    Store store(path);
    // The transaction object is still alive when close() runs and is destroyed after it, just
    // before the store, so its destructor has to cope with a store already closed.
    Store::Transaction transaction(store);
    store.archive("bytes");
    store.configure(testing::archive_contract());
    store.save_run("r1", Json::object(), Json::object(), Json::object());
    store.close();
  }
  Store store(path);
  // metadata is left out because opening the store fills it, and submissions because nothing was
  // written there.
  for (const char* table : {"files", "contracts", "entities", "aliases", "runs"}) {
    EXPECT_EQ(count_rows(path, table), 0) << table;
  }
}

}  // namespace
}  // namespace corvalen
