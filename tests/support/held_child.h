// A child process that holds what it made until it is killed: for tests of what a killed
// operation leaves behind.
#pragma once

#include <sys/types.h>

#include <functional>

namespace corvalen::testing {

class HeldChild {
 public:
  // Forks a child that runs `hold`; the child calls `ready` once it has made what the test looks
  // at, and then waits to be killed. Returns once the child is ready or has ended.
  explicit HeldChild(const std::function<void(const std::function<void()>& ready)>& hold);
  ~HeldChild();
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;

  bool ready() const { return ready_; }
  // SIGKILL, then waits for the child to be gone.
  void kill();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace corvalen::testing
