// What killed operations leave behind: the temporaries of a killed process in a workspace and
// beside it are removed by the next operation on that workspace or in that folder, never while
// their owner lives; operations killed midway leave nothing once the next one ran.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "io/files.h"
#include "storage/migrate.h"
#include "storage/protected_workspace.h"
#include "storage/workspace.h"
#include "support/held_child.h"
#include "ws_support.h"

namespace corvalen {
namespace {

using namespace ws_testing;
using testing::HeldChild;
using testing::run_and_kill;
using testing::TempDir;

const Secret PASSPHRASE("residue passphrase");

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (is_temporary_name(entry.path().filename().string())) names.push_back(entry.path());
  }
  return names;
}

// Blocks inside an atomic write of `path`, with some bytes on disk, and then inside `then`.
void write_blocked(const fs::path& path, const std::function<void()>& then) {
  atomic_write_with(path, [&](const ByteSink& sink) {
    sink(std::string(2 << 20, 'x'));
    then();
  });
}

TEST(WsResidue, KilledProcessesTemporariesGoWithTheNextOperation) {
  TempDir dir;
  Workspace ws(dir / "w");
  const Json package = ws.calculate(contract("C-1"), {payroll_file(dir.path(), "1")}, {});
  const std::string run_id = package["compliance_summary"]["run_id"].get<std::string>();
  const fs::path report = ws.directory() / REPORTS_FOLDER / run_id;
  const fs::path contracts = ws.directory() / CONTRACTS_FOLDER;
  const auto before = tree(ws.directory());

  // A restore beside the workspace holding a plaintext archive copy, a calculation writing its
  // report and a draft being saved, all killed.
  HeldChild child([&](const std::function<void()>& ready) {
    StagingFolder restoring(dir / "restored");
    write_new_file(restoring.path() / "ledger.sqlite", testing::read_bytes(ws.db_path()));
    write_blocked(report / "compliance_summary.json",
                  [&] { write_blocked(contracts / "draft.json", ready); });
  });
  ASSERT_TRUE(child.ready());
  for (const fs::path& folder : {dir.path(), report, contracts})
    ASSERT_EQ(temporaries_in(folder).size(), 1u) << folder;
  // While their owner lives, opening the workspace and working beside it leave them.
  Workspace(ws.directory()).history();
  ws.backup(dir / "live.zip");
  for (const fs::path& folder : {dir.path(), report, contracts})
    EXPECT_EQ(temporaries_in(folder).size(), 1u) << folder;

  child.kill();
  // The next opening of the workspace clears its folders; the next backup beside it clears the
  // folder it writes into.
  const Workspace reopened(ws.directory());
  EXPECT_EQ(tree(ws.directory()), before);
  EXPECT_EQ(temporaries_in(dir.path()).size(), 1u);
  reopened.backup(dir / "after.zip");
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "restored"));
}

TEST(WsResidue, RestoresAndMigrationsKilledMidwayLeaveNothingOnceTheNextOneRan) {
  TempDir dir;
  Workspace ws(dir / "w");
  for (int i = 0; i < 3; ++i) {
    const std::string tag = std::to_string(i);
    ws.calculate(contract("C-" + tag), {payroll_file(dir.path(), tag)}, {});
  }
  const fs::path backup = ws.backup(dir / "backup.zip");
  const fs::path trials = dir / "trials";
  fs::create_directories(trials);
  // Kill moments spread over the operations' undisturbed durations, from the start of the
  // temporary folder to its end.
  const auto timed = [](const std::function<void()>& op) {
    const auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  const long restore_time = timed([&] { Workspace::restore(backup, trials / "timed-r"); });
  const long migrate_time = timed([&] { migrate(ws, trials / "timed-m", PASSPHRASE); });
  for (int i = 0; i < 6; ++i) {
    const long moment = (i + 1) * 1'000 + restore_time * i / 6;
    run_and_kill([&] { Workspace::restore(backup, trials / ("r" + std::to_string(i))); },
                 std::chrono::microseconds(moment));
  }
  // Migration spends its first part deriving the key; the copy comes after.
  for (const int percent : {55, 85}) {
    run_and_kill([&] { migrate(ws, trials / ("m" + std::to_string(percent)), PASSPHRASE); },
                 std::chrono::microseconds(migrate_time * percent / 100));
  }
  // The next restore into the same folder leaves only complete workspaces there.
  Workspace::restore(backup, trials / "next");
  EXPECT_EQ(temporaries_in(trials), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(trials)) {
    const fs::path folder = entry.path();
    EXPECT_TRUE(fs::exists(folder / DEFAULT_DATABASE_NAME) ||
                fs::exists(folder / ProtectedWorkspace::DATABASE))
        << folder;
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
}

}  // namespace
}  // namespace corvalen
