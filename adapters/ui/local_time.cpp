// Local time from the system clock, and its folder-name form.
#include "adapters/ui/local_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvalen::ui {

LocalTime local_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::seconds>(since_epoch)));
  std::tm tm{};
  // Fills the caller's own tm, where plain localtime would return a buffer shared by the whole
  // process.
  localtime_r(&seconds, &tm);
  long long micro = since_epoch.count() % 1000000;
  if (micro < 0) micro += 1000000;
  // A tm counts years from 1900 and months from zero, so 124 and 2 become 2024 and 3.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(micro)};
}

// Zero padding keeps the stamps in time order when sorted as text: 7 March 2024, 09:05:02 gives
// "20240307-090502", and 42 microseconds add "-000042".
std::string local_stamp(const LocalTime& t, bool microseconds) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string stamp = buffer;
  if (microseconds) {
    std::snprintf(buffer, sizeof buffer, "-%06d", t.microsecond);
    stamp += buffer;
  }
  return stamp;
}

}  // namespace corvalen::ui
