// The background calculation: one worker thread per calculation hands its single outcome to the
// window thread through a thread-safe first-in-first-out queue. The worker holds its own copies
// of what it needs and touches no widget and no member of the window.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace corvalen::desktop {
class ShownReport;
}

namespace corvalen::desktop {

// (true, the report to show) or (false, message). A job may hand its package over as a tree
// instead of a report.
struct CalculationOutcome {
  CalculationOutcome() = default;
  CalculationOutcome(bool ok_, Json package_, std::string message_)
      : ok(ok_), package(std::move(package_)), message(std::move(message_)) {}

  bool ok = false;
  Json package;
  std::string message;
  std::shared_ptr<const ShownReport> report;
};

class CalculationQueue {
 public:
  void put(CalculationOutcome outcome);
  // The oldest outcome, without waiting; absent when there is none.
  std::optional<CalculationOutcome> take();

 private:
  std::mutex mutex_;
  std::deque<CalculationOutcome> outcomes_;
};

// Runs `job` on a new detached thread and puts its outcome into `queue`: its result, or the
// message of whatever it threw. The thread shares ownership of the queue and of everything the
// job captures, so either side may go first; it does not keep the process alive.
void start_worker(std::shared_ptr<CalculationQueue> queue,
                  std::function<std::shared_ptr<const ShownReport>()> job);

// Workers that have not finished yet.
int running_workers();

// Ends the process with `status` after flushing the standard streams. With a worker still
// running, static destructors are skipped so that the worker cannot meet a destroyed object.
[[noreturn]] void exit_process(int status);

}  // namespace corvalen::desktop
