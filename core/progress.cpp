// The calling thread's progress sink and its counters.
#include "core/progress.h"

#include <utility>

namespace corvalen {

// Keeps one sink with its phase and row count per thread, which progress_phase and progress_row
// reach through a thread-local pointer, doing nothing while it is null.
struct ProgressState {
  ProgressSink sink;
  std::string phase;
  std::uint64_t rows = 0;
};

namespace {

thread_local ProgressState *current = nullptr;

constexpr std::uint64_t ROWS_PER_REPORT = 1000;

}  // namespace

ProgressScope::ProgressScope(ProgressSink sink) : previous_(current) {
  current = new ProgressState{std::move(sink), {}, 0};
}

// Puts back the saved pointer, so nested scopes must end in reverse order, on the thread that
// opened them.
ProgressScope::~ProgressScope() {
  delete current;
  current = previous_;
}

void progress_phase(std::string_view phase) {
  if (current == nullptr) return;
  current->phase = phase;
  current->sink(current->phase, current->rows);
}

void progress_row() {
  if (current == nullptr) return;
  if (++current->rows % ROWS_PER_REPORT == 0) current->sink(current->phase, current->rows);
}

}  // namespace corvalen
