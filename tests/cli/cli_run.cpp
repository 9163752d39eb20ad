// The child-process runner of the corvalen-cli tests: no shell, output through files.
#include "cli/cli_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace corvalen::testing {

CliRun run_cli(const std::vector<std::string>& args, const std::string& input, std::size_t address_space) {
  TempDir dir;
  const std::string in_path = (dir / "in").string();
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  write_bytes(in_path, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{CORVALEN_CLI};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  CliRun run;
  int spawned = 0;
  if (address_space == 0) {
    spawned = posix_spawn(&pid, CORVALEN_CLI, &actions, nullptr, argv.data(), environ);
  } else {
    // posix_spawn cannot set a resource limit: fork, limit, redirect, exec.
    pid = fork();
    if (pid == 0) {
      const rlimit limit{address_space, address_space};
      const int in = open(in_path.c_str(), O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
          setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(127);
      execve(CORVALEN_CLI, argv.data(), environ);
      _exit(127);
    }
    if (pid < 0) spawned = errno;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << CORVALEN_CLI;
    return run;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.out = read_bytes(out_path);
  run.err = read_bytes(err_path);
  return run;
}

}  // namespace corvalen::testing
