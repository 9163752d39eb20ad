// Shared by the fuzz targets that need files: one scratch folder per fuzzing process, and a fresh
// empty folder inside it for each input. The folder is in memory (/dev/shm) where there is one, so
// that the writes and the durable-commit syncs of every input cost no disk time.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace corvalen::fuzz {

inline const std::filesystem::path& scratch(const char* name) {
  static const std::filesystem::path folder = [name] {
    std::error_code ec;
    const char* base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/corvalen-fuzz-" + std::string(name) + "-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return folder;
}

// An empty folder `name` in the scratch folder, emptied first.
inline std::filesystem::path fresh_folder(const std::filesystem::path& root,
                                          const std::string& name) {
  const std::filesystem::path folder = root / name;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace corvalen::fuzz
