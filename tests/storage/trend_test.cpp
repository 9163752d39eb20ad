// The compliance trend and the plan basis, read from the head of stored runs: the figures equal
// those of the whole stored package, in month and creation order, on plain and protected
// workspaces alike.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "storage/protected_workspace.h"
#include "storage/sqlite.h"
#include "storage/trend.h"
#include "storage/trend_fixtures.h"
#include "storage/workspace.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::calculate_month;
using testing::counting_clock;
using testing::message_of;
using testing::TempDir;

// Strings keep their JSON quotes through dump(), so a month compares as "\"2026-01\"" and a flag
// as plain true or false. Each row is const, so the key must be present in it.
std::vector<std::string> column(const Json& rows, const char* key) {
  std::vector<std::string> values;
  for (const Json& row : rows) values.push_back(row[key].is_null() ? "null" : row[key].dump());
  return values;
}

// Three months, the last one calculated twice: the replaced run is not its month's latest.
TEST(Trend, MonthsInOrderWithTheReplacedRunMarked) {
  TempDir dir;
  const Workspace ws(dir / "w", DEFAULT_DATABASE_NAME, counting_clock());
  // The runs are made in the order March, January, February, March, so the trend cannot pass by
  // returning them as they were stored.
  const std::string march =
      calculate_month(ws, dir.path(), "2026-03", "1842.00")["compliance_summary"]["run_id"];
  calculate_month(ws, dir.path(), "2026-01", "1000.00");
  calculate_month(ws, dir.path(), "2026-02", "4600.00");
  // This second March run is the one that counts for its month: it comes back as trend[3], marked
  // latest, while the first one, march, stays in the trend as trend[2] with the mark off.
  const std::string replaced =
      calculate_month(ws, dir.path(), "2026-03", "5100.00")["compliance_summary"]["run_id"];
  // A later February run of another contract must neither add a row nor take the latest mark from
  // this contract's February run.
  calculate_month(ws, dir.path(), "2026-02", "900.00", "OTHER-CONTRACT");

  const Json trend = ws.trend("W912-TREND");
  ASSERT_EQ(trend.size(), 4u) << trend.dump();
  EXPECT_EQ(column(trend, "month"),
            (std::vector<std::string>{"\"2026-01\"", "\"2026-02\"", "\"2026-03\"", "\"2026-03\""}));
  // With 10000.00 paid, the counted amount divided by the paid amount gives the percentage:
  // 1842.00 becomes 18.420000 and 4600.00 becomes 46.000000.
  EXPECT_EQ(column(trend, "percentage"),
            (std::vector<std::string>{"\"10.000000\"", "\"46.000000\"", "\"18.420000\"",
                                      "\"51.000000\""}));
  // The limit is 50.00 and the margin 5.00, so the warning begins near 45: 46 approaches the
  // limit, 51 is over it, and 10 and 18.42 are clear of both.
  EXPECT_EQ(column(trend, "observed_status"),
            (std::vector<std::string>{"\"COMPLIANT\"", "\"APPROACHING LIMIT\"", "\"COMPLIANT\"",
                                      "\"NONCOMPLIANT\""}));
  EXPECT_EQ(column(trend, "latest_of_month"),
            (std::vector<std::string>{"true", "true", "false", "true"}));
  EXPECT_EQ(trend[2]["run_id"], march);
  EXPECT_EQ(trend[3]["run_id"], replaced);

  // Every figure is the stored package's own text.
  const Json summary = ws.package(march)["compliance_summary"];
  const Json& row = trend[2];
  EXPECT_EQ(row["counted_non_sse"], summary["counted_non_sse"]);
  EXPECT_EQ(row["counted_non_sse"], "1842.00");
  EXPECT_EQ(row["government_paid"], "10000.00");
  EXPECT_EQ(row["limit_percent"], "50.00");
  EXPECT_EQ(row["warning_margin"], "5.00");
  EXPECT_TRUE(json_equal(row["compliance_period"], summary["compliance_period"]));
  // The history lists the newest run first, so its entry 0 is the second March run, the last row
  // of the trend.
  EXPECT_EQ(trend[3]["created_at"], ws.history("W912-TREND")[0]["created_at"]);

  // The contract identifier is matched with its exact case, and an unknown or empty one gives an
  // empty array instead of an error.
  EXPECT_EQ(ws.trend("w912-trend"), Json::array());
  EXPECT_EQ(ws.trend(""), Json::array());
}

TEST(Trend, ProtectedWorkspaceGivesTheSameTrend) {
  TempDir dir;
  const Secret secret("trend passphrase");
  const ProtectedWorkspace ws = ProtectedWorkspace::create(dir / "p", secret, counting_clock());
  const Workspace plain(dir / "w", DEFAULT_DATABASE_NAME, counting_clock());
  // Both workspaces get the same runs in the same order, each with a clock of its own. The rows
  // carry created_at and run_id, so the comparison below holds only if those agree too.
  for (const WorkspaceBase* each :
       {static_cast<const WorkspaceBase*>(&ws), static_cast<const WorkspaceBase*>(&plain)}) {
    calculate_month(*each, dir.path(), "2026-05", "2000.00");
    calculate_month(*each, dir.path(), "2026-04", "3000.00");
  }
  const Json trend = ws.trend("W912-TREND");
  ASSERT_EQ(trend.size(), 2u);
  EXPECT_EQ(trend, plain.trend("W912-TREND"));
  // The free function reads the same trend from the database path alone, given the secret that
  // opens it.
  EXPECT_EQ(archived_trend(ws.db_path(), "W912-TREND", &secret), trend);
  // April was calculated second but comes first: 3000.00 of 10000.00 is 30.000000.
  EXPECT_EQ(trend[0]["percentage"], "30.000000");
}

// Stored packages of every shape give the figures that reading the whole package gives.
TEST(Trend, HeadReadingMatchesTheWholePackage) {
  TempDir dir;
  const Workspace ws(dir / "w");
  const Json real = calculate_month(ws, dir.path(), "2026-06", "1842.00");
  // 3u << 20 is 3145728 characters, stored under the key "aa", which sorts ahead of the keys that
  // the trend wants.
  const std::string filler(3u << 20, 'y');  // the wanted lines lie beyond the first blocks
  std::vector<std::string> packages = {
      canonical(real),
      canonical(Json::parse(R"({"compliance_summary": {}, "x": 1})")),
      canonical(Json::parse(
          R"({"a": 1, "compliance_summary": {"percentage": "1.000000", "limit_percent": "50.00"}})")),
      canonical(Json{{"compliance_summary",
                      {{"aa", filler},
                       {"compliance_period", {{"start", "2026-01-01"}, {"end", "2026-12-31"}}},
                       {"counted_non_sse_contributions", Json::array({Json{{"amount", "1.00"}}})},
                       {"percentage", "2.000000"},
                       {"warning_margin_percentage_points", "5.00"}}}}),
      // Not laid out canonically: read whole.
      R"({"compliance_summary": {"percentage": "3.000000", "observed_status": "COMPLIANT"}})",
  };
  {
    // The rows are inserted directly, since calculate would not produce packages of these shapes.
    // All share one contract and one month.
    Connection db(ws.db_path());
    Statement insert(db, "INSERT INTO runs VALUES (?, 'SHAPES', '2026-07', ?, '{}', ?)");
    for (std::size_t i = 0; i < packages.size(); ++i) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert.reset();
      // Creation days run from 2026-12-01 to 2026-12-05, so the trend's order is the order of the
      // vector and trend[i] belongs to packages[i]. The single digit after the 0 allows nine
      // packages at most.
      insert.bind_text(1, "run-" + std::to_string(i))
          .bind_text(2, "2026-12-0" + std::to_string(i + 1) + "T00:00:00+00:00")
          .bind_text(3, packages[i])
          .run();
    }
  }
  const Json trend = ws.trend("SHAPES");
  ASSERT_EQ(trend.size(), packages.size());
  // Each pair is the trend's key and the package's key for one figure; only the warning margin is
  // named differently.
  const std::vector<std::pair<const char*, const char*>> keys = {
      {"observed_status", "observed_status"},
      {"percentage", "percentage"},
      {"counted_non_sse", "counted_non_sse"},
      {"government_paid", "government_paid"},
      {"limit_percent", "limit_percent"},
      {"warning_margin", "warning_margin_percentage_points"},
      {"compliance_period", "compliance_period"}};
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const Json summary = load_json(packages[i], true).value("compliance_summary", Json::object());
    for (const auto& [trend_key, summary_key] : keys) {
      // A figure that the package lacks is expected as null, so the empty summary gives a row with
      // nulls for all seven keys.
      const Json expected = summary.contains(summary_key) ? summary[summary_key] : Json(nullptr);
      EXPECT_TRUE(json_equal(trend[i][trend_key], expected))
          << "package " << i << " " << trend_key << ": " << trend[i][trend_key].dump();
    }
    // The five runs share a month, so only the last one created is its latest.
    EXPECT_EQ(trend[i]["latest_of_month"], i + 1 == packages.size());
  }
}

TEST(Trend, PlanBasisOfACalculatedRunOnly) {
  TempDir dir;
  const Workspace ws(dir / "w");
  const std::string run_id =
      calculate_month(ws, dir.path(), "2026-06", "1842.00")["compliance_summary"]["run_id"];
  const Json basis = ws.plan_basis(run_id);
  EXPECT_EQ(basis["category"], "services");
  EXPECT_EQ(basis["government_paid"], "10000.00");
  EXPECT_EQ(basis["excluded_materials"], "0.00");
  EXPECT_EQ(basis["counted_non_sse"], "1842.00");
  EXPECT_EQ(basis["warning_margin_percentage_points"], "5.00");
  EXPECT_EQ(basis["contract_id"], "W912-TREND");
  EXPECT_EQ(basis["month"], "2026-06");
  // Reading by database path must give the same basis as the workspace method.
  EXPECT_EQ(archived_plan_basis(ws.db_path(), run_id), basis);

  // A configuration with exceptions is archived unevaluated: nothing to plan from.
  const std::string unevaluated =
      ws.calculate(Json{{"contract_id", "C-1"}}, {}, {})["compliance_summary"]["run_id"];
  // The run exists in the archive, so the refusal differs from the one for an unknown identifier
  // on the next line.
  EXPECT_EQ(message_of([&] { ws.plan_basis(unevaluated); }), PLAN_NOT_CALCULATED);
  EXPECT_EQ(message_of([&] { ws.plan_basis(std::string(64, '0')); }), "Unknown archived run");
  EXPECT_EQ(message_of([&] { archived_plan_basis(dir / "none.sqlite", run_id); }),
            "Archive database does not exist: " + (dir / "none.sqlite").string());
  // Opening an SQLite database for writing can create it; asking about an absent archive must not
  // leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.sqlite"));
}

}  // namespace
}  // namespace corvalen
