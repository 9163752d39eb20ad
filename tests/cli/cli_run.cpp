// The child-process runner of the corvalen-cli tests: no shell, output through files.
#include "cli/cli_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

// Starts corvalen-cli as a child process with its three standard streams on files, waits for it,
// and reads the output files back. Because no pipe is involved, a child can write any amount
// without blocking and nobody has to drain it, which also lets several run at once. Each start
// must be followed by one finish, which reaps the child. A child that could not be started is
// recorded as a test failure and yields a default CliRun.
extern char** environ;

namespace corvalen::testing {

namespace {

// One started corvalen-cli, its output gathered in files of its own folder.
struct Child {
  // A folder per child lets children running together use the same file names; it must last until
  // finish has read the output.
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  pid_t pid = -1;

  std::string path(const char* name) const { return (*dir / name).string(); }

  void start(const std::vector<std::string>& args, const std::string& input,
             std::size_t address_space) {
    const std::string in_path = path("in"), out_path = path("out"), err_path = path("err");
    write_bytes(in_path, input);
    std::vector<std::string> argv_text{CORVALEN_CLI};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not grow or change from here until the
    // program has started.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = 0;
    if (address_space == 0) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      spawned = posix_spawn(&pid, CORVALEN_CLI, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
    } else {
      // posix_spawn cannot set a resource limit: fork, limit, redirect, exec.
      pid = fork();
      if (pid == 0) {
        const rlimit limit{address_space, address_space};
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The limit comes last, once the redirections are in place, and stays in force across
        // execve. Equal soft and hard values keep an unprivileged program from raising it.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
          _exit(127);
        execve(CORVALEN_CLI, argv.data(), environ);
        // Reached only if execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process; the caller sees status 127, not a start failure.
        _exit(127);
      }
      if (pid < 0) spawned = errno;
    }
    if (spawned != 0) {
      // Resetting pid makes finish return early; waitpid with -1 would otherwise wait for any
      // child.
      pid = -1;
      ADD_FAILURE() << "cannot start " << CORVALEN_CLI;
    }
  }

  CliRun finish() {
    CliRun run;
    if (pid < 0) return run;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = read_bytes(path("out"));
    run.err = read_bytes(path("err"));
    return run;
  }
};

}  // namespace

CliRun run_cli(const std::vector<std::string>& args, const std::string& input,
               std::size_t address_space) {
  Child child;
  child.start(args, input, address_space);
  return child.finish();
}

std::vector<CliRun> run_cli_together(const std::vector<std::vector<std::string>>& commands) {
  std::vector<Child> children(commands.size());
  // All children are started before the first wait, so they overlap; results still come back in
  // the order of the commands, whichever ends first.
  for (std::size_t i = 0; i < commands.size(); ++i) children[i].start(commands[i], "", 0);
  std::vector<CliRun> runs;
  for (Child& child : children) runs.push_back(child.finish());
  return runs;
}

}  // namespace corvalen::testing
