// What corvalen-cli sets up for itself before anything else: no core dumps, which could hold a
// passphrase in clear.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace corvalen {
namespace {

// The "Max core file size" line of a process's limits, as /proc shows it.
std::string core_limit_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) return line;
  return "";
}

TEST(CliProcess, TurnsCoreDumpsOffAtStart) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &inherited), 0);
  if (inherited.rlim_max == 0 && geteuid() != 0)
    GTEST_SKIP() << "core dumps are off for every process here";
  testing::TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::vector<std::string> args{CORVALEN_CLI, "create-protected", (dir / "ws").string(),
                                "--passphrase-file", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Start from core dumps allowed without bound, so that only the program can turn them off;
    // it then waits for its passphrase on the pipe.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    const rlimit up_to_hard{inherited.rlim_max, inherited.rlim_max};
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0 && setrlimit(RLIMIT_CORE, &up_to_hard) != 0)
      _exit(126);
    dup2(pipe_fds[0], 0);
    close(pipe_fds[1]);
    execve(CORVALEN_CLI, argv.data(), environ);
    _exit(127);
  }
  close(pipe_fds[0]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string off =
      "Max core file size        0                    0                    bytes";
  while (std::chrono::steady_clock::now() < deadline) {
    line = core_limit_of(pid);
    if (line.rfind(off, 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(pipe_fds[1]);  // an empty passphrase: the program refuses it and ends
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(line.rfind(off, 0), 0u) << line;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
}  // namespace corvalen
