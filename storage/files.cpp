// Atomic file replacement and staging folders moved into place with one rename.
#include "storage/files.h"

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

#include "core/errors.h"

namespace fs = std::filesystem;

namespace corvalen {

// Replaces files and publishes folders so that the destination changes in a single rename, and
// reads files whole or up to a limit. Both writers build their content under a temporary name
// beside the destination, because rename works only within one file system. atomic_write_with
// syncs the data, renames it over the old file and then syncs the folder. StagingFolder hands out
// a folder to fill, and commit moves it into place without replacing anything; without a commit,
// its destructor deletes the work. Failed system calls mostly surface as FileError, which carries
// the errno value.
std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

// Keeps the number beside the text so that callers can tell causes apart, as read_header does with
// ENOENT.
FileError::FileError(int error_number, const fs::path& path)
    : Error(system_error_text(error_number) + ": " + path.string()), error_number_(error_number) {}

namespace {

[[noreturn]] void throw_system(int error_number, const fs::path& path) {
  throw FileError(error_number, path);
}

void create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name has no parent part and lives in the current folder, so there is nothing to
  // create.
  if (parent.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw Error(ec.message() + ": " + parent.string());
}

// Syncs a folder so that a rename inside it survives a crash; best effort where unsupported.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// rename() that never replaces an existing entry (an empty folder included).
int rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef SYS_renameat2
  const long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */);
  if (rc == 0) return 0;
  // Only these two codes mean that the call or its flag is unsupported. Others, such as EEXIST,
  // are real answers and go back to the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // The file system cannot refuse for us: check, then rename (a narrow race remains).
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link also counts as an existing entry.
  if (::lstat(to.c_str(), &st) == 0) {
    // Sets the code the kernel would give, so commit handles both routes alike.
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

void atomic_write(const fs::path& path, std::string_view data) {
  atomic_write_with(path, [data](const ByteSink& sink) { sink(data); });
}

// The produce callback hands over the content piece by piece through the sink, which is valid only
// during that call. An exception from it takes the same cleanup path as a failed write and leaves
// an existing destination as it was.
void atomic_write_with(const fs::path& path,
                       const std::function<void(const ByteSink& sink)>& produce) {
  create_parent(path);
  const fs::path folder = path.parent_path();
  std::string pattern = (folder.empty() ? fs::path(".") : folder) / (std::string(TEMP_PREFIX) + "XXXXXX");
  // mkostemp replaces the six X characters in place, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file exclusively with owner-only read and write permissions.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw_system(errno, path);
  const std::string temp(name.data());
  bool closed = false;
  try {
    // Small pieces are gathered so that the file is written in large blocks.
    std::string buffer;
    buffer.reserve(1 << 20);
    const auto write_all = [&](const char* cursor, std::size_t left) {
      // write may accept fewer bytes than asked, so the loop goes on from where it stopped. An
      // interrupted call is simply repeated.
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
    const ByteSink sink = [&](std::string_view piece) {
      // With a capacity of 1,048,576, a buffer holding 1,000,000 bytes and a piece of 100,000, the
      // buffer is written out first and the piece then starts a new one. Flushing before a large
      // piece goes straight to the file keeps the bytes in order.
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
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (::fsync(fd) != 0) throw_system(errno, path);
    // Set before the call so that the handler does not close the number again, which another
    // thread may have reused by then.
    closed = true;  // the descriptor is gone whatever close answers
    if (::close(fd) != 0) throw_system(errno, path);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw_system(errno, path);
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  sync_folder(folder);
}

// The working folder is temp_/staging_name beside the destination. The wrapper carries the random
// name, so the inner folder can have the exact name the caller wants.
StagingFolder::StagingFolder(const fs::path& destination, std::string_view staging_name)
    : destination_(destination) {
  // A slash or a dot name would place the staging folder outside its wrapper or make it the
  // wrapper itself.
  if (staging_name.empty() || staging_name.find('/') != std::string_view::npos ||
      staging_name == "." || staging_name == "..") {
    throw Error("Staging folder name must be a plain name");
  }
  create_parent(destination_);
  const fs::path parent = destination_.parent_path().empty() ? fs::path(".") : destination_.parent_path();
  std::string pattern = parent / (std::string(TEMP_PREFIX) + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes the folder exclusively, readable only by its owner.
  if (::mkdtemp(name.data()) == nullptr) throw_system(errno, parent);
  temp_ = name.data();
  staging_ = temp_ / std::string(staging_name);
  std::error_code ec;
  if (!fs::create_directory(staging_, ec) || ec) {
    // The destructor does not run when a constructor throws, so the wrapper is removed here by
    // hand.
    fs::remove_all(temp_, ec);
    throw Error("Cannot create staging folder: " + staging_.string());
  }
}

StagingFolder::~StagingFolder() {
  std::error_code ec;
  if (!temp_.empty()) fs::remove_all(temp_, ec);
}

// A second call after success does nothing. After a failed one the staging folder is still there,
// and the destructor clears it.
void StagingFolder::commit(const std::string& exists_message) {
  if (committed_) return;
  if (rename_no_replace(staging_, destination_) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) throw Error(exists_message);
    throw_system(errno, destination_);
  }
  // From here the folder is published; trouble in the remaining cleanup is ignored and does not
  // turn success into an error.
  committed_ = true;
  sync_folder(destination_.parent_path());
  std::error_code ec;
  fs::remove_all(temp_, ec);
  // An empty path tells the destructor that nothing is left to remove.
  temp_.clear();
}

std::string read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_system(errno, path);
  std::string bytes;
  struct stat st {};
  // The size is only a hint for the allocation. The loop reads until the end, so a file that grows
  // or reports size 0 is still read in full.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error_number = errno;
      ::close(fd);
      throw_system(error_number, path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::optional<std::string> read_file_within(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_system(errno, path);
  struct stat st {};
  // Rejects a large regular file without reading it. Pipes and devices report no useful size, so
  // for them the loop below enforces the limit.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (bytes.size() <= limit) {
    // Asks for at most one byte beyond the limit, enough to prove an excess. With a limit of 100,
    // the first read wants 101: a file of 100 bytes then meets the end and is returned, while one
    // of 101 gives nullopt.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      throw_system(error_number, path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}

}  // namespace corvalen
