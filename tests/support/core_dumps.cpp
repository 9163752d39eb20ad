// The /proc reading behind core_limit_seen.
#include "support/core_dumps.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

// Forks a child with its core limit raised, starts the program there and polls the kernel's view
// of that limit from the parent. Because the child begins with a limit above zero, a reading of
// zero must come from the program itself.
extern char** environ;

namespace corvalen::testing {

namespace {

// Gives an empty string when the process has no readable limits file.
std::string core_line_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) return line;
  return "";
}

}  // namespace

std::string core_limit_seen(const std::string& program, const std::vector<std::string>& args) {
  rlimit inherited{};
  if (getrlimit(RLIMIT_CORE, &inherited) != 0) return "";
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  const rlimit up_to_hard{inherited.rlim_max, inherited.rlim_max};
  // With a hard limit of zero and no root rights the child would start at zero anyway, and the
  // reading would prove nothing.
  if (inherited.rlim_max == 0 && geteuid() != 0) return "";
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer into argv_text, which must not change before execve.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "";
  const pid_t pid = fork();
  if (pid < 0) return "";
  if (pid == 0) {
    // Only the program itself can turn core dumps off from here.
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0 && setrlimit(RLIMIT_CORE, &up_to_hard) != 0)
      _exit(126);
    dup2(pipe_fds[0], 0);
    close(pipe_fds[1]);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(pipe_fds[0]);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    line = core_line_of(pid);
    if (line.rfind(CORE_DUMPS_OFF, 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child is not yet reaped, so its pid cannot belong to another process. Killing it before
  // the pipe closes keeps it from running on at end of input.
  kill(pid, SIGKILL);
  close(pipe_fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return line;
}

}  // namespace corvalen::testing
