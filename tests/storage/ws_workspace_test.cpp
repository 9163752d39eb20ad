// The plain workspace: opening, drafts, calculation with its report copy, history and submissions.
#include <gtest/gtest.h>

#include "io/files.h"
#include "storage/store.h"
#include "storage/verify.h"
#include "storage/workspace.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::TempDir;

// Drives Workspace against real temporary folders and checks both what it returns and what it
// leaves on disk. The tests follow the order of use: open a folder, save drafts, calculate a run,
// list the history, record a submission. Calculation ties these together, since one call writes
// the draft, the archived run and the report folder, and the run id it returns leads to the rest.
// Where a test needs exact times or package texts, it inserts rows into the runs table through a
// second connection and reads them back through history.
TEST(WsWorkspace, OpeningCreatesFolderAndArchive) {
  TempDir dir;
  const Workspace ws(dir / "a" / "b");
  EXPECT_TRUE(fs::is_regular_file(dir / "a" / "b" / "ledger.sqlite"));
  EXPECT_EQ(ws.db_path(), fs::canonical(dir.path()) / "a" / "b" / "ledger.sqlite");
  EXPECT_FALSE(ws.is_protected());
  EXPECT_FALSE(ws.locked());
  Connection db(ws.db_path(), OpenMode::read_only);
  EXPECT_EQ(db.query_text("SELECT value FROM metadata WHERE key = 'schema_version'"), "1");
  // The folder and the archive hold personal data: owner-only.
  EXPECT_EQ(fs::status(dir / "a" / "b").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(ws.db_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A refused opening must leave no trace. The database name may not be empty, contain a folder or
// point to the parent.
TEST(WsWorkspace, OpeningRefusals) {
  TempDir dir;
  for (const char* name : {"", "sub/ledger.sqlite", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(message_of([&] { Workspace(dir / "w", name); }),
              "Database name must be a filename within the workspace");
  }
  // The name is checked before anything is created, so not even the workspace folder exists
  // afterwards.
  EXPECT_FALSE(fs::exists(dir / "w"));

  fs::create_directories(dir / "p");
  // The presence of this file is enough to mark the folder as protected; its content here is a
  // single byte.
  testing::write_bytes(dir / "p" / "workspace.sqlcipher", "x");
  EXPECT_EQ(message_of([&] { Workspace(dir / "p"); }),
            "This is a protected workspace; unlock it instead of opening it as plaintext");
  // No plain ledger may appear beside the protected one.
  EXPECT_EQ(entries(dir / "p"), std::vector<std::string>{"workspace.sqlcipher"});

  fs::create_directories(dir / "old");
  {
    // The inner scope closes this connection before the workspace opens the same file.
    Connection db(dir / "old" / "ledger.sqlite");
    db.exec("CREATE TABLE runs (id TEXT)");
  }
  EXPECT_EQ(message_of([&] { Workspace(dir / "old"); }), "Unsupported local database schema");
}

TEST(WsWorkspace, DraftsAreNamedByTheContractDigest) {
  TempDir dir;
  const Workspace ws(dir / "w");
  EXPECT_EQ(ws.drafts(), Json::array());  // no contracts folder yet
  // The id holds a two-byte UTF-8 character, so the expected file name is the digest of the
  // encoded bytes.
  Json first = contract("C-\xc3\xa9");
  const fs::path path = ws.save_draft(first);
  EXPECT_EQ(path.filename().string(), digest(std::string("C-\xc3\xa9")) + ".json");
  first["category"] = "supplies";
  // The name depends on the contract id alone, so a changed category overwrites the same file.
  // That is why only two files exist once "A" is saved as well.
  EXPECT_EQ(ws.save_draft(first), path);
  ws.save_draft(contract("A"));
  const Json list = ws.drafts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(entries(dir / "w" / "contracts").size(), 2u);
  // Ascending by path, i.e. by digest.
  EXPECT_LT(list[0]["path"].get<std::string>(), list[1]["path"].get<std::string>());
  // The digests decide which draft comes first, so the one of interest is found by its id and not
  // by position.
  for (const Json& draft : list) {
    if (draft["contract_id"] == "C-\xc3\xa9") {
      EXPECT_EQ(draft["config"]["category"], "supplies");
      EXPECT_EQ(testing::read_bytes(draft["path"].get<std::string>()), canonical(first));
    }
  }
}

TEST(WsWorkspace, DraftRefusals) {
  TempDir dir;
  const Workspace ws(dir / "w");
  // The leading space is refused, not trimmed. A contract with no id at all gets the same message
  // below.
  Json untrimmed = contract(" C-1");
  EXPECT_EQ(message_of([&] { ws.save_draft(untrimmed); }),
            "Identifiers must be nonblank exact text without surrounding whitespace");
  EXPECT_EQ(message_of([&] { ws.save_draft(Json::object()); }),
            "Identifiers must be nonblank exact text without surrounding whitespace");
  fs::create_directories(dir / "w" / "contracts");
  // Written past save_draft, as a file edited by hand would be. One bad draft makes the whole
  // listing fail; it is not skipped.
  testing::write_bytes(dir / "w" / "contracts" / "bad.json", "{\"a\": 1, \"a\": 2}");
  EXPECT_EQ(message_of([&] { ws.drafts(); }), "Duplicate JSON key: a");
}

TEST(WsWorkspace, CalculateKeepsDraftArchiveAndReportFolder) {
  TempDir dir;
  const Workspace ws(dir / "w");
  const Json package = ws.calculate(contract("C-1"), {payroll_file(dir.path(), "1")}, {});
  const std::string run_id = package["compliance_summary"]["run_id"];
  EXPECT_EQ(package["compliance_summary"]["status"], "REVIEW REQUIRED");
  const fs::path report = dir / "w" / "reports" / run_id;
  EXPECT_EQ(verify_package(report)["run_id"], run_id);
  EXPECT_TRUE(json_equal(ws.package(run_id), package));
  // Nothing in this test calls save_draft, so the one draft was written by calculate itself.
  EXPECT_EQ(ws.drafts().size(), 1u);
  // The archived configuration bytes are the draft file's bytes, under its name.
  const Json snapshot = ws.snapshot(run_id);
  const std::string draft_name = digest(std::string("C-1")) + ".json";
  // Without this flag the test would pass if the snapshot had no contract source, because the
  // checks in the loop would never run.
  bool found = false;
  for (const Json& source : snapshot["sources"]) {
    if (source["kind"] == "contract") {
      found = true;
      EXPECT_EQ(source["name"], draft_name);
      EXPECT_EQ(source["file_id"],
                digest(testing::read_bytes(dir / "w" / "contracts" / draft_name)));
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(message_of([&] { ws.package(std::string(64, '0')); }), "Unknown archived run");
}

TEST(WsWorkspace, HistoryIsNewestFirstAndFiltersExactly) {
  TempDir dir;
  const Workspace ws(dir / "w");
  {
    Connection db(ws.db_path());
    // Direct inserts give control over the creation times. The literal '{}' takes no parameter, so
    // the package, sixth among the values, is bound as number 5.
    Statement insert(db, "INSERT INTO runs VALUES (?, ?, ?, ?, '{}', ?)");
    const auto add = [&](const std::string& id, const char* contract_id, const std::string& at,
                         const std::string& status) {
      // The statement is reused for every row and has to be reset before new values are bound.
      insert.reset();
      insert.bind_text(1, id);
      if (contract_id)
        insert.bind_text(2, contract_id);
      else
        insert.bind_null(2);
      insert.bind_text(3, "2026-07").bind_text(4, at);
      const std::string package = "{\"compliance_summary\": {\"status\": \"" + status + "\"}}";
      insert.bind_text(5, package).run();
    };
    add("aa", "C-1", "2026-08-01T00:00:00+00:00", "COMPLIANT");
    add("bb", "C-1", "2026-08-02T00:00:00+00:00", "NONCOMPLIANT");
    add("cc", "C-2", "2026-08-02T00:00:00+00:00", "REVIEW REQUIRED");
    add("dd", nullptr, "2026-07-01T00:00:00+00:00", "REVIEW REQUIRED");
  }
  const auto ids = [](const Json& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(row["run_id"]);
    return out;
  };
  // Rows bb and cc share a creation time, and cc, with the greater id, comes first. Row dd was
  // added last but has the oldest time, so it ends the list.
  EXPECT_EQ(ids(ws.history()), (std::vector<std::string>{"cc", "bb", "aa", "dd"}));
  // An empty filter means no filter, so the row without a contract is listed too. The comparison
  // below is case-sensitive: "c-1" finds nothing.
  EXPECT_EQ(ids(ws.history("")), (std::vector<std::string>{"cc", "bb", "aa", "dd"}));
  EXPECT_EQ(ids(ws.history("C-1")), (std::vector<std::string>{"bb", "aa"}));
  EXPECT_EQ(ids(ws.history("c-1")), std::vector<std::string>{});
  const Json row = ws.history("C-2")[0];
  EXPECT_EQ(row["status"], "REVIEW REQUIRED");
  EXPECT_EQ(row["month"], "2026-07");
  EXPECT_EQ(row["created_at"], "2026-08-02T00:00:00+00:00");
  EXPECT_TRUE(ws.history()[3]["contract_id"].is_null());
}

// A canonical package whose summary's status line starts `at` bytes into its text.
std::string split_status_package(std::size_t at) {
  // This has to match the layout canonical writes, byte for byte, or the status line lands at
  // another offset than the one asked for. It is 39 bytes long.
  const std::string before = "{\n  \"compliance_summary\": {\n    \"aa\": \"";
  // The offset counts the line feed before the status line as its start. For 1048571 the filler is
  // 1048530 bytes, so the line feed is byte 1048571. The offset must be at least 41, or the
  // subtraction wraps.
  const std::size_t filler = at - before.size() - 2;  // the filler, then `",` before the line feed
  return canonical(
      Json{{"compliance_summary", {{"aa", std::string(filler, 'y')}, {"status", "EDGE"}}}});
}

// History reads a run's status from the start of its stored text; every shape of package gives
// the status that reading the whole document gives.
TEST(WsWorkspace, HistoryStatusMatchesTheWholePackage) {
  TempDir dir;
  const Workspace ws(dir / "w");
  const Json real = ws.calculate(contract("C-1"), {}, {});
  // Each stored text is paired with the status history must show, null when the summary has none.
  // Statuses nested deeper, or in an object before the summary, must not be taken for it. Around
  // the 1 MiB mark, the offset 5 below puts the mark just before the key, 20 below puts it at the
  // closing quote of "EDGE", and 1 above puts it before the comma that ends the filler.
  const std::vector<std::pair<std::string, Json>> packages = {
      {canonical(real), real["compliance_summary"]["status"]},
      {canonical(Json::parse(R"({"compliance_summary": {}, "x": 1})")), nullptr},
      {canonical(
           Json::parse(R"({"compliance_summary": {"a": {"b": {"status": 1}}, "status": "S"}})")),
       "S"},
      {canonical(Json::parse(R"({"compliance_summary": {"a": [{}], "z": {"status": 2}}})")),
       nullptr},
      {canonical(Json::parse(R"({"compliance_summary": null})")), nullptr},
      {canonical(Json::parse(R"({"a": {"status": "X"}, "compliance_summary": {"status": "Y"}})")),
       "Y"},
      {"[1, 2]", nullptr},
      // Summaries far longer than one read block, with the status line split across blocks.
      {canonical(
           Json{{"compliance_summary", {{"aa", std::string(3 << 20, 'x')}, {"status", "LATE"}}}}),
       "LATE"},
      {split_status_package((1 << 20) - 5), "EDGE"},
      {split_status_package((1 << 20) - 20), "EDGE"},
      {split_status_package((1 << 20) + 1), "EDGE"},
      {"{\"compliance_summary\":{\"status\":\"T\"}}", "T"},
  };
  {
    Connection db(ws.db_path());
    Statement insert(db, "INSERT INTO runs VALUES (?, 'C-2', '2026-07', ?, '{}', ?)");
    for (std::size_t i = 0; i < packages.size(); ++i) {
      insert.reset();
      insert.bind_text(1, "run-" + std::to_string(i));
      // Each row is a day later than the one before, zero-padded so that text order is date order:
      // index 8 gives 09 and index 9 gives 10.
      insert.bind_text(2, "2026-09-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) +
                              "T00:00:00+00:00");
      insert.bind_text(3, packages[i].first).run();
    }
  }
  const Json rows = ws.history("C-2");
  ASSERT_EQ(rows.size(), packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // History is newest first, the reverse of the insert order, so package 0 is in the last row.
    const Json& row = rows[packages.size() - 1 - i];
    SCOPED_TRACE(row["run_id"].get<std::string>());
    EXPECT_EQ(row["status"], packages[i].second);
  }
  EXPECT_EQ(ws.history("C-1")[0]["status"], real["compliance_summary"]["status"]);
}

TEST(WsWorkspace, SubmissionReferences) {
  TempDir dir;
  const Workspace ws(dir / "w");
  const std::string run_id = ws.calculate(contract("C-1"), {}, {})["compliance_summary"]["run_id"];
  EXPECT_EQ(message_of([&] { ws.record_submission(run_id, "   "); }),
            "Customer submission reference required");
  // The blank check does not trim what is stored: the spaces around this reference are still there
  // in the last query.
  ws.record_submission(run_id, " REF-1 ");
  // A run takes one submission only, and the run must exist: the second call and the unknown id
  // both fail in the database.
  EXPECT_THROW(ws.record_submission(run_id, "REF-2"), DatabaseError);
  EXPECT_THROW(ws.record_submission(std::string(64, 'f'), "REF-3"), DatabaseError);
  Connection db(ws.db_path(), OpenMode::read_only);
  EXPECT_EQ(db.query_text("SELECT reference FROM submissions"), " REF-1 ");
}

}  // namespace
}  // namespace corvalen
