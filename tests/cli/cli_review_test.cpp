// corvalen-cli summary: the printable summary and the review workbook of an archived run, a
// workspace's run or a package folder, run as the built program.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::run_cli;
using testing::TempDir;

const fs::path PRACTICE = fs::path(CORVALEN_SOURCE_DIR) / "samples" / "practice";

struct Practice {
  TempDir dir;
  std::string db = (dir / "ledger.sqlite").string();
  std::string folder = (dir / "package").string();
  std::string run_id;
  Practice() {
    const testing::CliRun run =
        run_cli({"run", "--db", db, "--contract", (PRACTICE / "contract.json").string(),
                 "--payroll", (PRACTICE / "payroll.xlsx").string(), "--subcontractors",
                 (PRACTICE / "subcontractors.xlsx").string(), "--output", folder, "--summary"});
    EXPECT_EQ(run.status, 0) << run.err;
    run_id = load_json(run.out)["run_id"].get<std::string>();
  }
};

TEST(CliReview, WritesEachOutputFromEachSourceAndPrintsItsPath) {
  Practice p;
  fs::create_directories(p.dir / "plain");
  const std::vector<std::vector<std::string>> sources = {
      {"--db", p.db, p.run_id},
      {"--package", p.folder},
  };
  int made = 0;
  for (const auto& source : sources) {
    for (const std::string kind : {"--pdf", "--xlsx"}) {
      const fs::path out =
          p.dir / ("out" + std::to_string(made++) + (kind == "--pdf" ? ".pdf" : ".xlsx"));
      std::vector<std::string> args{"summary"};
      args.insert(args.end(), source.begin(), source.end());
      args.insert(args.end(), {kind, out.string()});
      const testing::CliRun run = run_cli(args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, canonical(Json{{"path", fs::absolute(out).string()}}));
      EXPECT_GT(fs::file_size(out), 1000u);
    }
  }
  // The PDF of the archived run and that of its exported folder are the same bytes.
  EXPECT_EQ(testing::read_bytes(p.dir / "out0.pdf"), testing::read_bytes(p.dir / "out2.pdf"));
}

TEST(CliReview, FailuresAndUsageErrors) {
  Practice p;
  const std::string pdf = (p.dir / "s.pdf").string();
  const testing::CliRun unknown =
      run_cli({"summary", "--db", p.db, std::string(64, '0'), "--pdf", pdf});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Unknown archived run\n");
  EXPECT_FALSE(fs::exists(pdf));

  const std::vector<std::vector<std::string>> usage = {
      {"summary", "--pdf", pdf},                                                 // no source
      {"summary", "--db", p.db, "--package", p.folder, p.run_id, "--pdf", pdf},  // two sources
      {"summary", "--package", p.folder, p.run_id, "--pdf", pdf},        // a run with a folder
      {"summary", "--db", p.db, "--pdf", pdf},                           // no run
      {"summary", "--db", p.db, p.run_id},                               // no output
      {"summary", "--db", p.db, p.run_id, "--pdf", pdf, "--xlsx", pdf},  // two outputs
  };
  for (const auto& args : usage) {
    const testing::CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(pdf));
}

}  // namespace
}  // namespace corvalen
