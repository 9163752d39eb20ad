// Crash safety and concurrency with real processes: operations killed at random moments leave the
// source unchanged and the destination complete or absent; two processes calculating into one
// workspace both archive their runs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

#include "storage/migrate.h"
#include "storage/protected_workspace.h"
#include "storage/workspace.h"
#include "support/held_child.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::run_and_kill;
using testing::TempDir;

// Runs storage operations in child processes and kills them at random moments, then checks what is
// left on disk. The helper interrupt first times one complete run, then repeats the operation with
// a new destination per trial and calls a check after each kill. A destination may be absent, but
// if it exists it must open and match the source. The last test kills nothing and instead lets two
// processes write to the same workspace at once.
const Secret PASSPHRASE("interruption passphrase");

// Uses the steady clock, so a change of the system time during the operation cannot distort the
// result.
std::chrono::microseconds duration_of(const std::function<void()>& op) {
  const auto start = std::chrono::steady_clock::now();
  op();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// The order of members matters: ws is built from a path inside dir, so dir must be constructed
// first and destroyed last.
struct Source {
  TempDir dir;
  Workspace ws{dir / "w"};
  Source() {
    for (int i = 0; i < 4; ++i) {
      const std::string tag = std::to_string(i);
      ws.calculate(contract("C-" + tag), {payroll_file(dir.path(), tag)}, {});
    }
    Connection db(ws.db_path());
    add_staffing_drafts(db, {R"({"workers": []})"});
  }
};

// Kills `trials` runs of an operation at moments spread over its undisturbed duration.
void interrupt(int trials, const std::function<void(int)>& op,
               const std::function<void(int)>& check) {
  // Trial number -1 runs to the end in this process. Besides giving the duration, it leaves a
  // finished result on disk, such as the file b-1 that the restore trials read.
  const auto full = duration_of([&] { op(-1); });
  // The fixed seed repeats the same random sequence on each run, but the delays still vary because
  // their range follows the measured time.
  std::mt19937 random(20261218);
  // Up to twice the undisturbed time: a forked child starts slower, and some trials must finish.
  std::uniform_int_distribution<long> moment(0, 2 * full.count());
  for (int i = 0; i < trials; ++i) {
    SCOPED_TRACE("trial " + std::to_string(i));
    run_and_kill([&] { op(i); }, std::chrono::microseconds(moment(random)));
    // The check runs in the test process, so its expectations and counters are kept; the operation
    // can pass results to it only through files.
    check(i);
  }
}

std::string trial_name(const char* prefix, int i) {
  return std::string(prefix) + std::to_string(i);
}

TEST(WsInterrupt, BackupAndRestore) {
  Source s;
  // Taken before the first backup, so that even the undisturbed run is covered by the comparison.
  const auto before = tree(s.ws.directory());
  const Json history = s.ws.history();
  int backups = 0;
  interrupt(
      12, [&](int i) { s.ws.backup(s.dir / trial_name("b", i)); },
      [&](int i) {
        EXPECT_EQ(tree(s.ws.directory()), before);
        const fs::path backup = s.dir / trial_name("b", i);
        // Both outcomes are valid, since the kill may come before or after the destination
        // appears. A backup that exists has to restore to the full history.
        if (fs::exists(backup)) {
          ++backups;
          EXPECT_EQ(Workspace::restore(backup, s.dir / trial_name("check", i)).history(), history);
        }
      });
  // This is the backup from the undisturbed run: trial_name joins "b" and -1.
  const fs::path backup = s.dir / "b-1";
  const std::string backup_bytes = testing::read_bytes(backup);
  int complete = 0;
  interrupt(
      12, [&](int i) { Workspace::restore(backup, s.dir / trial_name("r", i)); },
      [&](int i) {
        EXPECT_EQ(testing::read_bytes(backup), backup_bytes);
        const fs::path restored = s.dir / trial_name("r", i);
        if (fs::exists(restored)) {
          ++complete;
          EXPECT_EQ(Workspace(restored).history(), history);
          EXPECT_EQ(tree(restored / "contracts"), tree(s.ws.directory() / "contracts"));
        }
      });
  // The counts are recorded and not asserted, because how many trials finish depends on timing.
  RecordProperty("complete_backups", backups);
  RecordProperty("complete_restores", complete);
}

TEST(WsInterrupt, CreationAndMigration) {
  Source s;
  const auto before = tree(s.ws.directory());
  const Json history = s.ws.history();
  interrupt(
      4, [&](int i) { ProtectedWorkspace::create(s.dir / trial_name("c", i), PASSPHRASE); },
      [&](int i) {
        const fs::path created = s.dir / trial_name("c", i);
        if (fs::exists(created)) {
          // Reading the drafts shows that the workspace opens with its passphrase; a new one has
          // none.
          EXPECT_EQ(ProtectedWorkspace(created, PASSPHRASE).drafts(), Json::array());
        }
      });
  interrupt(
      4, [&](int i) { migrate(s.ws, s.dir / trial_name("m", i), PASSPHRASE); },
      [&](int i) {
        EXPECT_EQ(tree(s.ws.directory()), before);
        const fs::path migrated = s.dir / trial_name("m", i);
        if (fs::exists(migrated)) {
          EXPECT_EQ(ProtectedWorkspace(migrated, PASSPHRASE).history(), history);
        }
      });
}

TEST(WsConcurrency, TwoProcessesCalculateIntoOneWorkspace) {
  TempDir dir;
  const Workspace ws(dir / "w");
  for (int round = 0; round < 3; ++round) {
    std::vector<std::function<void()>> jobs;
    for (int k = 0; k < 2; ++k) {
      const std::string tag = std::to_string(round) + "-" + std::to_string(k);
      const fs::path payroll = payroll_file(dir.path(), tag);
      // The tag and payroll path are captured by value because they go out of scope before
      // run_together starts the jobs. Each job opens its own Workspace, sharing only the folder.
      jobs.push_back([&dir, tag, payroll] {
        Workspace(dir / "w").calculate(contract("C-" + tag), {payroll}, {});
      });
    }
    EXPECT_EQ(testing::run_together(jobs), 0);
  }
  const Json history = ws.history();
  // Three rounds of two jobs with distinct tags, from 0-0 to 2-1, make six runs. A lost write from
  // either process would lower one of these counts.
  EXPECT_EQ(history.size(), 6u);
  EXPECT_EQ(ws.drafts().size(), 6u);
  EXPECT_EQ(entries(dir / "w" / "reports").size(), 6u);
}

}  // namespace
}  // namespace corvalen
