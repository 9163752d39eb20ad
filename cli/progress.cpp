// The progress indicator: the library reports phases and rows on this thread; a
// painter thread redraws the line ten times a second once the first second has
// passed.
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/progress.h"

namespace corvalen::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto DELAY = std::chrono::seconds(1);
constexpr auto INTERVAL = std::chrono::milliseconds(100);

// 1234567 -> "1,234,567", whatever the locale.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void write_stderr(const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The terminal's width, so that the line never wraps (a wrapped line cannot be
// erased).
std::size_t terminal_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

class Indicator {
 public:
  Indicator() : start_(Clock::now()), painter_([this] { paint(); }) {}

  ~Indicator() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    painter_.join();
    if (shown_) write_stderr("\r\033[K");
  }

  void report(std::string_view phase, std::uint64_t rows) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
    rows_ = rows;
  }

 private:
  void paint() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, INTERVAL, [this] { return stop_; })) {
      if (Clock::now() - start_ < DELAY || phase_.empty()) continue;
      std::string line = phase_ + " · " + grouped(rows_) + " rows read";
      std::size_t width = terminal_width();
      // Cut by characters, not bytes; the only non-ASCII character is the
      // separator's.
      std::size_t characters = 0, cut = 0;
      while (cut < line.size() && characters < width) {
        unsigned char c = static_cast<unsigned char>(line[cut]);
        cut += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        ++characters;
      }
      line.resize(std::min(cut, line.size()));
      write_stderr("\r" + line + "\033[K");
      shown_ = true;
    }
  }

  const Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string phase_;
  std::uint64_t rows_ = 0;
  bool stop_ = false;
  bool shown_ = false;
  std::thread painter_;
};

}  // namespace

Action with_progress(Action action) {
  return [action = std::move(action)]() -> Printed {
    if (::isatty(STDERR_FILENO) != 1) return action();
    Indicator indicator;
    ProgressScope scope(
        [&](std::string_view phase, std::uint64_t rows) { indicator.report(phase, rows); });
    return action();
  };
}

}  // namespace corvalen::cli
