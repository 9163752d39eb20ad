// corvalen-cli evaluate, run as the built program over snapshot files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/records.h"
#include "engine/evaluate.h"
#include "support/temp_dir.h"

extern char** environ;

namespace corvalen {
namespace {

struct EvaluateRun {
  int status = -1;
  std::string out;
  std::string err;
};

EvaluateRun run_evaluate(const std::vector<std::string>& args) {
  testing::TempDir dir;
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv_text{CORVALEN_CLI, "evaluate"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EvaluateRun run;
  const int started = posix_spawn(&pid, CORVALEN_CLI, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    ADD_FAILURE() << "cannot start " << CORVALEN_CLI;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = testing::read_bytes(out_path);
  run.err = testing::read_bytes(err_path);
  return run;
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
  snapshot["configuration_exceptions"].push_back(
      ExceptionRecord("CONFIGURATION", State::MISSING_INPUT, "Invalid or missing category", nullptr,
                      "category")
          .to_dict());
  testing::TempDir dir;
  testing::write_bytes(dir / "snapshot.json", canonical(snapshot));
  const EvaluateRun run = run_evaluate({(dir / "snapshot.json").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, canonical(build_package(snapshot)));
  EXPECT_EQ(load_json(run.out, true)["compliance_summary"]["status"], "REVIEW REQUIRED");
}

TEST(EvaluateCli, FailuresAndUsage) {
  testing::TempDir dir;
  testing::write_bytes(dir / "dup.json", R"({"a": 1, "a": 2})");
  EvaluateRun run = run_evaluate({(dir / "dup.json").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Duplicate JSON key: a\n");
  EXPECT_TRUE(run.out.empty());

  run = run_evaluate({(dir / "missing.json").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.err.empty());

  run = run_evaluate({});
  EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace corvalen
