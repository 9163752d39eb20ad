// The local wall-clock time that names new folders (restored and protected workspaces, OCC
// exports), read through a replaceable clock so that tests can fix the moment.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace corvalen::ui {

// The wall clock new folder names are taken from.
using LocalClock = std::function<std::chrono::system_clock::time_point()>;

// The moment in the machine's local time zone as "YYYYMMDD-HHMMSS", followed by "-ffffff" (six
// digits of microseconds) when `microseconds`.
std::string local_stamp(std::chrono::system_clock::time_point moment, bool microseconds);

}  // namespace corvalen::ui
