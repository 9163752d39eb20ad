// The one workspace interface: opening a folder as the right kind, the same operations on both
// kinds, restore by backup file, and the clock that reaches the calculation service.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "storage/protected_workspace.h"
#include "storage/verify.h"
#include "storage/workspace.h"
#include "support/clock.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::TempDir;

// Opens, uses, backs up, restores and migrates workspaces in temporary folders, and checks that a
// caller holding only a WorkspaceBase gets matching results from a plain and a protected folder.
// Passphrases for opening come through Source, whose counter shows whether the callback was used.
// The middle test runs one chain per kind: a calculation yields the run id that the lookups, the
// submission and the export need, and the backup comes last so that it carries their results.
// Refusals are checked by exact message, and often by the absence of the folder a refused call
// might have left.
const Secret PASSPHRASE("workspace passphrase one");
const Secret BACKUP_PASSPHRASE("the backup passphrase");
const char* const FIXED_TIME = "2026-08-06T14:03:27.123456+00:00";

// A passphrase source that counts how often it was asked.
struct Source {
  // Empty stands for a cancelled prompt, for which opening a protected folder returns null.
  std::optional<Secret> answer;
  int asked = 0;
  PassphraseSource get() {
    // The callback holds a pointer to this Source, so the Source must outlive it; in return the
    // count stays readable in the test.
    return [this]() -> std::optional<Secret> {
      ++asked;
      return answer;
    };
  }
};

TEST(WsOpen, OpensEachFolderAsItsKind) {
  TempDir dir;
  // The temporary creates the folder and is destroyed at once, so the later open finds an existing
  // plain workspace.
  Workspace(dir / "plain");
  ProtectedWorkspace::create(dir / "vault", PASSPHRASE);

  Source none;
  EXPECT_EQ(message_of([&] { open_workspace(dir / "typo", none.get(), MissingFolder::Refuse); }),
            "Workspace folder does not exist: " + (dir / "typo").string());
  // A mistyped path must not turn into a new, empty workspace.
  EXPECT_FALSE(fs::exists(dir / "typo"));

  const auto created = open_workspace(dir / "new", none.get(), MissingFolder::Create);
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(created->is_protected());
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / "ledger.sqlite"));

  const auto plain = open_workspace(dir / "plain", none.get(), MissingFolder::Refuse);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->is_protected());
  EXPECT_FALSE(plain->locked());
  EXPECT_EQ(plain->backup_extension(), ".cvbackup");
  EXPECT_EQ(none.asked, 0) << "a plain folder never asks for a passphrase";

  // Cancelling the passphrase opens nothing; a wrong one fails as unlocking does.
  EXPECT_EQ(open_workspace(dir / "vault", none.get(), MissingFolder::Refuse), nullptr);
  // The count goes from 0 to 1: a cancelled prompt is not repeated.
  EXPECT_EQ(none.asked, 1);
  Source wrong{Secret("not the passphrase at all")};
  EXPECT_EQ(message_of([&] { open_workspace(dir / "vault", wrong.get(), MissingFolder::Refuse); }),
            "Incorrect archive passphrase or damaged encrypted archive");

  Source right{PASSPHRASE};
  // Create applies only to a missing folder; an existing protected one is still opened as
  // protected, not replaced by a plain one.
  const auto vault = open_workspace(dir / "vault", right.get(), MissingFolder::Create);
  ASSERT_NE(vault, nullptr);
  EXPECT_TRUE(vault->is_protected());
  EXPECT_FALSE(vault->locked());
  EXPECT_EQ(vault->backup_extension(), ".cvvault");
  // The workspace reports a canonical path, so the expected one is resolved too, in case the
  // temporary folder is reached through a symbolic link.
  EXPECT_EQ(vault->db_path(), fs::canonical(dir.path()) / "vault" / "workspace.sqlcipher");
  vault->lock();
  EXPECT_TRUE(vault->locked());
  EXPECT_EQ(message_of([&] { vault->history(); }), "Unlock the protected workspace first");
}

// Every operation of the interface on both kinds, reached only through WorkspaceBase.
TEST(WsOpen, SameOperationsOnBothKinds) {
  TempDir dir;
  const fs::path payroll = payroll_file(dir.path(), "1");
  ProtectedWorkspace::create(dir / "vault", PASSPHRASE);
  Source source{PASSPHRASE};
  for (const char* name : {"plain", "vault"}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<WorkspaceBase> ws = open_workspace(
        dir / name, source.get(), MissingFolder::Create, testing::fixed_clock(FIXED_TIME));
    ASSERT_NE(ws, nullptr);
    const std::string saved = ws->save_draft(contract("C-1"));
    // A plain draft is a file and its path is returned; a protected draft is a database row, so
    // only the contract id comes back.
    EXPECT_EQ(saved, ws->is_protected()
                         ? "C-1"
                         : (ws->directory() / "contracts" / draft_file_name("C-1")).string());
    EXPECT_EQ(ws->drafts().size(), 1u);

    const Json package = ws->calculate(contract("C-2"), {payroll}, {});
    const std::string run_id = package["compliance_summary"]["run_id"];
    // Calculating stores its contract as a draft as well, so C-2 joins C-1.
    EXPECT_EQ(ws->drafts().size(), 2u);
    const Json history = ws->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["created_at"], FIXED_TIME) << "the workspace's clock reaches the service";
    // C-1 was saved but not calculated, which gives an empty list, not an error.
    EXPECT_EQ(ws->history(std::string("C-1")), Json::array());
    EXPECT_EQ(canonical(ws->package(run_id)), canonical(package));
    EXPECT_EQ(ws->snapshot(run_id)["run_id"], run_id);
    EXPECT_EQ(canonical(ws->replay(run_id)), canonical(package));
    ws->record_submission(run_id, "REF-1");

    const fs::path out = dir / (std::string(name) + "-out");
    ws->export_run(run_id, out);
    EXPECT_EQ(verify_package(out)["integrity"], "VERIFIED");
    const fs::path written = dir / (std::string(name) + "-written");
    ws->write_package(package, written);
    // Writing the package held in memory and exporting the archived run must give the same
    // manifest byte for byte.
    EXPECT_EQ(testing::read_bytes(written / "manifest.json"),
              testing::read_bytes(out / "manifest.json"));

    EXPECT_EQ(ws->staffing_draft(std::string(64, 'a')), std::nullopt);
    const std::string tag =
        ws->save_staffing_draft(std::string(64, 'a'), "{\"workers\": []}", std::nullopt);
    EXPECT_EQ(ws->staffing_draft(std::string(64, 'a')), (StaffingDraft{"{\"workers\": []}", tag}));
    // The last argument names the draft the caller believes is stored. Empty was right for the
    // first save, but now a draft with other content exists, so the save is refused instead of
    // overwriting it.
    EXPECT_EQ(
        message_of([&] { ws->save_staffing_draft(std::string(64, 'a'), "{}", std::nullopt); }),
        "A different staffing draft is already saved. Load the saved draft before editing it.");

    // A backup restores by its file name's kind and gives the same archive back.
    const fs::path backup =
        ws->backup(dir / (std::string(name) + ws->backup_extension()), &BACKUP_PASSPHRASE);
    const auto restored =
        restore_workspace(backup, dir / (std::string(name) + "-restored"), &BACKUP_PASSPHRASE);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->is_protected(), ws->is_protected());
    EXPECT_TRUE(json_equal(restored->history(), ws->history()));
    // The comparison includes the tag, so an editor could go on from the restored draft.
    EXPECT_EQ(restored->staffing_draft(std::string(64, 'a')),
              ws->staffing_draft(std::string(64, 'a')));
  }
  // After drafts, runs, exports and a backup, the protected folder still holds nothing but its
  // database.
  EXPECT_EQ(entries(dir / "vault"), std::vector<std::string>{"workspace.sqlcipher"});
}

TEST(WsOpen, RestoreKindAndPassphraseRules) {
  TempDir dir;
  for (const char* file : {"b.cvvault", "B.CVVAULT", "x/b.CvVault"}) {
    EXPECT_TRUE(is_protected_backup(file)) << file;
  }
  // Only the last extension counts: "cvvault" has none, and "b.cvvault.zip" ends in .zip.
  for (const char* file : {"b.cvbackup", "b.zip", "cvvault", "b.cvvault.zip"}) {
    EXPECT_FALSE(is_protected_backup(file)) << file;
  }

  const Workspace plain(dir / "w");
  const fs::path backup = plain.backup(dir / "b.cvbackup", &BACKUP_PASSPHRASE);
  EXPECT_EQ(
      message_of([&] { restore_workspace(backup, dir / "r", &BACKUP_PASSPHRASE, &PASSPHRASE); }),
      "A new passphrase applies only to a protected backup");
  EXPECT_FALSE(fs::exists(dir / "r"));
  // The named kind overrides the file name: a plain backup read as a protected one is refused.
  EXPECT_EQ(message_of([&] {
              restore_workspace(backup, dir / "r", BackupKind::Protected, &BACKUP_PASSPHRASE);
            }),
            "Incorrect archive passphrase or damaged encrypted archive");
  EXPECT_FALSE(fs::exists(dir / "r"));

  const auto vault = create_protected_workspace(dir / "v", PASSPHRASE);
  // The .bin name does not tell the kind, so the restore below has to pass it.
  const fs::path vault_backup = vault->backup(dir / "v-backup.bin", &BACKUP_PASSPHRASE);
  // Both refusals above left "r" uncreated, so it can serve here as the new folder.
  const auto renewed = restore_workspace(vault_backup, dir / "r", BackupKind::Protected,
                                         &BACKUP_PASSPHRASE, &PASSPHRASE);
  EXPECT_TRUE(renewed->is_protected());
  // Opening with PASSPHRASE shows that the new passphrase, not the backup's, now keys the restored
  // database.
  EXPECT_NO_THROW(ProtectedWorkspace(dir / "r", PASSPHRASE));

  const auto migrated = migrate_workspace(dir / "w", dir / "m", PASSPHRASE);
  EXPECT_TRUE(migrated->is_protected());
  EXPECT_TRUE(json_equal(migrated->history(), plain.history()));
  EXPECT_EQ(message_of([&] { migrate_workspace(dir / "typo", dir / "m2", PASSPHRASE); }),
            "Workspace folder does not exist: " + (dir / "typo").string());
  EXPECT_FALSE(fs::exists(dir / "typo"));
}

}  // namespace
}  // namespace corvalen
