// The file layer: descriptors, whole-file and prefix reads, new-file and atomic writes, folder
// syncs, the no-replace rename and staging folders. Every file failure is a FileError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace corvalen {

// Prefix of every temporary file or folder the system makes; six letters or digits follow it.
// A temporary is owned by the process that holds a lock (flock) on it: the file itself, or the
// folder itself, for as long as the temporary exists.
inline constexpr const char* TEMP_PREFIX = ".corvalen-";

// Whether `name` (a file name, not a path) is that of a temporary: the prefix and exactly six
// ASCII letters or digits.
bool is_temporary_name(std::string_view name);

// Removes from `folder` (not below it) the temporaries whose owner is gone: entries with a
// temporary's name that are regular files or folders of this user, never symbolic links, and whose
// lock can be taken. A temporary held by a live process is never touched; a folder is removed
// with everything in it without following any symbolic link. Nothing is reported: what cannot be
// examined or removed is left as it is. Returns how many temporaries were removed.
std::size_t sweep_temporaries(const std::filesystem::path& folder) noexcept;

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

// An open file descriptor, closed on destruction. Reads and writes retry interrupted calls and
// throw FileError naming the path the descriptor was opened on.
class FileDescriptor {
 public:
  // open(2) with O_CLOEXEC added; throws FileError.
  FileDescriptor(const std::filesystem::path& path, int flags, unsigned mode = 0600);
  // Takes over a descriptor already open on `path`.
  FileDescriptor(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Appends up to `limit` further bytes to `out`, stopping early only at the end of the file.
  void read_up_to(std::string& out, std::size_t limit);
  void write_all(std::string_view data);
  void sync();
  // Closes now so that a failing close is reported.
  void close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Reads a whole file; throws FileError.
std::string read_whole_file(const std::filesystem::path& path);
// Reads at most `limit` leading bytes of a file; throws FileError.
std::string read_prefix(const std::filesystem::path& path, std::size_t limit);
// Reads a whole file of at most `limit` bytes; throws FileError. A larger file gives nothing:
// its size is judged before reading where the file system knows it, and no more than `limit` + 1
// bytes are ever read (pipes and devices included), so memory stays bounded whatever the size.
std::optional<std::string> read_file_within(const std::filesystem::path& path, std::size_t limit);
// Why read_regular_file gave no bytes.
enum class ReadRefusal { None, Link, NotRegular, TooLarge };
struct RegularRead {
  std::string bytes;
  ReadRefusal refusal = ReadRefusal::None;
};
// Reads a whole regular file of at most `limit` bytes. It is opened without blocking (a FIFO or a
// device never holds the reader) and, unless `follow_link`, without following a symbolic link at
// its name; anything but a regular file is refused from its open descriptor, and a file above the
// limit from its size, before a byte is read (no more than `limit` + 1 bytes are ever read, should
// it grow meanwhile). Other failures throw FileError.
RegularRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                              bool follow_link);

// A whole input document of at most `limit` bytes, for `kind` (the document's name in messages,
// "Contract file"): a regular file (a link to one is followed), refused unread above the limit
// with Error("{kind} is larger than {limit in MiB} MiB, the most Corvalen reads: {path}; it was
// not read"). Throws FileError when the file cannot be opened or read.
std::string read_document(const std::filesystem::path& path, std::uint64_t limit,
                          std::string_view kind);
// The limit's words in messages: "64 MiB" (whole mebibytes) or "{n} bytes".
std::string limit_text(std::uint64_t limit);

// The size of an existing file; throws FileError.
std::uint64_t file_size_of(const std::filesystem::path& path);

// Creates `folder` with every missing parent, each folder made here exactly owner-only (0700)
// whatever the umask; folders that exist are used as they are. Throws FileError.
void create_private_folders(const std::filesystem::path& folder);

// Makes an existing folder of this user 0700 or a file of this user 0600, never following a
// symbolic link at `path`; anything else, or a failure, is left as it is.
void make_owner_only(const std::filesystem::path& path) noexcept;
// The bytes an unprivileged writer may still put on the file system that holds `path`, or its
// nearest existing ancestor when `path` does not exist yet.
std::uint64_t free_space_at(const std::filesystem::path& path);
// Throws Error with the file system's own words for a full disk, what is needed and what is
// free, when fewer than `needed` bytes are free where `path` is (or would be) written.
void require_free_space(const std::filesystem::path& path, std::uint64_t needed,
                        std::string_view what);

// Writes `data` to `path` so that the file is either wholly the old one or wholly the new one:
// a new owner-only temporary file beside it, written, flushed, synced and renamed over `path`.
// Missing parent folders are created. The temporary file is removed on failure. Temporaries left
// in that folder by processes that are gone are swept first, unless the folder lies inside a
// temporary folder (which goes as a whole). A symbolic link at `path` is refused
// (refuse_linked_destination), so nothing is ever written through one.
void atomic_write(const std::filesystem::path& path, std::string_view data);

// Receives the bytes of a file in pieces.
using ByteSink = std::function<void(std::string_view)>;

// atomic_write with the bytes handed to `sink` by `produce`, piece by piece, so that a large
// file never has to exist whole in memory.
void atomic_write_with(const std::filesystem::path& path,
                       const std::function<void(const ByteSink& sink)>& produce);

// The first half of atomic_write_with, so that a file can be written ahead of the moment it may
// appear: the bytes are written, flushed and synced into a new owner-only temporary file beside
// `path` (parent folders created, abandoned temporaries swept as atomic_write does), and `path`
// stays untouched until publish() renames the temporary over it and syncs the folder. A file
// never published is removed on destruction. The temporary is locked by this object while it
// exists, so no sweep takes it.
class PendingFile {
 public:
  PendingFile(const std::filesystem::path& path,
              const std::function<void(const ByteSink& sink)>& produce);
  ~PendingFile();
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Renames the written file over `path` and syncs its folder; at most once.
  void publish();

 private:
  std::filesystem::path path_;
  std::string temp_;
  int lock_ = -1;  // a descriptor of the temporary, holding its lock until its name is gone
};

// Creates an owner-only file that must not exist yet, writes every byte and syncs it.
void write_new_file(const std::filesystem::path& path, std::string_view data);

// Syncs a file's content to stable storage.
void sync_file(const std::filesystem::path& path);

// Syncs a folder so that the entries just renamed or created in it survive a crash. A file
// system that cannot sync folders (EINVAL) is accepted; every other failure throws FileError.
void sync_folder(const std::filesystem::path& folder);

// Renames `from` to `to` without ever replacing an entry at `to` (an empty folder included):
// throws Error(exists_message) when one is there, FileError for any other failure. Where the
// file system cannot refuse by itself, `to` is checked first (a narrow race remains).
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::string& exists_message = "Destination already exists");

// A folder assembled under a unique temporary folder beside `destination` and moved into place
// with one rename. Unless committed, the temporary folder and everything in it is removed on
// destruction. The temporary folder is owned (locked) by this object while it exists.
class StagingFolder {
 public:
  // Creates the destination's parent folder (with ancestors), sweeps the temporaries left there by
  // processes that are gone, then makes a unique owner-only temporary folder in it and inside that
  // an empty owner-only folder named `staging_name`.
  explicit StagingFolder(const std::filesystem::path& destination,
                         std::string_view staging_name = "workspace");
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // The folder to fill.
  const std::filesystem::path& path() const { return staging_; }
  // The temporary folder around it, for working files that never become part of the
  // destination; they go with it.
  const std::filesystem::path& scratch() const { return temp_; }
  const std::filesystem::path& destination() const { return destination_; }
  // Syncs the staging folder and renames it to the destination; never replaces anything that
  // exists there (fails with `exists_message`). The temporary folder is removed afterwards.
  void commit(const std::string& exists_message = "Destination already exists");

 private:
  std::filesystem::path destination_;
  std::filesystem::path temp_;
  std::filesystem::path staging_;
  int lock_ = -1;  // the temporary folder, opened and locked
  bool committed_ = false;
};

}  // namespace corvalen
