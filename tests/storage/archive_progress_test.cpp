// A run and its replay report their phases and the source rows read to a
// progress sink on the calling thread, and nothing at all without one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive_fixtures.h"
#include "core/progress.h"
#include "storage/service.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using testing::TempDir;
using Reports = std::vector<std::pair<std::string, std::uint64_t>>;

// A payroll export of 2,500 data rows (all the same employee on one day,
// distinct record IDs).
std::string big_payroll() {
  std::string csv = "Record,Contract,Date,Employee,Hours,Cost\n";
  for (int i = 0; i < 2500; ++i) {
    csv += "P-" + std::to_string(i) + ",W912-TEST-01,2026-08-03,1001,1,10.00\n";
  }
  return csv;
}

TEST(ArchiveProgress, RunAndReplayReportPhasesAndRowsRead) {
  TempDir dir;
  testing::write_bytes(dir / "payroll.csv", big_payroll());
  testing::write_bytes(dir / "payments.csv", testing::archive_subcontractors_csv());
  const std::string config = canonical(testing::archive_contract());

  Reports reports;
  Json package;
  {
    ProgressScope scope([&](std::string_view phase, std::uint64_t rows) {
      reports.emplace_back(std::string(phase), rows);
    });
    package = run_bytes(config, "contract.json", {dir / "payroll.csv"}, {dir / "payments.csv"},
                        dir / "ledger.sqlite");
  }
  // The header and 2,500 data rows of payroll, then two rows of payments.
  EXPECT_EQ(reports, (Reports{{"Reading payroll.csv", 0},
                              {"Reading payroll.csv", 1000},
                              {"Reading payroll.csv", 2000},
                              {"Reading payments.csv", 2501},
                              {"Calculating", 2503},
                              {"Saving the run", 2503}}));

  reports.clear();
  const std::string run_id = package["compliance_summary"]["run_id"];
  {
    ProgressScope scope([&](std::string_view phase, std::uint64_t rows) {
      reports.emplace_back(std::string(phase), rows);
    });
    replay(dir / "ledger.sqlite", run_id);
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (std::pair<std::string, std::uint64_t>{"Reading payroll.csv", 0}));
  EXPECT_EQ(reports.back(), (std::pair<std::string, std::uint64_t>{"Recalculating", 2503}));

  // Without a sink nothing is reported; a nested sink hands back to the outer
  // one.
  reports.clear();
  replay(dir / "ledger.sqlite", run_id);
  EXPECT_TRUE(reports.empty());
  Reports outer;
  {
    ProgressScope a([&](std::string_view phase, std::uint64_t) { outer.emplace_back(phase, 0); });
    {
      ProgressScope b(
          [&](std::string_view phase, std::uint64_t) { reports.emplace_back(phase, 0); });
      progress_phase("inner");
    }
    progress_phase("outer");
  }
  EXPECT_EQ(reports, (Reports{{"inner", 0}}));
  EXPECT_EQ(outer, (Reports{{"outer", 0}}));
}

}  // namespace
}  // namespace corvalen
