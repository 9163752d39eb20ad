/*
 * Starts a program with posix_spawn, waits for it to end and returns its exit status together with
 * what it wrote to standard output and standard error. Both streams go to files in a temporary
 * directory instead of pipes, so the child cannot block on a full pipe while the parent sits in
 * waitpid. The files are read after the wait and before the directory object goes out of scope.
 */
#include "program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/temp_dir.h"

extern char** environ;

namespace corvalen::testing {

ProgramRun run_corvalen(const std::vector<std::string>& args,
                        const std::vector<std::string>& drop) {
  return run_program(CORVALEN_DESKTOP, args, drop);
}

ProgramRun run_program(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& drop) {
  TempDir dir;
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, so that vector must be complete before the first one is
  // taken and must outlive the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool keep = true;
    for (const std::string& name : drop) {
      // The "=" makes the match exact: dropping "HOME" removes "HOME=/root" but keeps
      // "HOMEPAGE=x".
      if (entry.rfind(name + "=", 0) == 0) keep = false;
    }
    if (keep) env_text.push_back(entry);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun result;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << path;
    return result;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  // A child ended by a signal has no exit code and is reported as -1, like one that could not be
  // started.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = read_bytes(out_path);
  result.err = read_bytes(err_path);
  return result;
}

}  // namespace corvalen::testing
