// Clocks for tests: one that always answers the same time, one that steps on every call.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace corvalen::testing {

// The text every call answers.
inline std::function<std::string()> fixed_clock(
    std::string text = "2026-08-06T14:03:27.123456+00:00") {
  return [text = std::move(text)] { return text; };
}

// A new, later timestamp on every call (seconds 00 to 59, then round again).
inline std::function<std::string()> ticking_clock() {
  auto counter = std::make_shared<int>(0);
  return [counter] {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2026-08-06T14:03:%02d.000001+00:00", (*counter)++ % 60);
    return std::string(buffer);
  };
}

}  // namespace corvalen::testing
