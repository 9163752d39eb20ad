// The local wall-clock time that names new folders (restored and protected workspaces, OCC
// exports), behind a replaceable clock so that tests can fix it.
#pragma once

#include <functional>
#include <string>

namespace corvalen::ui {

// A moment of local time, to the microsecond.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

using LocalClock = std::function<LocalTime()>;

// Now, in the machine's local time zone.
LocalTime local_now();

// "YYYYMMDD-HHMMSS", followed by "-ffffff" (six digits of microseconds) when `microseconds`.
std::string local_stamp(const LocalTime& time, bool microseconds);

}  // namespace corvalen::ui
