// corvalen-cli killed in the middle of an operation: its temporary folder stays while it runs and
// is removed by the next operation in the same folder once it is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "io/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (is_temporary_name(entry.path().filename().string())) names.push_back(entry.path());
  }
  return names;
}

TEST(CliResidue, KilledRestoresTemporaryFolderGoesWithTheNextRestoreBesideIt) {
  TempDir dir;
  const fs::path parent = dir / "parent";
  fs::create_directories(parent);
  // Reading a backup from a pipe nobody writes blocks once the temporary folder is made.
  const fs::path fifo = dir / "backup.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args{CORVALEN_CLI, "restore", fifo.string(), (parent / "r").string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, CORVALEN_CLI, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto stop = [&] {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  };

  std::vector<std::string> held;
  for (int i = 0; i < 1000 && held.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held = temporaries_in(parent);
  }
  if (held.size() != 1u) stop();
  ASSERT_EQ(held.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::lstat(held[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A restore beside it while its owner runs: refused for its own reasons, the live one stays.
  const fs::path not_a_backup = dir / "not-a-backup.zip";
  testing::write_bytes(not_a_backup, "not a backup");
  const std::vector<std::string> next{"restore", not_a_backup.string(), (parent / "s").string()};
  EXPECT_NE(testing::run_cli(next).status, 0);
  EXPECT_EQ(temporaries_in(parent), held);

  stop();
  EXPECT_NE(testing::run_cli(next).status, 0);
  EXPECT_TRUE(fs::is_empty(parent));
}

}  // namespace
}  // namespace corvalen
