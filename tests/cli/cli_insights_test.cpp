// corvalen-cli trend, what-if and expiring, run as the built program: the trend of plain and
// protected workspaces and of an archive file, a plan equal to calculate on the summed amounts,
// and the evidence list with its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/json.h"
#include "storage/protected_workspace.h"
#include "storage/trend.h"
#include "storage/trend_fixtures.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::calculate_month;
using testing::counting_clock;
using testing::run_cli;
using testing::TempDir;
using testing::write_bytes;

// The months go in out of order and February twice, so the checks can tell sorting by month from
// sorting by time of calculation, and show that recalculating a month adds a run instead of
// replacing the earlier one.
TEST(CliInsights, TrendOfAWorkspaceAnArchiveAndAProtectedWorkspace) {
  TempDir dir;
  const Workspace ws(dir / "w", DEFAULT_DATABASE_NAME, counting_clock());
  calculate_month(ws, dir.path(), "2026-02", "4600.00");
  calculate_month(ws, dir.path(), "2026-01", "1000.00");
  calculate_month(ws, dir.path(), "2026-02", "5100.00");
  const std::string w = (dir / "w").string();

  const testing::CliRun trend = run_cli({"trend", "--workspace", w, "--contract", "W912-TREND"});
  ASSERT_EQ(trend.status, 0) << trend.err;
  // The program must print exactly the canonical text of what the library returns for the same
  // workspace, so the row checks below hold for both.
  EXPECT_EQ(trend.out, canonical(ws.trend("W912-TREND")));
  const Json rows = load_json(trend.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["month"], "2026-01");
  // Both February runs keep a row, the earlier one first. 4600.00 was calculated before 5100.00,
  // so rows[1] is superseded and only rows[2] carries the month's latest result.
  EXPECT_EQ(rows[1]["latest_of_month"], false);
  EXPECT_EQ(rows[2]["latest_of_month"], true);
  EXPECT_EQ(rows[2]["observed_status"], "NONCOMPLIANT");

  // The same history read straight from the database file, without naming the workspace, has to
  // give identical output.
  const testing::CliRun db =
      run_cli({"trend", "--db", ws.db_path().string(), "--contract", "W912-TREND"});
  EXPECT_EQ(db.out, trend.out) << db.err;
  // An empty history and an unknown contract give an empty array.
  const Workspace empty(dir / "empty");
  EXPECT_EQ(
      run_cli({"trend", "--workspace", (dir / "empty").string(), "--contract", "W912-TREND"}).out,
      "[]\n");
  EXPECT_EQ(run_cli({"trend", "--workspace", w, "--contract", "NOPE"}).out, "[]\n");

  // A protected workspace needs its passphrase, from a file or standard input.
  const Secret secret("insight passphrase");
  // The migrated copy must carry the whole history over, since the unlocked trend is later
  // compared with the plain workspace's output.
  const ProtectedWorkspace migrated = ProtectedWorkspace::migrate(ws, dir / "p", secret);
  const std::string p = (dir / "p").string();
  // Without a passphrase option the command fails with status 1 instead of waiting for input.
  const testing::CliRun locked = run_cli({"trend", "--workspace", p, "--contract", "W912-TREND"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "Unlock the protected workspace first\n");
  // The "-" takes the passphrase from standard input. The line ends in a newline that is not part
  // of the secret, so unlocking works only if that newline is dropped.
  const testing::CliRun unlocked =
      run_cli({"trend", "--workspace", p, "--passphrase-file", "-", "--contract", "W912-TREND"},
              "insight passphrase\n");
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, trend.out);

  // Usage: exactly one target, and the contract.
  EXPECT_EQ(run_cli({"trend", "--contract", "W912-TREND"}).status, 2);
  // A malformed command line exits with 2, which keeps it apart from the status 1 of a well-formed
  // command that fails while running.
  EXPECT_EQ(run_cli({"trend", "--workspace", w}).status, 2);
  EXPECT_EQ(run_cli({"trend", "--db", "x", "--workspace", w, "--contract", "C"}).status, 2);
  const testing::CliRun missing =
      run_cli({"trend", "--db", (dir / "none.sqlite").string(), "--contract", "W912-TREND"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Archive database does not exist: " + (dir / "none.sqlite").string() + "\n");
}

TEST(CliInsights, WhatIfEqualsCalculateOnTheSummedAmounts) {
  TempDir dir;
  const Workspace ws(dir / "w");
  const std::string run_id =
      calculate_month(ws, dir.path(), "2026-03", "1842.00")["compliance_summary"]["run_id"];
  const std::string w = (dir / "w").string();
  struct Case {
    std::vector<std::string> planned;
    std::vector<std::string> summed;  // government paid, materials, counted
  };
  // The archived month has 10000.00 paid and 1842.00 counted. Adding 3158.00 lands on exactly
  // half, 5000.00, and one cent more gives 5000.01, so the cases sit on both sides of that
  // boundary. The empty plan must reproduce the archived amounts, and "$1,000" shows that a
  // currency sign and a thousands separator are accepted.
  const std::vector<Case> cases = {
      {{}, {"10000.00", "0.00", "1842.00"}},
      {{"--add-counted", "3158.00"}, {"10000.00", "0.00", "5000.00"}},
      {{"--add-counted", "3158.01"}, {"10000.00", "0.00", "5000.01"}},
      {{"--add-counted", "3158.01", "--add-paid", "$1,000"}, {"11000.00", "0.00", "5000.01"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"what-if", "--workspace", w, run_id};
    args.insert(args.end(), c.planned.begin(), c.planned.end());
    const testing::CliRun plan = run_cli(args);
    ASSERT_EQ(plan.status, 0) << plan.err;
    // Comparing the whole output, not just the status, means that any difference in rounding or
    // wording between a plan and a direct calculation fails the test.
    const testing::CliRun calculate =
        run_cli({"calculate", "services", c.summed[0], c.summed[1], c.summed[2], "5.00"});
    EXPECT_EQ(plan.out, calculate.out);
  }
  // The loop only compares two outputs with each other. This pins an actual status, 5000.01 of
  // 10000.00 being over the limit, and covers reading the run through --db.
  EXPECT_EQ(load_json(run_cli({"what-if", "--db", ws.db_path().string(), run_id, "--add-counted",
                               "3158.01"})
                          .out)["observed_status"],
            "NONCOMPLIANT");
  // Nothing is archived by a plan.
  EXPECT_EQ(ws.history().size(), 1u);

  struct Refusal {
    std::vector<std::string> planned;
    std::string message;
  };
  // The first amount is refused for its third decimal place. The second is well formed but refused
  // by the services rule.
  const std::vector<Refusal> refusals = {
      {{"--add-counted", "1.005"}, "At most 2 decimal places and value below 10^15 required\n"},
      {{"--add-materials", "10.00"},
       "Services materials exclusion is not supported by this rule\n"},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = {"what-if", "--workspace", w, run_id};
    args.insert(args.end(), r.planned.begin(), r.planned.end());
    const testing::CliRun refused = run_cli(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, r.message);
    EXPECT_EQ(refused.out, "");
  }
  const testing::CliRun unknown = run_cli({"what-if", "--workspace", w, std::string(64, 'a')});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Unknown archived run\n");
  // This archives a second run, so it has to stay below the history count above. A contract
  // holding nothing but its id still gets a run id, but leaves no calculated result to plan on.
  const std::string unevaluated =
      ws.calculate(Json{{"contract_id", "C-1"}}, {}, {})["compliance_summary"]["run_id"];
  EXPECT_EQ(run_cli({"what-if", "--workspace", w, unevaluated}).err,
            std::string(PLAN_NOT_CALCULATED) + "\n");
}

TEST(CliInsights, ExpiringListsTheWindowAndRefusesBadInput) {
  TempDir dir;
  Json config = testing::month_contract("2026-08");
  config["entities"][1]["name"] = "Cedar Works";
  config["entities"][1]["sse_verification"]["valid_to"] = "2026-09-30";
  const std::string file = (dir / "contract.json").string();
  write_bytes(file, canonical(config));

  const testing::CliRun list = run_cli({"expiring", file});
  ASSERT_EQ(list.status, 0) << list.err;
  const Json items = load_json(list.out);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["entity_id"], "S-1");
  // No as-of date is given, so the count starts from the end of the contract's month: 2026-08-31
  // to 2026-09-30 is 30 days.
  EXPECT_EQ(items[0]["days_left"], 30);
  EXPECT_EQ(items[0]["sentence"],
            "SSE evidence of Cedar Works ends 2026-09-30: renew it before the September report");
  // One day less than the 30 remaining drops the item from the list.
  EXPECT_EQ(run_cli({"expiring", file, "--within", "29"}).out, "[]\n");
  // Evidence that has already ended stays listed even with a window of zero: on 2026-10-01 it is
  // one day past its end, hence -1.
  EXPECT_EQ(load_json(run_cli({"expiring", file, "--as-of", "2026-10-01", "--within", "0"})
                          .out)[0]["days_left"],
            -1);

  // 2026-02-30 has the right shape but is no calendar date. The -1 must be taken as the value of
  // --within, not as another option, to reach its own message.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"--as-of", "2026-02-30"},
       "The as-of date must be a real date written YYYY-MM-DD: 2026-02-30\n"},
      {{"--within", "-1"}, "Days must be a whole number, zero or more: -1\n"},
  };
  for (const auto& [extra, message] : refusals) {
    std::vector<std::string> args = {"expiring", file};
    args.insert(args.end(), extra.begin(), extra.end());
    const testing::CliRun refused = run_cli(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, message);
  }
  EXPECT_EQ(run_cli({"expiring", (dir / "none.json").string()}).err,
            "Cannot read file: " + (dir / "none.json").string() + "\n");
}

}  // namespace
}  // namespace corvalen
