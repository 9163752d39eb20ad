// corvalen-cli evaluate, run as the built program over snapshot files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "core/json.h"
#include "core/records.h"
#include "engine/evaluate.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

using EvaluateRun = testing::CliRun;

// Runs corvalen-cli evaluate with `args`.
EvaluateRun run_evaluate(std::vector<std::string> args) {
  // The subcommand has to come before its arguments. args is a copy, so inserting at the front
  // leaves the caller's list alone.
  args.insert(args.begin(), "evaluate");
  return testing::run_cli(args);
}

TEST(EvaluateCli, PrintsThePackageOfASnapshotFile) {
  // An unevaluated snapshot whose sources carry a spreadsheet float, as archived snapshots may.
  const std::string text = R"({
    "config": {"contract_id": "C-1", "reporting_month": "2026-08"},
    "config_file_id": "cc",
    "configuration_exceptions": [],
    "identities": {"entities": [], "aliases": []},
    "imports": [],
    "sources": [{"name": "p.xlsx", "kind": "payroll", "file_id": "ff", "imported_at": "t", "x": 1.5}],
    "engine_fingerprint": "e",
    "runtime": {},
    "run_id": "rr"
  })";
  Json snapshot = load_json(text, true);
  // Built with the engine's own record type instead of being written into the text above, so it
  // has the shape that evaluation expects. This blocking gap leads to the status checked at the
  // end.
  snapshot["configuration_exceptions"].push_back(
      ExceptionRecord("CONFIGURATION", State::MISSING_INPUT, "Invalid or missing category", nullptr,
                      "category")
          .to_dict());
  testing::TempDir dir;
  testing::write_bytes(dir / "snapshot.json", canonical(snapshot));
  const EvaluateRun run = run_evaluate({(dir / "snapshot.json").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The expected text is computed in this process from the same snapshot, so the command may
  // neither add to the package nor drop anything. That alone would accept an error shared by both
  // sides, so the next line also fixes one concrete value.
  EXPECT_EQ(run.out, canonical(build_package(snapshot)));
  EXPECT_EQ(load_json(run.out, true)["compliance_summary"]["status"], "REVIEW REQUIRED");
}

TEST(EvaluateCli, FailuresAndUsage) {
  testing::TempDir dir;
  // Written as raw text because a Json object cannot hold the same key twice.
  testing::write_bytes(dir / "dup.json", R"({"a": 1, "a": 2})");
  EvaluateRun run = run_evaluate({(dir / "dup.json").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Duplicate JSON key: a\n");
  EXPECT_TRUE(run.out.empty());

  run = run_evaluate({(dir / "missing.json").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.err.empty());

  // Without a snapshot path this is a usage error with status 2, unlike the unreadable files
  // above, which give 1.
  run = run_evaluate({});
  EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace corvalen
