// Crash-safe file writing: whole files replaced in one rename, new folders moved into place whole.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace corvalen {

// Prefix of every temporary file or folder the system makes beside a destination.
inline constexpr const char* TEMP_PREFIX = ".corvalen-";

// Writes `data` to `path` so that the file is either wholly the old one or wholly the new one:
// a new owner-only temporary file beside it, written, flushed, synced and renamed over `path`.
// Missing parent folders are created. The temporary file is removed on failure.
void atomic_write(const std::filesystem::path& path, std::string_view data);

// Receives the bytes of a file in pieces.
using ByteSink = std::function<void(std::string_view)>;

// atomic_write with the bytes handed to `sink` by `produce`, piece by piece, so that a large
// file never has to exist whole in memory.
void atomic_write_with(const std::filesystem::path& path,
                       const std::function<void(const ByteSink& sink)>& produce);

// A folder assembled under a unique temporary folder beside `destination` and moved into place
// with one rename. Unless committed, the temporary folder and everything in it is removed on
// destruction.
class StagingFolder {
 public:
  // Creates the destination's parent folder (with ancestors), a unique ".corvalen-" folder in it,
  // and inside that an empty folder named `staging_name`.
  explicit StagingFolder(const std::filesystem::path& destination,
                         std::string_view staging_name = "workspace");
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // The folder to fill.
  const std::filesystem::path& path() const { return staging_; }
  const std::filesystem::path& destination() const { return destination_; }
  // Renames the staging folder to the destination; never replaces anything that exists there
  // (fails with `exists_message`). The temporary folder is removed afterwards.
  void commit(const std::string& exists_message = "Destination already exists");

 private:
  std::filesystem::path destination_;
  std::filesystem::path temp_;
  std::filesystem::path staging_;
  bool committed_ = false;
};

// The system's description of an errno value ("No such file or directory").
std::string system_error_text(int error_number);

// A failed file-system call: the message is "{description}: {path}".
class FileError : public Error {
 public:
  FileError(int error_number, const std::filesystem::path& path);
  int error_number() const { return error_number_; }
  // The system's description alone ("No such file or directory").
  std::string description() const { return system_error_text(error_number_); }

 private:
  int error_number_;
};

// Reads a whole file; throws FileError.
std::string read_whole_file(const std::filesystem::path& path);

// Reads a whole file of at most `limit` bytes; throws FileError. A larger file gives nothing:
// its size is judged before reading where the file system knows it, and no more than `limit` + 1
// bytes are ever read (pipes and devices included), so memory stays bounded whatever the size.
std::optional<std::string> read_file_within(const std::filesystem::path& path, std::size_t limit);

}  // namespace corvalen
