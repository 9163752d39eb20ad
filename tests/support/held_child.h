// A child process that holds what it made until it is killed: for tests of what a killed
// operation leaves behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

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

// Runs `op` in a forked child and kills it after `delay`; returns once the child is gone.
void run_and_kill(const std::function<void()>& op, std::chrono::microseconds delay);

// Forks one child per job and releases them all at once, so that they run at the same time;
// waits for every one and returns how many did not end with status 0 (a job that throws prints
// its message on standard error).
int run_together(const std::vector<std::function<void()>>& jobs);

}  // namespace corvalen::testing
