// The protected workspace: unlocking and locking, drafts and calculations inside the encrypted
// database, exports, encrypted backups and their restore, and the full database validation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "storage/encrypted.h"
#include "storage/protected_workspace.h"
#include "storage/service.h"
#include "storage/verify.h"
#include "storage/workspace.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

const Secret PASSPHRASE("workspace passphrase one");
// Differs from the workspace passphrase, so the tests can tell which of the two opens a given
// database.
const Secret BACKUP_PASSPHRASE("the backup passphrase");
// Expected from a workspace that was locked and also from one opened with a null passphrase.
const char* const LOCKED = "Unlock the protected workspace first";
// One text stands for a wrong passphrase and for damage, because a database that cannot be
// decrypted does not show which of the two it is. Files that are not encrypted databases, such as
// a ZIP, get it as well.
const char* const REFUSED = "Incorrect archive passphrase or damaged encrypted archive";

TEST(WsProtected, CreateUnlockAndLock) {
  TempDir dir;
  ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  EXPECT_TRUE(ws.is_protected());
  EXPECT_FALSE(ws.locked());
  EXPECT_EQ(entries(dir / "p"), std::vector<std::string>{"workspace.sqlcipher"});
  // A plain SQLite file starts with these 16 bytes. The length is given explicitly because the
  // last one is a NUL, which a string built from the literal alone would drop.
  EXPECT_NE(read_bytes(dir / "p" / "workspace.sqlcipher").substr(0, 16),
            std::string("SQLite format 3\0", 16));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"p"});

  // Saved in reverse order and then C-2 a second time: the list must come back sorted by contract
  // and hold two drafts, with the changed C-2 replacing the first one.
  ws.save_draft(contract("C-2"));
  ws.save_draft(contract("C-1"));
  Json changed = contract("C-2");
  changed["category"] = "supplies";
  EXPECT_EQ(ws.save_draft(changed), "C-2");
  const Json drafts = ws.drafts();
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0]["contract_id"], "C-1");
  EXPECT_EQ(drafts[1]["config"]["category"], "supplies");
  // The draft is a row in the encrypted database, so there is no file path to report.
  EXPECT_FALSE(drafts[0].contains("path"));

  ws.lock();
  // A second lock must do nothing and must not throw.
  ws.lock();
  EXPECT_TRUE(ws.locked());
  // The path can still be asked for when locked. The temporary folder is made canonical for the
  // comparison, because its own path may contain a link.
  EXPECT_EQ(ws.db_path(), fs::canonical(dir.path()) / "p" / "workspace.sqlcipher");
  // The arguments would fail in an unlocked workspace too, for instance with an unknown run of 64
  // zeros. Getting the locked message shows that the lock is checked before the arguments.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"drafts", [&] { ws.drafts(); }},
      {"save_draft", [&] { ws.save_draft(contract("C-3")); }},
      {"calculate", [&] { ws.calculate(contract("C-3"), {}, {}); }},
      {"history", [&] { ws.history(); }},
      {"package", [&] { ws.package(std::string(64, '0')); }},
      {"replay", [&] { ws.replay(std::string(64, '0')); }},
      {"submission", [&] { ws.record_submission(std::string(64, '0'), "R"); }},
      {"export", [&] { ws.export_run(std::string(64, '0'), dir / "out"); }},
      {"backup", [&] { ws.backup(dir / "b.cvvault", BACKUP_PASSPHRASE); }},
      {"staffing draft", [&] { ws.staffing_draft(std::string(64, '0')); }},
  };
  for (const auto& [name, op] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(message_of(op), LOCKED);
  }
  // A new object unlocks the same folder while the first stays locked. The count of two shows that
  // the drafts were stored and that the refused C-3 was not.
  EXPECT_EQ(ProtectedWorkspace(dir / "p", PASSPHRASE).drafts().size(), 2u);
}

TEST(WsProtected, OpeningAndCreationRefusals) {
  TempDir dir;
  const Secret eleven("elevenchars");
  // Neither the destination nor its parent exists. The parent must still be absent afterwards, so
  // the passphrase has to be checked before any folder is made.
  EXPECT_EQ(message_of([&] { ProtectedWorkspace::create(dir / "a" / "p", eleven); }),
            "Use an archive passphrase of 12 to 4096 characters");
  EXPECT_FALSE(fs::exists(dir / "a"));
  fs::create_directories(dir / "empty");
  // An existing folder is refused even when it is empty, and it is left empty.
  EXPECT_EQ(message_of([&] { ProtectedWorkspace::create(dir / "empty", PASSPHRASE); }),
            "Protected workspace creation requires a new folder");
  EXPECT_TRUE(fs::is_empty(dir / "empty"));

  const Workspace plain(dir / "plain");
  EXPECT_EQ(message_of([&] { ProtectedWorkspace(dir / "plain", PASSPHRASE); }),
            "Choose an existing protected workspace");
  ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  EXPECT_EQ(message_of([&] { ProtectedWorkspace(dir / "p", Secret("some other passphrase")); }),
            REFUSED);
  // A null passphrase is reported as a locked workspace, not as a wrong passphrase.
  EXPECT_EQ(message_of([&] { ProtectedWorkspace(dir / "p", nullptr); }), LOCKED);
}

TEST(WsProtected, CalculateWritesNothingAndMatchesThePlainWorkspace) {
  TempDir dir;
  const fs::path payroll = payroll_file(dir.path(), "1");
  ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  const Workspace plain(dir / "w");
  const Json package = ws.calculate(contract("C-1"), {payroll}, {});
  const Json plain_package = plain.calculate(contract("C-1"), {payroll}, {});
  const std::string run_id = package["compliance_summary"]["run_id"];
  // The payroll file was read from outside, and neither its copy, the configuration nor a report
  // may appear as a file in the workspace.
  EXPECT_EQ(entries(dir / "p"), std::vector<std::string>{"workspace.sqlcipher"});
  // No draft was saved explicitly: calculate stores its configuration as one.
  EXPECT_EQ(ws.drafts().size(), 1u);
  // The same configuration bytes and name as the plain draft give the same snapshot apart from
  // the first-import times of this archive.
  const Json snapshot = ws.snapshot(run_id);
  // The configuration is archived under the digest of the contract identity, as a plain workspace
  // names its draft file. Its file_id therefore equals the one in the plain snapshot compared
  // next.
  EXPECT_EQ(snapshot["sources"][0]["name"], digest(std::string("C-1")) + ".json");
  EXPECT_EQ(snapshot["sources"][0]["file_id"],
            plain.snapshot(plain_package["compliance_summary"]["run_id"])["sources"][0]["file_id"]);
  const Json history = ws.history("C-1");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["run_id"], run_id);
  EXPECT_EQ(canonical(ws.replay(run_id)), canonical(ws.package(run_id)));
  ws.record_submission(run_id, "REF-1");
  // The run already has REF-1. A second submission is refused by the database, so the type is
  // checked here and not a text.
  EXPECT_THROW(ws.record_submission(run_id, "REF-2"), DatabaseError);
  EXPECT_EQ(message_of([&] { ws.package(std::string(64, '0')); }), "Unknown archived run");

  // Reports are readable files, so both a folder below the workspace and the workspace folder
  // itself are refused. The listing at the end of the test confirms that neither attempt left
  // anything there.
  EXPECT_EQ(message_of([&] { ws.export_run(run_id, dir / "p" / "out"); }),
            "Export reports outside the protected workspace");
  EXPECT_EQ(message_of([&] { ws.export_run(run_id, dir / "p"); }),
            "Export reports outside the protected workspace");
  ws.export_run(run_id, dir / "out");
  // The package exported from the encrypted database passes the same verification as one from a
  // plain workspace.
  EXPECT_EQ(verify_package(dir / "out")["run_id"], run_id);
  EXPECT_EQ(entries(dir / "p"), std::vector<std::string>{"workspace.sqlcipher"});
}

TEST(WsProtected, StoreUsersNeedTheDatabaseAndItsVersion) {
  TempDir dir;
  ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  {
    // The version is changed through a second connection while ws stays unlocked, so the refusal
    // that follows shows that it is checked on use and not just when unlocking.
    Connection db = connect_encrypted(ws.db_path(), PASSPHRASE);
    db.exec("UPDATE metadata SET value = '2' WHERE key = 'protected_workspace_version'");
  }
  EXPECT_EQ(message_of([&] { ws.drafts(); }), "Unsupported protected workspace");
  // The database vanishes under an unlocked workspace, and the operations below must report that.
  fs::rename(ws.db_path(), dir / "moved.sqlcipher");
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { ws.drafts(); }, [&] { ws.history(); }, [&] { ws.replay(std::string(64, '0')); }}) {
    EXPECT_EQ(message_of(op), "Protected workspace database is missing; restore a backup");
  }
  // By default SQLite creates a database when asked to open a missing one. This makes sure that
  // the failed operations did not leave an empty one behind.
  EXPECT_FALSE(fs::exists(ws.db_path()));
}

TEST(WsProtected, BackupAndRestore) {
  TempDir dir;
  ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  const std::string run_id = ws.calculate(contract("C-1"), {payroll_file(dir.path(), "1")},
                                          {})["compliance_summary"]["run_id"];
  ws.record_submission(run_id, "REF-1");
  {
    Connection db = connect_encrypted(ws.db_path(), PASSPHRASE);
    add_staffing_drafts(db, {R"({"workers": [1]})"});
    db.close();
  }
  // A backup inside the workspace would be lost together with it, and the folder is meant to hold
  // the database alone.
  EXPECT_EQ(message_of([&] { ws.backup(dir / "p" / "b.cvvault", BACKUP_PASSPHRASE); }),
            "Choose a backup destination outside the active workspace");
  EXPECT_EQ(message_of([&] { ws.backup(dir / "b.cvvault", Secret("elevenchars")); }),
            "Use an archive passphrase of 12 to 4096 characters");
  // An ordinary file already at the destination is replaced by the new backup. The listing below
  // shows that no working file stays beside it.
  write_bytes(dir / "b.cvvault", "previous");
  const fs::path backup = ws.backup(dir / "b.cvvault", BACKUP_PASSPHRASE);
  EXPECT_EQ(backup, fs::canonical(dir.path()) / "b.cvvault");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"b.cvvault", "p", "payroll-1.csv"}));

  // The backup opens with the backup passphrase only.
  EXPECT_EQ(message_of([&] { connect_encrypted(backup, PASSPHRASE); }), REFUSED);
  // A wrong passphrase must be found before the destination folder is left in place.
  EXPECT_EQ(message_of([&] { ProtectedWorkspace::restore(backup, dir / "r0", PASSPHRASE); }),
            REFUSED);
  EXPECT_FALSE(fs::exists(dir / "r0"));

  const std::string backup_bytes = read_bytes(backup);
  // Without a new passphrase the restored workspace keeps that of the backup. The workspace
  // passphrase is refused for it further down.
  ProtectedWorkspace restored = ProtectedWorkspace::restore(backup, dir / "r1", BACKUP_PASSPHRASE);
  EXPECT_EQ(read_bytes(backup), backup_bytes);  // the backup is only read
  EXPECT_EQ(entries(dir / "r1"), std::vector<std::string>{"workspace.sqlcipher"});
  EXPECT_EQ(restored.history(), ws.history());
  EXPECT_EQ(canonical(restored.replay(run_id)), canonical(ws.package(run_id)));
  EXPECT_EQ(restored.drafts(), ws.drafts());
  {
    Connection a = connect_encrypted(ws.db_path(), PASSPHRASE);
    Connection b = connect_encrypted(restored.db_path(), BACKUP_PASSPHRASE);
    EXPECT_EQ(staffing_rows(b), staffing_rows(a));
    // Rules out that the rows above were equal only because both tables were empty.
    EXPECT_EQ(staffing_rows(b).size(), 1u);
  }
  EXPECT_EQ(message_of([&] { ProtectedWorkspace(dir / "r1", PASSPHRASE); }), REFUSED);
  const Secret fresh("a fresh workspace passphrase");
  // The last argument gives the restored workspace a passphrase of its own: afterwards the fresh
  // one opens it and the one of the backup no longer does.
  ProtectedWorkspace renewed =
      ProtectedWorkspace::restore(backup, dir / "r2", BACKUP_PASSPHRASE, &fresh);
  EXPECT_NO_THROW(ProtectedWorkspace(dir / "r2", fresh));
  EXPECT_EQ(message_of([&] { ProtectedWorkspace(dir / "r2", BACKUP_PASSPHRASE); }), REFUSED);
}

TEST(WsProtected, RestoreRefusals) {
  TempDir dir;
  ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  const fs::path backup = ws.backup(dir / "b.cvvault", BACKUP_PASSPHRASE);
  const Workspace plain(dir / "w");
  const fs::path zip = plain.backup(dir / "plain.zip");
  const Secret envelope_passphrase("the envelope passphrase");
  const fs::path sealed = plain.backup(dir / "plain.cvbackup", &envelope_passphrase);
  // SQLite accepts an empty file as an empty database, and keying it would simply make a new one.
  // The restore has to refuse it instead of yielding an empty workspace.
  write_bytes(dir / "empty.cvvault", "");
  fs::create_directories(dir / "exists");
  struct Case {
    const char* name;
    fs::path archive;
    fs::path destination;
    std::string expected;
  };
  // A missing file and a folder share one message. Both forms of plain backup fail to decrypt,
  // while a plain SQLite file and an empty file are recognised as unencrypted and told apart from
  // a wrong passphrase.
  const std::vector<Case> cases = {
      {"destination exists", backup, dir / "exists",
       "Restore requires a new, nonexistent workspace folder"},
      {"missing archive", dir / "missing.cvvault", dir / "r",
       "Missing or oversized protected backup"},
      {"archive is a folder", dir / "exists", dir / "r", "Missing or oversized protected backup"},
      {"plain ZIP backup", zip, dir / "r", REFUSED},
      {"sealed plain backup", sealed, dir / "r", REFUSED},
      {"plain SQLite file", plain.db_path(), dir / "r",
       "Encrypted archive opening cannot convert an empty or plaintext database"},
      {"empty file", dir / "empty.cvvault", dir / "r",
       "Encrypted archive opening cannot convert an empty or plaintext database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For a folder, a missing file or an empty one this is the empty string, and the byte
    // comparison below is then skipped.
    const std::string before = fs::is_regular_file(c.archive) ? read_bytes(c.archive) : "";
    EXPECT_EQ(message_of([&] {
                ProtectedWorkspace::restore(c.archive, c.destination, BACKUP_PASSPHRASE);
              }),
              c.expected);
    // This also keeps the cases independent: a leftover folder would make the next case fail
    // because its destination exists.
    EXPECT_FALSE(fs::exists(dir / "r"));
    if (!before.empty()) {
      EXPECT_EQ(read_bytes(c.archive), before);
    }
  }
  {
    // A backup carrying a trigger that would falsify later runs.
    fs::copy_file(backup, dir / "trigger.cvvault");
    // The trigger goes into a copy, opened with the backup passphrase, so the original backup
    // stays good for the checks after this block.
    Connection db = connect_encrypted(dir / "trigger.cvvault", BACKUP_PASSPHRASE);
    db.exec("CREATE TRIGGER falsify AFTER INSERT ON runs BEGIN DELETE FROM submissions; END");
    // Closed first so that the restore reads a finished file that no other connection holds.
    db.close();
    EXPECT_EQ(message_of([&] {
                ProtectedWorkspace::restore(dir / "trigger.cvvault", dir / "r", BACKUP_PASSPHRASE);
              }),
              "The protected database holds the trigger \"falsify\" on the table runs, which "
              "Corvalen does not create; nothing was changed");
    EXPECT_FALSE(fs::exists(dir / "r"));
  }
  EXPECT_EQ(message_of([&] { ProtectedWorkspace::restore(backup, dir / "r", Secret("short")); }),
            "Use an archive passphrase of 12 to 4096 characters");
  const Secret short_new("short");
  // The backup passphrase is right here, so the length rule is shown to apply to the new
  // passphrase as well, before a folder is made.
  EXPECT_EQ(message_of([&] {
              ProtectedWorkspace::restore(backup, dir / "r", BACKUP_PASSPHRASE, &short_new);
            }),
            "Use an archive passphrase of 12 to 4096 characters");
  EXPECT_FALSE(fs::exists(dir / "r"));
}

// Every fault validate_protected finds, each in a changed copy of a real protected database.
TEST(WsProtected, ValidationFindsEveryFault) {
  TempDir dir;
  ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  // The calculation and the staffing draft give the archive a run, a draft, source files and a
  // staffing row. Without those rows the UPDATE statements below would change nothing.
  const std::string run_id = ws.calculate(contract("C-1"), {payroll_file(dir.path(), "1")},
                                          {})["compliance_summary"]["run_id"];
  {
    Connection db = connect_encrypted(ws.db_path(), PASSPHRASE);
    add_staffing_drafts(db, {R"({"workers": []})"});
    db.close();
  }
  struct Case {
    const char* name;
    std::string sql;
    std::string expected;
  };
  // The SQL runs on one database, so a case may rely on the rows made above but not on another
  // case. The run snapshot case must stay last, because its statement is used again after the
  // loop. Most cases break a single rule: C-9, for example, changes the identity column but not
  // the configuration, so the two disagree.
  const std::vector<Case> cases = {
      {"staffing draft damaged", "UPDATE staffing_drafts SET sha256 = upper(sha256)",
       "Staffing draft integrity check failed"},
      {"no drafts table", "DROP TABLE drafts", "Protected workspace archive schema is incomplete"},
      {"no submissions table", "DROP TABLE submissions",
       "Protected workspace archive schema is incomplete"},
      {"schema version", "UPDATE metadata SET value = '2' WHERE key = 'schema_version'",
       "Unsupported protected archive schema version"},
      {"workspace version", "DELETE FROM metadata WHERE key = 'protected_workspace_version'",
       "Unsupported protected workspace"},
      {"draft schema", "ALTER TABLE drafts ADD COLUMN note TEXT", "Invalid protected draft schema"},
      {"broken reference",
       "INSERT INTO submissions VALUES ('" + std::string(64, 'e') + "', 'R', 'now')",
       "Protected workspace integrity check failed"},
      {"draft identity", "UPDATE drafts SET contract_id = 'C-9'",
       "Protected draft identity mismatch"},
      {"draft identifier", "UPDATE drafts SET config = '{\"contract_id\": \"\"}'",
       "Identifiers must be nonblank exact text without surrounding whitespace"},
      {"source bytes", "UPDATE files SET data = CAST('x' AS BLOB) WHERE rowid = 1",
       "Protected source integrity check failed"},
      {"trigger", "CREATE TRIGGER falsify AFTER INSERT ON runs BEGIN DELETE FROM submissions; END",
       "The protected database holds the trigger \"falsify\" on the table runs, which Corvalen "
       "does not create; nothing was changed"},
      {"view", "CREATE VIEW recent AS SELECT id FROM runs",
       "The protected database holds the view \"recent\", which Corvalen does not create; "
       "nothing was changed"},
      {"foreign index", "CREATE INDEX drafts_config ON drafts(config)",
       "The protected database holds the index \"drafts_config\" on the table drafts, which "
       "Corvalen does not create; nothing was changed"},
      // The plain restore refuses the same shape.
      {"extra run column", "ALTER TABLE runs ADD COLUMN note TEXT",
       "The protected database holds the table runs with other columns or keys, which Corvalen "
       "does not create; nothing was changed"},
      {"run snapshot", "UPDATE runs SET snapshot = replace(snapshot, 'C-1', 'C-2')",
       "Protected run integrity check failed"},
  };
  {
    // One keyed connection; every change is made and checked inside a transaction rolled back
    // after.
    Connection db = connect_encrypted(ws.db_path(), PASSPHRASE);
    // The unchanged database must pass first, or the messages below would prove nothing about the
    // changes.
    EXPECT_NO_THROW(validate_protected(db));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // In SQLite, schema changes belong to the transaction too, so a dropped table or an added
      // column is undone when this object goes out of scope, and the next case starts from the
      // sound database.
      Transaction change(db);
      db.exec(c.sql);
      EXPECT_EQ(message_of([&] { validate_protected(db); }), c.expected);
    }
  }
  (void)run_id;
  // A damaged database is refused by unlocking as well.
  {
    Connection db = connect_encrypted(ws.db_path(), PASSPHRASE);
    // No transaction is opened this time, so the change is committed and is still there when the
    // workspace is unlocked. The statement swaps C-1 for C-2 in the stored snapshot.
    db.exec(cases.back().sql);
  }
  EXPECT_EQ(message_of([&] { ProtectedWorkspace(dir / "p", PASSPHRASE); }),
            "Protected run integrity check failed");
}

// The databases open in the sqlcipher shell with the key material on standard input, and only so.
TEST(WsProtectedInterop, SqlcipherShellOpensWithTheKeyMaterial) {
  if (std::system("command -v sqlcipher >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no sqlcipher shell";
  TempDir dir;
  ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", PASSPHRASE);
  // A calculation without source files is enough, since the shell just counts the runs and expects
  // one.
  ws.calculate(contract("C-1"), {}, {});
  const fs::path backup = ws.backup(dir / "b.cvvault", BACKUP_PASSPHRASE);
  // Feeds the key line and a query to the shell through a file on standard input, so the key does
  // not appear on the command line. Error output is dropped, and a nonzero exit status becomes the
  // word failed.
  const auto shell = [&](const fs::path& db, const std::string& key_line) {
    write_bytes(dir / "input.sql", key_line + "SELECT count(*) FROM runs;\n");
    const std::string command = "sqlcipher -batch '" + db.string() + "' < '" +
                                (dir / "input.sql").string() + "' > '" + (dir / "output").string() +
                                "' 2>/dev/null";
    const int rc = std::system(command.c_str());
    return rc == 0 ? read_bytes(dir / "output") : std::string("failed");
  };
  // The key is a fixed prefix followed by the passphrase. It is placed between single quotes
  // without escaping, so a passphrase used here must not contain a quote.
  const auto key = [](const Secret& s) {
    return "PRAGMA key = 'Corvalen archive passphrase v1:" + std::string(s.view()) + "';\n";
  };
  // The shell prints ok for the accepted key and then the count, hence two lines. The backup must
  // hold the same single run under its own passphrase.
  EXPECT_EQ(shell(ws.db_path(), key(PASSPHRASE)), "ok\n1\n");
  EXPECT_EQ(shell(backup, key(BACKUP_PASSPHRASE)), "ok\n1\n");
  EXPECT_EQ(shell(ws.db_path(), ""), "failed");
  EXPECT_EQ(shell(backup, key(PASSPHRASE)), "failed");
  // The right passphrase without the prefix must fail, which shows that the prefix is part of the
  // key and cannot be changed without losing access to existing databases.
  EXPECT_EQ(shell(ws.db_path(), "PRAGMA key = '" + std::string(PASSPHRASE.view()) + "';\n"),
            "failed");
}

}  // namespace
}  // namespace corvalen
