// The pieces of a text read in order, each handed to a few workers that run on threads of their
// own (hashing and checking a file while its reader goes on reading and using it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvalen {

class PieceFanOut {
 public:
  // Each worker sees every piece, in order, on a thread of its own (on the caller's thread, when
  // no thread can be started). A worker that throws is given no further piece; finish() tells.
  explicit PieceFanOut(std::vector<std::function<void(std::string_view)>> workers);
  // Waits for the workers to take every piece handed to them.
  ~PieceFanOut();
  PieceFanOut(const PieceFanOut&) = delete;
  PieceFanOut& operator=(const PieceFanOut&) = delete;

  // An empty buffer for the next piece, once the workers are done with what it held before.
  std::string& buffer();
  // Hands the buffer's piece to the workers. It stays readable, unchanged, until buffer() is
  // called again.
  void hand();
  // Waits until every worker has taken every piece handed to it; the first failure of a worker,
  // if any.
  std::exception_ptr finish();

 private:
  static constexpr std::size_t RING = 4;
  void run(std::size_t worker);
  std::size_t slowest() const;

  std::vector<std::function<void(std::string_view)>> workers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ring_;
  std::vector<std::size_t> taken_;  // pieces each worker is done with
  std::size_t handed_ = 0;
  bool closed_ = false;
  bool inline_ = false;  // the workers run on the caller's thread
  std::exception_ptr failure_;
  std::vector<char> failed_;  // per worker
};

}  // namespace corvalen
