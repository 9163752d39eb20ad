// Staffing drafts store: the compare-and-save sequence, damage detection, protected workspaces and
// two processes saving at once.
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "occ/occ_drafts.h"
#include "occ_fixtures.h"
#include "storage/protected_workspace.h"
#include "storage/secret.h"
#include "storage/sqlite.h"
#include "storage/staffing_drafts_table.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using occ::drafts::load;
using occ::drafts::save;
using namespace occ_testing;

// Compared as whole text, both for a repeated first save and for the loser of the two-process
// race, so a change of wording in the store has to be made here too.
constexpr const char* CONFLICT =
    "A different staffing draft is already saved. Load the saved draft before editing it.";

// Looks at the database through its own read-only connection, so the check itself cannot be what
// creates the table.
bool has_drafts_table(const Workspace& workspace) {
  Connection db(workspace.db_path(), OpenMode::read_only);
  return staffing_drafts::has_table(db);
}

// Opening a workspace and asking for a draft must leave no trace: load answers with an empty
// optional and the table appears only with a successful save.
TEST(OccDrafts, LoadOnAFreshWorkspaceCreatesNothing) {
  testing::TempDir dir;
  Workspace workspace(dir / "ws");
  EXPECT_FALSE(load(workspace, monthly_report()).has_value());
  EXPECT_FALSE(has_drafts_table(workspace));
}

// The last argument of save is the tag of the draft the caller believes is stored, with nullopt
// for none. A save goes through only when that belief is right, and it returns the digest of the
// new bytes as the tag for the next save.
TEST(OccDrafts, CompareAndSaveSequence) {
  testing::TempDir dir;
  Workspace workspace(dir / "ws");
  const Json report = monthly_report();
  const std::string first = occ_testing::staffing().dump(2);
  const std::string tag = save(workspace, report, first, std::nullopt);
  EXPECT_EQ(tag, digest(first));
  EXPECT_TRUE(has_drafts_table(workspace));
  EXPECT_EQ(load(workspace, report), (occ::drafts::Draft{first, tag}));

  try {
    // Claiming that no draft exists is refused even though the bytes equal the saved ones: the
    // expected tag decides, not the content.
    save(workspace, report, first, std::nullopt);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), CONFLICT);
  }
  EXPECT_THROW(save(workspace, report, first, std::string(64, '0')), Error);

  // The same facts as the first draft without indentation. The store works on bytes, so this is a
  // different draft with its own tag.
  const std::string second = occ_testing::staffing().dump();
  const std::string next = save(workspace, report, second, tag);
  EXPECT_EQ(next, digest(second));
  EXPECT_EQ(save(workspace, report, second, next), next);    // same bytes again
  EXPECT_THROW(save(workspace, report, first, tag), Error);  // stale tag
  // The refused stale save left the second draft in place.
  EXPECT_EQ(load(workspace, report)->first, second);
}

TEST(OccDrafts, RefusedContentChangesNothing) {
  testing::TempDir dir;
  Workspace workspace(dir / "ws");
  const Json report = monthly_report();
  // The first element names the pair type and the second is converted to it. One text is valid
  // JSON but not an object, the other an object with a repeated key.
  for (const auto& [bytes, message] :
       {std::pair<std::string, std::string>{"[1]", "Staffing draft must be an object"},
        {"{\"a\": 1, \"a\": 2}", "Duplicate JSON key: a"}}) {
    try {
      save(workspace, report, bytes, std::nullopt);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Content is checked before the table is created, so two refused first saves leave the workspace
  // as it was.
  EXPECT_FALSE(has_drafts_table(workspace));
}

TEST(OccDrafts, DraftsBelongToTheExactReport) {
  testing::TempDir dir;
  Workspace workspace(dir / "ws");
  const Json report = monthly_report();
  save(workspace, report, "{\"n\": 1}", std::nullopt);

  Json other = report;
  // One changed total makes it another report: it sees no draft, and its first save with nullopt
  // meets no conflict.
  other["workforce_totals"]["prime_hours"] = "15.50";
  EXPECT_FALSE(load(workspace, other).has_value());
  EXPECT_NO_THROW(save(workspace, other, "{\"n\": 2}", std::nullopt));

  // The same canonical text (members in another order) shares the draft.
  Json reordered = Json::object();
  for (auto it = report.rbegin(); it != report.rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_EQ(load(workspace, reordered)->first, "{\"n\": 1}");
}

// Two reports have a draft and only the other report's row is damaged, yet loading and saving for
// the intact one must fail as well.
TEST(OccDrafts, DamagedRowFailsEveryLoadAndSave) {
  testing::TempDir dir;
  Workspace workspace(dir / "ws");
  const Json report = monthly_report();
  const std::string tag = save(workspace, report, "{\"n\": 1}", std::nullopt);
  Json other = report;
  other["contract_id"] = "other";
  save(workspace, other, "{\"n\": 3}", std::nullopt);
  {
    Connection db(workspace.db_path(), OpenMode::read_write);
    // Changes the data but not the stored digest. SQLite never treats a text value as equal to a
    // blob, so without the casts the WHERE would match no row and nothing would be damaged.
    db.exec(
        "UPDATE staffing_drafts SET data = CAST('{\"n\": 2}' AS BLOB) WHERE data = CAST('{\"n\": "
        "3}' AS BLOB)");
  }
  // The save carries the right tag, so it can only be refused for the damage, not as a conflict.
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { load(workspace, report); },
           [&] { save(workspace, report, "{\"n\": 4}", tag); },
       }) {
    try {
      action();
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Staffing draft integrity check failed");
    }
  }
  Connection db(workspace.db_path(), OpenMode::read_only);
  Statement select =
      db.prepare("SELECT sha256 FROM staffing_drafts WHERE data = CAST('{\"n\": 1}' AS BLOB)");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_text(0), tag);  // the refused save changed nothing
}

TEST(OccDrafts, ProtectedWorkspaceKeepsDraftsAndRefusesWhileLocked) {
  testing::TempDir dir;
  const Secret passphrase("correct horse battery staple");
  ProtectedWorkspace workspace = ProtectedWorkspace::create(dir / "vault", passphrase);
  const Json report = monthly_report();
  const std::string tag = save(workspace, report, "{\"n\": 1}", std::nullopt);
  EXPECT_EQ(load(workspace, report), (occ::drafts::Draft{"{\"n\": 1}", tag}));
  // The draft saved before this point remains, but both load and save are refused while the
  // workspace is locked, even with the right tag.
  workspace.lock();
  try {
    load(workspace, report);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unlock the protected workspace first");
  }
  EXPECT_THROW(save(workspace, report, "{\"n\": 2}", tag), Error);
}

// Runs `save` in a child process once `go` is readable; the child answers "OK" or the message.
pid_t saving_child(const Workspace& workspace, const std::string& data, int go, int answer) {
  // Only the child goes past the next line. It must leave through _exit: returning would run the
  // rest of the test a second time, and a normal exit would run cleanup that belongs to the
  // parent.
  pid_t pid = fork();
  if (pid != 0) return pid;
  char byte = 0;
  // Blocks until the parent writes to the shared pipe, so both children are already running when
  // the saves start.
  if (read(go, &byte, 1) != 1) _exit(2);
  std::string reply;
  try {
    save(workspace, monthly_report(), data, std::nullopt);
    reply = "OK";
  } catch (const std::exception& e) {
    reply = e.what();
  }
  if (write(answer, reply.data(), reply.size()) < 0) _exit(3);
  _exit(0);
}

TEST(OccDrafts, TwoProcessesSavingAtOnceOneWins) {
  testing::TempDir dir;
  Workspace workspace(dir / "ws");
  int go[2], first[2], second[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  pid_t a = saving_child(workspace, "{\"by\": \"a\"}", go[0], first[1]);
  pid_t b = saving_child(workspace, "{\"by\": \"b\"}", go[0], second[1]);
  // The parent must give up its write ends, or the reads below would never see end of file and
  // would wait forever.
  close(first[1]);
  close(second[1]);
  // Two bytes, one for each child, since each reads exactly one. A single byte would leave one
  // child waiting.
  ASSERT_EQ(write(go[1], "xx", 2), 2);
  auto answer = [](int fd) {
    std::string out;
    char buffer[512];
    ssize_t n;
    // Reads until end of file, which comes when the last process holding the write end has exited.
    // The second child inherited the first pipe too, so the first answer is complete only after
    // both are done.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
  };
  const std::string ra = answer(first[0]);
  const std::string rb = answer(second[0]);
  int status = 0;
  waitpid(a, &status, 0);
  waitpid(b, &status, 0);
  close(go[0]);
  close(go[1]);

  // Exactly one child may succeed: two successes would mean a lost draft, two failures that
  // neither was saved.
  EXPECT_TRUE((ra == "OK") != (rb == "OK")) << ra << " / " << rb;
  // The loser must get the ordinary conflict message, not a database locking error.
  EXPECT_EQ(ra == "OK" ? rb : ra, CONFLICT);
  const auto saved = load(workspace, monthly_report());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->first, ra == "OK" ? "{\"by\": \"a\"}" : "{\"by\": \"b\"}");
}

}  // namespace
}  // namespace corvalen
