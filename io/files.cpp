// Descriptor reads and writes, atomic file replacement and staging folders moved into place with
// one rename.
#include "io/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "io/paths.h"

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
  create_private_folders(parent);
}

fs::path or_current(const fs::path& folder) { return folder.empty() ? fs::path(".") : folder; }

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flock without waiting: whether this open file now holds the exclusive lock. `error` receives
// the reason when it does not.
bool try_lock(int fd, int& error) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    return false;
  }
  return true;
}

// Takes the owner's lock on a temporary just made at `path` and open as `fd`. False when it is no
// longer the temporary this process made: a sweep by another process found it before the lock was
// taken and removes it, so it must be made anew under another name.
bool claim(int fd, const std::string& path) {
  int error = 0;
  // A file system without locks leaves the temporary unlocked; a sweep cannot lock it either, so
  // it is never taken for abandoned.
  if (!try_lock(fd, error) && (error == EWOULDBLOCK || error == EAGAIN)) return false;
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_entry(held, named);
}

// A new temporary in `folder`, made exclusively under a unique temporary name and locked by this
// process: an owner-only file open for writing, or an owner-only folder open for reading.
struct Temporary {
  int fd = -1;
  std::string path;
};

Temporary make_temporary(const fs::path& folder, bool directory, const fs::path& named_in_errors) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = (or_current(folder) / (std::string(TEMP_PREFIX) + "XXXXXX")).string();
    int fd = -1;
    if (directory) {
      // mkdtemp makes the folder exclusively, readable only by its owner.
      if (::mkdtemp(name.data()) == nullptr) throw_system(errno, named_in_errors);
      fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // swept before it could be locked
        const int error_number = errno;
        ::rmdir(name.c_str());
        throw_system(error_number, named_in_errors);
      }
    } else {
      // mkostemp creates the file exclusively with owner-only read and write permissions.
      fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) throw_system(errno, named_in_errors);
    }
    if (claim(fd, name)) return {fd, std::move(name)};
    ::close(fd);
  }
  throw_system(EAGAIN, named_in_errors);
}

// Removes everything inside the open folder `fd`. Symbolic links are removed, never followed;
// whatever cannot be removed stays.
void remove_contents(int fd, int depth = 0) {
  constexpr int MAX_DEPTH = 128;
  const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  try {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  } catch (...) {
    // Out of memory: what was listed is removed, the rest stays.
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < MAX_DEPTH) {
        const int inner =
            ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) {
          remove_contents(inner, depth + 1);
          ::close(inner);
        }
      }
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
}

// Removes a temporary folder of this process, open and locked as `fd`, and lets its lock go.
void remove_temporary_folder(const fs::path& path, int fd) {
  if (fd < 0) return;
  remove_contents(fd);
  ::rmdir(path.c_str());
  ::close(fd);
}

}  // namespace

// ---- temporaries ----

bool is_temporary_name(std::string_view name) {
  const std::string_view prefix = TEMP_PREFIX;
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

std::size_t sweep_temporaries(const fs::path& folder) noexcept {
  std::size_t removed = 0;
  const int parent = ::open(or_current(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 0;
  std::vector<std::string> names;
  if (const int listing = ::fcntl(parent, F_DUPFD_CLOEXEC, 0); listing >= 0) {
    if (DIR* dir = ::fdopendir(listing)) {
      try {
        while (const dirent* entry = ::readdir(dir)) {
          if (is_temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
        }
      } catch (...) {
        // Out of memory: what was listed is looked at, the rest stays.
      }
      ::closedir(dir);
    } else {
      ::close(listing);
    }
  }
  for (const std::string& name : names) {
    struct stat seen {};
    if (::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_folder = S_ISDIR(seen.st_mode);
    if ((!is_folder && !S_ISREG(seen.st_mode)) || seen.st_uid != ::geteuid()) continue;
    const int fd =
        ::openat(parent, name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (is_folder ? O_DIRECTORY : 0));
    if (fd < 0) continue;
    struct stat held {
    }, still{};
    int error = 0;
    // The lock can be taken only when no process holds it: the owner is gone. The entry must
    // still be the one opened, so nothing that replaced it meanwhile is touched.
    const bool abandoned = ::fstat(fd, &held) == 0 && same_entry(held, seen) &&
                           try_lock(fd, error) &&
                           ::fstatat(parent, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
                           same_entry(held, still);
    if (abandoned) {
      if (is_folder) remove_contents(fd);
      if (::unlinkat(parent, name.c_str(), is_folder ? AT_REMOVEDIR : 0) == 0) ++removed;
    }
    ::close(fd);
  }
  ::close(parent);
  return removed;
}

// ---- folders ----

void create_private_folders(const fs::path& folder) {
  if (folder.empty()) return;
  // The missing folders, outermost last.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw_system(ENOTDIR, at);
      break;
    }
    if (errno != ENOENT) throw_system(errno, at);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const fs::path& at = *it;
    if (::mkdir(at.c_str(), 0700) != 0) {
      // Made meanwhile by another process: used as it is when it is a folder.
      struct stat st {};
      if (errno == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      throw_system(errno, at);
    }
    // Exactly owner-only whatever the umask; the folder is opened without following a link, so
    // only the folder just made is changed.
    const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchmod(fd, 0700) != 0) {
      const int error_number = errno;
      if (fd >= 0) ::close(fd);
      throw_system(error_number, at);
    }
    ::close(fd);
  }
}

void make_owner_only(const fs::path& path) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
    if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700) ::fchmod(fd, 0700);
    if (S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  }
  ::close(fd);
}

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

RegularRead read_regular_file(const fs::path& path, std::uint64_t limit, bool follow_link) {
  RegularRead result;
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    struct stat st {};
    if (!follow_link && error_number == ELOOP && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      result.refusal = ReadRefusal::Link;
      return result;
    }
    throw_system(error_number, path);
  }
  FileDescriptor file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_system(errno, path);
  if (!S_ISREG(st.st_mode)) {
    result.refusal = ReadRefusal::NotRegular;
    return result;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    result.refusal = ReadRefusal::TooLarge;
    return result;
  }
  // A regular file never blocks; the flag goes so that reads behave as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  result.bytes.reserve(static_cast<std::size_t>(st.st_size));
  file.read_up_to(result.bytes, static_cast<std::size_t>(limit) + 1);
  if (result.bytes.size() > limit) {
    result.bytes.clear();
    result.bytes.shrink_to_fit();
    result.refusal = ReadRefusal::TooLarge;
  }
  return result;
}

std::string limit_text(std::uint64_t limit) {
  constexpr std::uint64_t MIB = 1048576;
  if (limit % MIB == 0) return std::to_string(limit / MIB) + " MiB";
  return std::to_string(limit) + " bytes";
}

std::string read_document(const fs::path& path, std::uint64_t limit, std::string_view kind) {
  RegularRead read = read_regular_file(path, limit, true);
  switch (read.refusal) {
    case ReadRefusal::None:
      return std::move(read.bytes);
    case ReadRefusal::TooLarge:
      throw Error(std::string(kind) + " is larger than " + limit_text(limit) +
                  ", the most Corvalen reads: " + path.string() + "; it was not read");
    case ReadRefusal::NotRegular:
    case ReadRefusal::Link:
      break;
  }
  throw Error(std::string(kind) + " is not a regular file: " + path.string() + "; it was not read");
}

std::uint64_t file_size_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw_system(errno, path);
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t free_space_at(const fs::path& path) {
  fs::path at = path;
  struct statvfs st {};
  while (::statvfs(at.c_str(), &st) != 0) {
    if (errno != ENOENT || at == at.parent_path() || at.parent_path().empty()) {
      throw_system(errno, at);
    }
    at = at.parent_path();
  }
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

void require_free_space(const fs::path& path, std::uint64_t needed, std::string_view what) {
  const std::uint64_t free = free_space_at(path);
  if (free >= needed) return;
  throw Error(system_error_text(ENOSPC) + ": " + std::string(what) + " needs " +
              std::to_string(needed) + " bytes and " + path.string() + " has " +
              std::to_string(free) + " free; nothing was written");
}

// ---- writes ----

void atomic_write(const fs::path& path, std::string_view data) {
  atomic_write_with(path, [data](const ByteSink& sink) { sink(data); });
}

void atomic_write_with(const fs::path& path,
                       const std::function<void(const ByteSink& sink)>& produce) {
  PendingFile(path, produce).publish();
}

PendingFile::PendingFile(const fs::path& path,
                         const std::function<void(const ByteSink& sink)>& produce)
    : path_(path) {
  // The file replaces the name, never what a link there points at; a link is refused outright.
  refuse_linked_destination(path);
  create_parent(path);
  const fs::path folder = path.parent_path();
  // Inside a temporary folder only its live owner writes: nothing there to sweep, and a folder
  // being filled with many files is not listed again for each of them.
  if (std::none_of(folder.begin(), folder.end(),
                   [](const fs::path& part) { return is_temporary_name(part.native()); }))
    sweep_temporaries(folder);
  Temporary made = make_temporary(folder, false, path);
  const int fd = made.fd;
  temp_ = std::move(made.path);
  // A second descriptor of the same open file keeps the lock after the checked close below, until
  // the temporary's name is gone.
  lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock_ < 0) {
    const int error_number = errno;
    ::unlink(temp_.c_str());
    ::close(fd);
    throw_system(error_number, path);
  }
  bool closed = false;
  try {
    // The written bytes are handed to the disk as the file grows (a hint: the sync below is what
    // makes them durable), so that syncing a large file does not wait for all of it at the end.
    constexpr off_t WRITEBACK = off_t{16} << 20;
    off_t written_total = 0;
    off_t handed_to_disk = 0;
    const auto write_all = [&](const char* cursor, std::size_t left) {
      while (left > 0) {
        const ssize_t written = ::write(fd, cursor, left);
        if (written < 0) {
          if (errno == EINTR) continue;
          throw_system(errno, path);
        }
        cursor += written;
        left -= static_cast<std::size_t>(written);
        written_total += written;
      }
      if (written_total - handed_to_disk >= WRITEBACK) {
#if defined(__linux__)
        ::sync_file_range(fd, handed_to_disk, written_total - handed_to_disk,
                          SYNC_FILE_RANGE_WRITE);
#endif
        handed_to_disk = written_total;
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
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(temp_.c_str());
    ::close(lock_);
    throw;
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), lock_(other.lock_) {
  other.temp_.clear();
  other.lock_ = -1;
}

PendingFile::~PendingFile() {
  if (lock_ < 0) return;
  ::unlink(temp_.c_str());
  ::close(lock_);
}

void PendingFile::publish() {
  if (lock_ < 0) throw Error("A pending file is published only once: " + path_.string());
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temp_.c_str());
    ::close(lock_);
    lock_ = -1;
    throw_system(error_number, path_);
  }
  ::close(lock_);
  lock_ = -1;
  sync_folder(or_current(path_.parent_path()));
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

StagingFolder::StagingFolder(const fs::path& destination, std::string_view staging_name)
    : destination_(destination) {
  if (staging_name.empty() || staging_name.find('/') != std::string_view::npos ||
      staging_name == "." || staging_name == "..") {
    throw Error("Staging folder name must be a plain name");
  }
  create_parent(destination_);
  const fs::path parent = or_current(destination_.parent_path());
  sweep_temporaries(parent);
  Temporary made = make_temporary(parent, true, parent);
  lock_ = made.fd;
  temp_ = std::move(made.path);
  staging_ = temp_ / std::string(staging_name);
  if (::mkdir(staging_.c_str(), 0700) != 0) {
    const int error_number = errno;
    remove_temporary_folder(temp_, lock_);
    lock_ = -1;
    temp_.clear();
    throw_system(error_number, staging_);
  }
}

StagingFolder::~StagingFolder() { remove_temporary_folder(temp_, lock_); }

void StagingFolder::commit(const std::string& exists_message) {
  if (committed_) return;
  sync_folder(staging_);
  rename_no_replace(staging_, destination_, exists_message);
  committed_ = true;
  sync_folder(destination_.parent_path());
  remove_temporary_folder(temp_, lock_);
  lock_ = -1;
  temp_.clear();
}

}  // namespace corvalen
