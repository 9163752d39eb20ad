// A ring of a few piece buffers shared by the reader and the workers: the reader fills one while
// the workers go through those before it, and waits only when the slowest worker is a ring behind.
#include "storage/piece_fan_out.h"

#include <algorithm>
#include <system_error>

namespace corvalen {

PieceFanOut::PieceFanOut(std::vector<std::function<void(std::string_view)>> workers)
    : workers_(std::move(workers)),
      ring_(RING),
      taken_(workers_.size(), 0),
      failed_(workers_.size(), 0) {
  try {
    for (std::size_t k = 0; k < workers_.size(); ++k) threads_.emplace_back([this, k] { run(k); });
  } catch (const std::system_error&) {
    // The workers run on the caller's thread instead.
    finish();
    inline_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }
}

PieceFanOut::~PieceFanOut() { finish(); }

std::size_t PieceFanOut::slowest() const {
  return taken_.empty() ? handed_ : *std::min_element(taken_.begin(), taken_.end());
}

std::string& PieceFanOut::buffer() {
  if (inline_) {
    ring_[0].clear();
    return ring_[0];
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return handed_ - slowest() < RING; });
  std::string& buffer = ring_[handed_ % RING];
  buffer.clear();
  return buffer;
}

void PieceFanOut::hand() {
  if (inline_) {
    for (std::size_t k = 0; k < workers_.size(); ++k) {
      if (failed_[k]) continue;
      try {
        workers_[k](ring_[0]);
      } catch (...) {
        failed_[k] = 1;
        if (!failure_) failure_ = std::current_exception();
      }
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++handed_;
  }
  changed_.notify_all();
}

void PieceFanOut::run(std::size_t worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closed_ || taken_[worker] < handed_; });
    if (taken_[worker] == handed_) return;  // closed, and nothing left
    const std::string_view piece = ring_[taken_[worker] % RING];
    if (!failed_[worker]) {
      lock.unlock();
      std::exception_ptr error;
      try {
        workers_[worker](piece);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error) {
        failed_[worker] = 1;
        if (!failure_) failure_ = error;
      }
    }
    ++taken_[worker];
    changed_.notify_all();
  }
}

std::exception_ptr PieceFanOut::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace corvalen
