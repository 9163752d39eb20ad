// Threads for one call's work: a few slices, joined in slice order so that
// results never depend on how many threads ran.
#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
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

}  // namespace corvalen
