// RAII layer over libzip: read-only archives opened from memory and archives written into memory.
// Member names are only looked up, never used as paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_file;
struct zip_source;

namespace corvalen::zip {

// One member as the central directory declares it.
struct Member {
  std::string name;
  std::uint64_t index = 0;
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;  // declared compressed size
  std::uint32_t crc = 0;
};

class Reader;

// What the end records of a ZIP file declare about its central directory, read without reading
// the directory itself: the member count and the directory's size (the ZIP64 record's when the
// classic one defers to it). Throws Error "Not a zip archive" when no end record is found.
struct DirectoryDeclared {
  std::uint64_t members = 0;
  std::uint64_t directory_bytes = 0;
};
DirectoryDeclared declared_directory(const std::filesystem::path& path);

// A member being inflated. Never yields more than the declared size; reaching the end checks the
// CRC. Every failure throws Error.
class MemberStream {
 public:
  MemberStream(MemberStream&&) noexcept;
  MemberStream& operator=(MemberStream&&) noexcept;
  MemberStream(const MemberStream&) = delete;
  MemberStream& operator=(const MemberStream&) = delete;
  ~MemberStream();

  // Reads up to `capacity` bytes; 0 means the member is complete (size and CRC verified).
  std::size_t read(char* buffer, std::size_t capacity);
  const Member& member() const { return member_; }

 private:
  friend class Reader;
  MemberStream(zip_file* file, Member member);
  void check_end();

  zip_file* file_ = nullptr;
  Member member_;
  std::uint64_t delivered_ = 0;
  bool done_ = false;
};

// A read-only archive over bytes that must outlive the reader.
class Reader {
 public:
  // Throws Error with libzip's message when the bytes are not a readable ZIP archive, and when
  // two members share one name.
  explicit Reader(std::string_view bytes);
  // The same over an archive file, read piece by piece as members are opened, so that a large
  // archive never has to be in memory whole.
  struct FromFile {
    std::filesystem::path path;
  };
  explicit Reader(const FromFile& file);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  const std::vector<Member>& members() const { return members_; }
  // Sum of the declared uncompressed sizes; nothing is inflated.
  std::uint64_t declared_total() const;
  // Exact, case-sensitive name lookup; nullptr when absent.
  const Member* find(std::string_view name) const;

  // Opens a member for streaming.
  MemberStream open(const Member& member) const;
  // Reads a whole member; throws when its declared size exceeds `cap`, when the archive is
  // damaged or when the CRC does not match.
  std::string read(const Member& member, std::uint64_t cap) const;
  // The same by name; throws Error "Archive member missing: NAME" when absent.
  std::string read(std::string_view name, std::uint64_t cap) const;

 private:
  void list_members();

  ::zip* archive_ = nullptr;
  std::vector<Member> members_;
};

// DeflateFast is deflate at level 1: for large members, such as database images in backups,
// where the default level costs far more time than it saves bytes.
enum class Compression { Deflate, DeflateFast, Store };

// DOS date and time of a member (the ZIP format's own resolution: even seconds, 1980 to 2107),
// given explicitly so that written archives do not depend on the local time zone.
struct DosTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Writes an archive into memory, or into a new file. Members appear in the order in which they
// were added.
class Writer {
 public:
  Writer();
  // Writes into `file`, which must not exist yet; finish() then returns nothing, the bytes being
  // in the file. Members added with add_file are read from their files only while finishing.
  // Finishing writes a file of libzip's own naming beside `file` first: keep `file` inside a
  // StagingFolder so that a killed process leaves nothing unswept.
  explicit Writer(const std::filesystem::path& file);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // `unix_mode` (such as 0100644) becomes the external attributes with the Unix host system.
  // A repeated name throws Error.
  void add(std::string_view name, std::string_view data,
           Compression compression = Compression::Deflate, DosTime time = {},
           std::uint32_t unix_mode = 0100644);
  // A member whose bytes are those of `file`, read in pieces while the archive is written.
  void add_file(std::string_view name, const std::filesystem::path& file,
                Compression compression = Compression::Deflate, DosTime time = {},
                std::uint32_t unix_mode = 0100644);
  // Closes the archive and returns its bytes; the writer cannot be used afterwards.
  std::string finish();

 private:
  void add_source(std::string_view name, zip_source* member, Compression compression, DosTime time,
                  std::uint32_t unix_mode);

  zip_source* source_ = nullptr;
  ::zip* archive_ = nullptr;
  std::deque<std::string> data_;  // member bytes must live until the archive is closed
};

// A member of another archive file, to be taken over by name.
struct MemberFrom {
  std::string name;
  std::filesystem::path archive;
};

// Replaces members of the archive file `archive` by the members of the same names in other
// archive files, their compressed bytes copied as they stand (never inflated nor deflated again);
// every other member and the order of all stay as they are. libzip rewrites the archive into a
// file of its own naming beside it, then renames that over it: keep `archive` inside a
// StagingFolder. Throws Error when a member is missing on either side.
void replace_members(const std::filesystem::path& archive, const std::vector<MemberFrom>& members);

}  // namespace corvalen::zip
