// A moment's local date and time in the form folder names use.
#include "gui/local_time.h"

#include <cstdio>
#include <ctime>

namespace corvalen::ui {

// Splits the moment into whole seconds and a remainder of microseconds, turns the seconds into
// local calendar fields and formats those, adding the remainder only on request.
std::string local_stamp(std::chrono::system_clock::time_point moment, bool microseconds) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  // Division truncates toward zero, so a moment before 1970 can leave a negative remainder: -1
  // microsecond gives 0 seconds and -1, which becomes second -1 and fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string text = stamp;
  if (microseconds) {
    std::snprintf(stamp, sizeof stamp, "-%06lld", fraction);
    text += stamp;
  }
  return text;
}

}  // namespace corvalen::ui
