// Forked children that wait to be killed.
#include "support/held_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace corvalen::testing {

// Forks children around a callback, with pipes for signalling between parent and child. A held
// child writes one byte when ready and then sleeps until killed; jobs run together block on a
// shared pipe until the parent closes it. Children leave through _exit, so they never return into
// the test runner they were copied from.
HeldChild::HeldChild(const std::function<void(const std::function<void()>& ready)>& hold) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(fds[0]);
    try {
      hold([&] {
        const char byte = 'r';
        if (::write(fds[1], &byte, 1) != 1) ::_exit(2);
        // The loop is needed because pause returns whenever a signal handler has run.
        for (;;) ::pause();
      });
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(fds[1]);
  char byte = 0;
  // A child that ends early closes the pipe without writing, so read gives 0 and ready_ stays
  // false.
  ready_ = ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
}

HeldChild::~HeldChild() { kill(); }

void HeldChild::kill() {
  // Makes a second call harmless, and keeps -1 away from the system call, where it would mean
  // every process that may be signalled.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void run_and_kill(const std::function<void()>& op, std::chrono::microseconds delay) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    try {
      op();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::usleep(static_cast<useconds_t>(delay.count()));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

int run_together(const std::vector<std::function<void()>>& jobs) {
  int start[2];
  if (::pipe(start) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> children;
  for (const auto& job : jobs) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::close(start[1]);
      // No byte is ever sent: read returns at end of file, once the parent and all children have
      // closed their write ends.
      char c;
      (void)!::read(start[0], &c, 1);  // wait until every child exists
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // releases them all at once
  int failed = 0;
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed;
}

}  // namespace corvalen::testing
