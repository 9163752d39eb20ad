// Progress of a long operation on the calling thread (a run's phases and the
// source rows read so far), for an indicator that the caller chooses to show.
// Nothing is reported unless a caller installed a sink on this thread, and
// nothing of it reaches a result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvalen {

// Called with the current phase ("Reading payroll.xlsx", "Calculating", ...)
// and the number of source rows read since the sink was installed.
using ProgressSink = std::function<void(std::string_view phase, std::uint64_t rows_read)>;

struct ProgressState;

// Installs a sink for the calling thread while it lives; the previous one
// returns afterwards.
class ProgressScope {
 public:
  explicit ProgressScope(ProgressSink sink);
  ~ProgressScope();
  ProgressScope(const ProgressScope &) = delete;
  ProgressScope &operator=(const ProgressScope &) = delete;

 private:
  ProgressState *previous_;
};

// A new phase: reported at once.
void progress_phase(std::string_view phase);
// One more source row read: reported every thousand rows.
void progress_row();

}  // namespace corvalen
