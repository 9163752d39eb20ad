// Runs an action that should fail and gives the message it failed with.
#pragma once

#include <exception>
#include <string>

namespace corvalen::testing {

// What message_of gives for an action that did not fail.
inline const std::string NO_ERROR = "<no error>";

template <typename F>
std::string message_of(F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return NO_ERROR;
}

}  // namespace corvalen::testing
