// The calculation worker and its queue.
#include "desktop/calculation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace corvalen::desktop {
namespace {

// Counts workers from just before their thread is created until after their outcome is queued;
// exit_process reads it to choose how to end.
std::atomic<int> running{0};

}  // namespace

void CalculationQueue::put(CalculationOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  outcomes_.push_back(std::move(outcome));
}

std::optional<CalculationOutcome> CalculationQueue::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (outcomes_.empty()) return std::nullopt;
  CalculationOutcome outcome = std::move(outcomes_.front());
  outcomes_.pop_front();
  return outcome;
}

void start_worker(std::shared_ptr<CalculationQueue> queue,
                  std::function<std::shared_ptr<const ShownReport>()> job) {
  // Counted before the thread exists, so exit_process cannot read zero while a new worker is still
  // starting. The outer catch takes the count back when the thread cannot be created.
  running.fetch_add(1);
  try {
    std::thread([queue = std::move(queue), job = std::move(job)]() mutable {
      CalculationOutcome outcome;
      try {
        outcome.report = job();
        outcome.ok = true;
      } catch (const std::exception& e) {
        outcome.message = e.what();
      } catch (...) {
        outcome.message = "The calculation stopped with an unknown failure";
      }
      // The job's captures (the workspace among them) are released before the outcome is seen.
      job = nullptr;
      // The outcome is queued before the count drops, so a finished worker no longer counted has
      // already delivered.
      queue->put(std::move(outcome));
      running.fetch_sub(1);
    }).detach();
  } catch (...) {
    running.fetch_sub(1);
    throw;
  }
}

int running_workers() { return running.load(); }

void exit_process(int status) {
  // The flush comes first because _Exit may end the process without writing out buffered output.
  std::fflush(nullptr);
  if (running_workers() > 0) std::_Exit(status);
  std::exit(status);
}

}  // namespace corvalen::desktop
