// Descriptor reads and writes, atomic file replacement and staging folders moved into place with
// one rename.
#include "io/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace corvalen {

std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

FileError::FileError(int error_number, const fs::path& path)
    : Error(system_error_text(error_number) + ": " + path.string()), error_number_(error_number) {}

namespace {

[[noreturn]] void throw_system(int error_number, const fs::path& path) {
  throw FileError(error_number, path);
}

void create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw Error(ec.message() + ": " + parent.string());
}

fs::path or_current(const fs::path& folder) { return folder.empty() ? fs::path(".") : folder; }

}  // namespace

// ---- FileDescriptor ----

FileDescriptor::FileDescriptor(const fs::path& path, int flags, unsigned mode) : path_(path) {
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd_ < 0) throw_system(errno, path);
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

void FileDescriptor::read_up_to(std::string& out, std::size_t limit) {
  char buffer[1 << 16];
  std::size_t taken = 0;
  while (taken < limit) {
    const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, limit - taken));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_system(errno, path_);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    taken += static_cast<std::size_t>(got);
  }
}

void FileDescriptor::write_all(std::string_view data) {
  const char* cursor = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, cursor, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_system(errno, path_);
    }
    cursor += written;
    left -= static_cast<std::size_t>(written);
  }
}

void FileDescriptor::sync() {
  if (::fsync(fd_) != 0) throw_system(errno, path_);
}

void FileDescriptor::close() {
  const int fd = fd_;
  fd_ = -1;  // the descriptor is gone whatever close answers
  if (fd >= 0 && ::close(fd) != 0) throw_system(errno, path_);
}

// ---- reads ----

std::string read_whole_file(const fs::path& path) {
  FileDescriptor file(path, O_RDONLY);
  std::string bytes;
  struct stat st {};
  if (::fstat(file.get(), &st) == 0 && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  file.read_up_to(bytes, static_cast<std::size_t>(-1));
  return bytes;
}

std::string read_prefix(const fs::path& path, std::size_t limit) {
  FileDescriptor file(path, O_RDONLY);
  std::string bytes;
  file.read_up_to(bytes, limit);
  return bytes;
}

std::optional<std::string> read_file_within(const fs::path& path, std::size_t limit) {
  FileDescriptor file(path, O_RDONLY);
  struct stat st {};
  const bool regular = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string bytes;
  if (regular && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  // One byte more than allowed tells a too-large file from one of exactly `limit` bytes.
  file.read_up_to(bytes, limit + 1);
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}

std::uint64_t file_size_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw_system(errno, path);
  return static_cast<std::uint64_t>(st.st_size);
}

// ---- writes ----

void atomic_write(const fs::path& path, std::string_view data) {
  atomic_write_with(path, [data](const ByteSink& sink) { sink(data); });
}

void atomic_write_with(const fs::path& path,
                       const std::function<void(const ByteSink& sink)>& produce) {
  create_parent(path);
  const fs::path folder = path.parent_path();
  std::string pattern = or_current(folder) / (std::string(TEMP_PREFIX) + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file exclusively with owner-only read and write permissions.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw_system(errno, path);
  const std::string temp(name.data());
  bool closed = false;
  try {
    const auto write_all = [&](const char* cursor, std::size_t left) {
      while (left > 0) {
        const ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
          if (errno == EINTR) continue;
          throw_system(errno, path);
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
      }
    };
    // Small pieces are gathered so that the file is written in large blocks.
    std::string buffer;
    buffer.reserve(1 << 20);
    const ByteSink sink = [&](std::string_view piece) {
      if (buffer.size() + piece.size() > buffer.capacity()) {
        write_all(buffer.data(), buffer.size());
        buffer.clear();
      }
      if (piece.size() >= buffer.capacity()) {
        write_all(piece.data(), piece.size());
      } else {
        buffer.append(piece);
      }
    };
    produce(sink);
    write_all(buffer.data(), buffer.size());
    if (::fsync(fd) != 0) throw_system(errno, path);
    closed = true;  // the descriptor is gone whatever close answers
    if (::close(fd) != 0) throw_system(errno, path);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw_system(errno, path);
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  sync_folder(or_current(folder));
}

void write_new_file(const fs::path& path, std::string_view data) {
  FileDescriptor file(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  file.write_all(data);
  file.sync();
  file.close();
}

void sync_file(const fs::path& path) {
  FileDescriptor file(path, O_RDONLY);
  file.sync();
  file.close();
}

void sync_folder(const fs::path& folder) {
  FileDescriptor directory(or_current(folder), O_RDONLY | O_DIRECTORY);
  if (::fsync(directory.get()) != 0 && errno != EINVAL) throw_system(errno, folder);
  directory.close();
}

void rename_no_replace(const fs::path& from, const fs::path& to,
                       const std::string& exists_message) {
  int rc = -1;
#ifdef SYS_renameat2
  rc = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                                  1 /* RENAME_NOREPLACE */));
  if (rc != 0 && errno != EINVAL && errno != ENOSYS) {
    if (errno == EEXIST || errno == ENOTEMPTY) throw Error(exists_message);
    throw_system(errno, to);
  }
#endif
  if (rc != 0) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) throw Error(exists_message);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST || errno == ENOTEMPTY) throw Error(exists_message);
      throw_system(errno, to);
    }
  }
}

// ---- StagingFolder ----

StagingFolder::StagingFolder(const fs::path& destination, std::string_view staging_name,
                             std::string_view prefix, unsigned mode)
    : destination_(destination) {
  if (staging_name.empty() || staging_name.find('/') != std::string_view::npos ||
      staging_name == "." || staging_name == "..") {
    throw Error("Staging folder name must be a plain name");
  }
  create_parent(destination_);
  const fs::path parent = or_current(destination_.parent_path());
  std::string pattern = parent / (std::string(prefix) + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder exclusively, readable only by its owner.
  if (::mkdtemp(name.data()) == nullptr) throw_system(errno, parent);
  temp_ = name.data();
  staging_ = temp_ / std::string(staging_name);
  if (::mkdir(staging_.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int error_number = errno;
    std::error_code ec;
    fs::remove_all(temp_, ec);
    throw_system(error_number, staging_);
  }
}

StagingFolder::~StagingFolder() {
  std::error_code ec;
  if (!temp_.empty()) fs::remove_all(temp_, ec);
}

void StagingFolder::commit(const std::string& exists_message) {
  if (committed_) return;
  sync_folder(staging_);
  rename_no_replace(staging_, destination_, exists_message);
  committed_ = true;
  sync_folder(destination_.parent_path());
  std::error_code ec;
  fs::remove_all(temp_, ec);
  temp_.clear();
}

}  // namespace corvalen
