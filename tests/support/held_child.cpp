// Forked children that wait to be killed.
#include "support/held_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace corvalen::testing {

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
        for (;;) ::pause();
      });
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(fds[1]);
  char byte = 0;
  ready_ = ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
}

HeldChild::~HeldChild() { kill(); }

void HeldChild::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace corvalen::testing
