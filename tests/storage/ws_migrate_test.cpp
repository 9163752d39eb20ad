// Migration of a plain workspace into a protected one: the verified copy, its refusals, and a
// plain workspace that stays byte for byte as it was.
#include <gtest/gtest.h>

#include "storage/encrypted.h"
#include "storage/migrate.h"
#include "storage/service.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

const Secret PASSPHRASE("migration passphrase");
// One text covers a destination that exists, one that is the workspace and one that lies inside
// it, so the cases below are told apart by their trace names and not by the message.
const char* const REFUSED_DESTINATION =
    "Migration requires a new folder outside the legacy workspace";

// A plain workspace with two runs, where run_ids[0] belongs to C-1 and run_ids[1] to C-2. The
// member order matters: ws is built from dir, so dir must be declared first, and it is then also
// destroyed after ws.
struct Legacy {
  TempDir dir;
  Workspace ws{dir / "w"};
  std::vector<std::string> run_ids;

  // With staffing set to false no staffing drafts are added, and the archive then has no table for
  // them, which one test below relies on.
  explicit Legacy(bool staffing = true) {
    run_ids.push_back(ws.calculate(contract("C-1"), {payroll_file(dir.path(), "1")},
                                   {})["compliance_summary"]["run_id"]);
    run_ids.push_back(ws.calculate(contract("C-2", "2026-08"), {payroll_file(dir.path(), "2")},
                                   {})["compliance_summary"]["run_id"]);
    // Just one of the two runs gets a submission, so a query for the reference in the copy has a
    // single possible answer.
    ws.record_submission(run_ids[1], "REF-2");
    if (staffing) {
      Connection db(ws.db_path());
      add_staffing_drafts(db, {R"({"workers": []})", R"({"workers": [{"name": "A"}]})"});
    }
  }
};

TEST(WsMigrate, CopyHasTheSameArchiveAndLeavesThePlainWorkspaceAlone) {
  Legacy legacy;
  // The tree is taken before the migration and compared directly after it, ahead of the later
  // reads through legacy.ws, so a difference can only come from migrate.
  const auto before = tree(legacy.ws.directory());
  ProtectedWorkspace pw = migrate(legacy.ws, legacy.dir / "p", PASSPHRASE);
  EXPECT_EQ(tree(legacy.ws.directory()), before);
  // Drafts and reports live inside the database, so the new folder holds one file, with no journal
  // or working file left beside it.
  EXPECT_EQ(entries(legacy.dir / "p"), std::vector<std::string>{"workspace.sqlcipher"});
  EXPECT_EQ(pw.history(), legacy.ws.history());
  const Json plain_drafts = legacy.ws.drafts();
  const Json drafts = pw.drafts();
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0]["contract_id"], "C-1");
  EXPECT_EQ(drafts[1]["contract_id"], "C-2");
  // The protected workspace is expected to list C-1 before C-2, while no order is assumed for the
  // plain one. Drafts are therefore paired by contract identity and compared in canonical form.
  for (const Json& plain : plain_drafts) {
    const Json& copy = plain["contract_id"] == "C-1" ? drafts[0] : drafts[1];
    EXPECT_EQ(canonical(copy["config"]), canonical(plain["config"]));
  }
  for (const std::string& run_id : legacy.run_ids) {
    // Compares what the copy replays with the package the plain workspace holds, so it tests that
    // the copied archive is still usable and not just present.
    EXPECT_EQ(canonical(pw.replay(run_id)), canonical(legacy.ws.package(run_id)));
  }
  {
    // Opened read-only so that inspecting the plain archive cannot change it.
    Connection plain(legacy.ws.db_path(), OpenMode::read_only);
    Connection db = connect_encrypted(pw.db_path(), PASSPHRASE);
    EXPECT_EQ(staffing_rows(db), staffing_rows(plain));
    // Two empty tables would also compare equal, so the count proves that both staffing drafts
    // travelled.
    EXPECT_EQ(staffing_rows(db).size(), 2u);
    EXPECT_EQ(db.query_text("SELECT reference FROM submissions"), "REF-2");
  }
}

TEST(WsMigrate, SameInputsGiveTheSameRunIdentifier) {
  // Without new source files, the snapshot depends only on archived bytes and identities.
  Legacy legacy(false);
  ProtectedWorkspace pw = migrate(legacy.ws, legacy.dir / "p", PASSPHRASE);
  const fs::path payroll = legacy.dir / "payroll-1.csv";  // already archived before the migration
  // Both workspaces calculate after the migration from the same archived state. The identifiers
  // must match each other and also the run made before the migration, so repeating a calculation
  // gives the old identifier again.
  const Json a = legacy.ws.calculate(contract("C-1"), {payroll}, {});
  const Json b = pw.calculate(contract("C-1"), {payroll}, {});
  EXPECT_EQ(a["compliance_summary"]["run_id"], b["compliance_summary"]["run_id"]);
  EXPECT_EQ(a["compliance_summary"]["run_id"], legacy.run_ids[0]);
}

TEST(WsMigrate, PlainWorkspaceWithoutStaffingDraftsGivesACopyWithoutThem) {
  Legacy legacy(false);
  ProtectedWorkspace pw = migrate(legacy.ws, legacy.dir / "p", PASSPHRASE);
  Connection db = connect_encrypted(pw.db_path(), PASSPHRASE);
  // Copying must cope with the missing table and must not create an empty one in its place.
  EXPECT_FALSE(staffing_drafts::has_table(db));
}

TEST(WsMigrate, Refusals) {
  Legacy legacy;
  fs::create_directories(legacy.dir / "exists");
  struct Case {
    const char* name;
    fs::path destination;
    std::string expected;
  };
  // The folder sub does not exist yet, so the third case is refused for where it lies and not
  // because something is already there.
  const std::vector<Case> cases = {
      {"existing folder", legacy.dir / "exists", REFUSED_DESTINATION},
      {"the workspace itself", legacy.ws.directory(), REFUSED_DESTINATION},
      {"inside the workspace", legacy.ws.directory() / "sub" / "p", REFUSED_DESTINATION},
  };
  // Taken over the whole temporary folder, so it shows a changed workspace as well as a
  // destination or working file left behind by a refused attempt.
  const auto before = tree(legacy.dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { migrate(legacy.ws, c.destination, PASSPHRASE); }), c.expected);
  }
  // The passphrase has 11 characters, one below the minimum. The destination is valid here, so the
  // length is the only ground for refusal.
  EXPECT_EQ(message_of([&] { migrate(legacy.ws, legacy.dir / "p", Secret("elevenchars")); }),
            "Use an archive passphrase of 12 to 4096 characters");
  EXPECT_EQ(tree(legacy.dir.path()), before);

  // A draft renamed by hand.
  const fs::path draft =
      legacy.ws.directory() / "contracts" / (digest(std::string("C-1")) + ".json");
  // The new name has the length and alphabet of a digest but is not the digest of C-1, so the
  // draft fails on the mismatch and not on the form of its name.
  const fs::path renamed = legacy.ws.directory() / "contracts" / (std::string(64, 'a') + ".json");
  fs::rename(draft, renamed);
  EXPECT_EQ(message_of([&] { migrate(legacy.ws, legacy.dir / "p", PASSPHRASE); }),
            "Legacy draft filename does not match its contract identity");
  // Each fault is undone before the next one is planted, so that each refusal has one cause.
  fs::rename(renamed, draft);
  // The identifier begins with a space. The file name does not match it either, yet the identifier
  // message is expected, so the identifier must be checked before the name.
  write_bytes(legacy.ws.directory() / "contracts" / "x.json", "{\"contract_id\": \" x\"}");
  EXPECT_EQ(message_of([&] { migrate(legacy.ws, legacy.dir / "p", PASSPHRASE); }),
            "Identifiers must be nonblank exact text without surrounding whitespace");
  fs::remove(legacy.ws.directory() / "contracts" / "x.json");

  // Damaged staffing drafts in the plain archive.
  {
    Connection db(legacy.ws.db_path());
    // The stored digest is updated together with the data, so the integrity check passes and the
    // refusal comes from the content being an array instead of an object.
    db.exec("UPDATE staffing_drafts SET data = CAST('[]' AS BLOB), sha256 = '" +
            digest(std::string("[]")) + "' WHERE rowid = 1");
  }
  EXPECT_EQ(message_of([&] { migrate(legacy.ws, legacy.dir / "p", PASSPHRASE); }),
            "Staffing draft must be an object");
  EXPECT_FALSE(fs::exists(legacy.dir / "p"));

  // The archive database gone.
  const Workspace other(legacy.dir / "other");
  // The database disappears after the workspace was opened, so migrate itself has to notice and
  // must not carry on with a new, empty one.
  fs::remove(other.db_path());
  EXPECT_EQ(message_of([&] { migrate(other, legacy.dir / "p", PASSPHRASE); }),
            "The original workspace database is missing");
  // After all these failures no entry with the prefix of a working file may remain beside the
  // destination.
  for (const auto& entry : fs::directory_iterator(legacy.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvalen-"));
  }
  EXPECT_FALSE(fs::exists(legacy.dir / "p"));
}

// Triggers and views never travel into a protected copy: neither when the workspace is opened
// nor when it was opened before they were planted.
TEST(WsMigrate, ForeignSchemaIsRefused) {
  Legacy legacy(false);
  {
    Connection db(legacy.ws.db_path());
    // The trigger would delete the submissions on the next insert into runs, and a copy that
    // carried it along would go on losing them.
    db.exec("CREATE TRIGGER falsify AFTER INSERT ON runs BEGIN DELETE FROM submissions; END");
  }
  const std::string expected =
      "The workspace archive holds the trigger \"falsify\" on the table runs, which Corvalen "
      "does not create; nothing was changed";
  // The workspace object was opened before the trigger was planted, so this refusal comes from
  // migrate. The second call opens the folder anew and is refused with slightly different wording,
  // which shows a separate check.
  EXPECT_EQ(message_of([&] { migrate(legacy.ws, legacy.dir / "p", PASSPHRASE); }), expected);
  EXPECT_EQ(
      message_of([&] { migrate_workspace(legacy.ws.directory(), legacy.dir / "p", PASSPHRASE); }),
      "The archive database holds the trigger \"falsify\" on the table runs, which Corvalen "
      "does not create; nothing was changed");
  EXPECT_FALSE(fs::exists(legacy.dir / "p"));
}

TEST(WsMigrate, MissingArchiveTableFailsWithTheDatabaseError) {
  Legacy legacy(false);
  {
    Connection db(legacy.ws.db_path());
    db.exec("DROP TABLE submissions");
  }
  // Only the exception type is expected, since the text comes from the database. The destination
  // must still be absent, although the failure comes from reading the archive and not from
  // checking the request.
  EXPECT_THROW(migrate(legacy.ws, legacy.dir / "p", PASSPHRASE), DatabaseError);
  EXPECT_FALSE(fs::exists(legacy.dir / "p"));
}

}  // namespace
}  // namespace corvalen
