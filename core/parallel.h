// Threads for one call's work: a few slices, joined in slice order so that
// results never depend on how many threads ran.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvalen {

// A task on its own thread, or deferred to whoever waits for it when no thread can be started.
template <class F>
auto start_task(F&& fn) {
  return std::async(std::launch::async | std::launch::deferred, std::forward<F>(fn));
}

// Runs fn(begin, end) over contiguous slices of [0, n) on a few threads of this call. Every
// slice writes only its own elements or its own buffers, which are then joined in slice order,
// so the result does not depend on how many threads ran. Small inputs run inline, and a slice
// whose thread cannot be started runs on the calling thread when its result is collected.
template <class F>
void parallel_for(std::size_t n, F&& fn) {
  constexpr std::size_t GRAIN = 8192;
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({hardware, std::size_t{8}, (n + GRAIN - 1) / GRAIN});
  if (threads <= 1) {
    fn(std::size_t{0}, n);
    return;
  }
  const std::size_t step = (n + threads - 1) / threads;
  std::vector<std::future<void>> tasks;
  for (std::size_t b = step; b < n; b += step) {
    const std::size_t e = std::min(n, b + step);
    tasks.push_back(start_task([&fn, b, e] { fn(b, e); }));
  }
  fn(std::size_t{0}, std::min(n, step));
  for (auto& task : tasks) task.get();
}

// The slices parallel_for makes of n items, for per-slice buffers: at most one slice for every
// `grain` items begun, and at most eight. Items that each cost much can take a smaller grain.
inline std::vector<std::pair<std::size_t, std::size_t>> slices(std::size_t n,
                                                               std::size_t grain = 8192) {
  grain = std::max<std::size_t>(1, grain);
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::max<std::size_t>(1, std::min({hardware, std::size_t{8}, (n + grain - 1) / grain}));
  const std::size_t step = std::max<std::size_t>(1, (n + threads - 1) / threads);
  std::vector<std::pair<std::size_t, std::size_t>> result;
  for (std::size_t b = 0; b < n; b += step) result.emplace_back(b, std::min(n, b + step));
  return result;
}

// Runs fn(k) for each of the given slices, in parallel.
template <class F>
void for_slices(const std::vector<std::pair<std::size_t, std::size_t>>& parts, F&& fn) {
  if (parts.size() <= 1) {
    for (std::size_t k = 0; k < parts.size(); ++k) fn(k);
    return;
  }
  std::vector<std::future<void>> tasks;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    tasks.push_back(start_task([&fn, k] { fn(k); }));
  }
  fn(std::size_t{0});
  for (auto& task : tasks) task.get();
}

// Hands the pieces of a text to a sink on a thread of its own, so that the next piece is made
// while the sink takes the last one (hashing, storing, printing): each piece is copied into one
// of a few buffers that go round, and the sink takes them in order. What the sink throws is thrown
// by the next give() or by finish(); the pieces after it are dropped. The sink must outlive it.
class SinkThread {
 public:
  explicit SinkThread(const std::function<void(std::string_view)>& sink) : sink_(sink) {
    thread_ = std::thread([this] { run(); });
  }
  // Unfinished (what made the pieces failed), the pieces still queued are dropped.
  ~SinkThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  SinkThread(const SinkThread&) = delete;
  SinkThread& operator=(const SinkThread&) = delete;

  void give(std::string_view piece) {
    std::string buffer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return failure_ || queue_.size() < QUEUED; });
      if (failure_) std::rethrow_exception(failure_);
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    buffer.assign(piece);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(buffer));
    }
    changed_.notify_all();
  }

  // Waits until the sink has taken every piece; throws what it threw.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t QUEUED = 3;

  void run() {
    for (;;) {
      std::string piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty() || failure_) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        sink_(piece);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
        queue_.clear();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(piece));
      }
      changed_.notify_all();
    }
  }

  const std::function<void(std::string_view)>& sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace corvalen
