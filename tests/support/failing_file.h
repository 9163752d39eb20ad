// Paths whose file operations fail the way a damaged disk or a wrong choice would, for tests of
// failure handling without mocks: the real calls on real paths, failing for real reasons.
#pragma once

#include <filesystem>
#include <string>

namespace corvalen::testing {

// A folder where a file is expected: opening it for reading works, every read fails with
// "Is a directory", and a file can never be renamed over it.
inline std::filesystem::path unreadable_file(const std::filesystem::path& where) {
  std::filesystem::create_directories(where / "inside");
  return where;
}

// A device that takes no bytes: every write to it fails with "No space left on device".
inline std::filesystem::path full_device() { return "/dev/full"; }

}  // namespace corvalen::testing
