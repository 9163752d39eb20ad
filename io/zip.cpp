// libzip wrappers: archives read from and written into memory buffers.
#include "io/zip.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "core/errors.h"
#include "io/files.h"

namespace corvalen::zip {
namespace {

// libzip answers "No such file" for an archive whose directory names a member it cannot find
// (a size of 0xFFFFFFFF without the extension that should hold it, for one): the archive is
// damaged.
const char* const DAMAGED =
    "The archive is damaged: its directory lists a member that cannot be found; nothing was "
    "changed";

// The text belongs to the error object, so it is copied into the string before zip_error_fini
// releases it.
[[noreturn]] void fail_with(zip_error_t* error) {
  std::string message =
      zip_error_code_zip(error) == ZIP_ER_NOENT ? DAMAGED : zip_error_strerror(error);
  zip_error_fini(error);
  throw Error(message);
}

[[noreturn]] void fail_archive(::zip* archive) { throw Error(zip_strerror(archive)); }

}  // namespace

// ---- end records ----

namespace {

// Builds the value from the last byte down: the bytes 34 12 give 0x12, then 0x1234. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended over the higher bits. At most 8
// bytes fit the result.
std::uint64_t little_endian(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(at[k]);
  return value;
}

}  // namespace

// Reads the file's tail, searches it backwards for the classic end record, then follows the ZIP64
// locator if one stands before it. The directory itself is never read, so the cost stays small
// whatever the archive's size.
DirectoryDeclared declared_directory(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Not a zip archive");
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  // The classic end record is 22 bytes and may be followed by a comment of up to 65,535 bytes.
  constexpr std::uint64_t END_RECORD = 22;
  // At most 65,557 bytes, the farthest from the end that a classic record can begin; a shorter
  // file is taken whole.
  const std::uint64_t tail = std::min<std::uint64_t>(size, END_RECORD + 65535);
  std::string window(static_cast<std::size_t>(tail), '\0');
  in.seekg(static_cast<std::streamoff>(size - tail));
  in.read(window.data(), static_cast<std::streamsize>(tail));
  if (static_cast<std::uint64_t>(in.gcount()) != tail) throw Error("Not a zip archive");
  std::size_t at = std::string::npos;
  // Starts at the last position where a full 22-byte record fits. A window of exactly 22 bytes
  // gives k = 1, which the condition lowers to 0 for a single try; a shorter window gives 0 and no
  // try, which ends in the error below.
  for (std::size_t k = window.size() >= END_RECORD ? window.size() - END_RECORD + 1 : 0; k-- > 0;) {
    if (window.compare(k, 4, "PK\x05\x06", 4) == 0) {
      at = k;
      break;
    }
  }
  if (at == std::string::npos) throw Error("Not a zip archive");
  const char* record = window.data() + at;
  DirectoryDeclared declared;
  // Offsets within the classic record: total member count at 10, directory size at 12, directory
  // offset at 16.
  declared.members = little_endian(record + 10, 2);
  declared.directory_bytes = little_endian(record + 12, 4);
  const bool deferred = declared.members == 0xFFFF || declared.directory_bytes == 0xFFFFFFFF ||
                        little_endian(record + 16, 4) == 0xFFFFFFFF;
  // The ZIP64 locator sits right before the classic record and names the ZIP64 end record.
  const std::uint64_t record_offset = size - tail + at;
  // The locator is 20 bytes long; without this test the subtraction below would wrap for a record
  // nearer the start of the file.
  if (record_offset >= 20) {
    char locator[20];
    in.clear();
    in.seekg(static_cast<std::streamoff>(record_offset - 20));
    in.read(locator, sizeof locator);
    if (in.gcount() == 20 && std::memcmp(locator, "PK\x06\x07", 4) == 0) {
      const std::uint64_t zip64_at = little_endian(locator + 8, 8);
      char zip64[56];
      // The offset comes from the file and can be any 64-bit value. Clamping it to the file size
      // keeps the signed seek position valid, and the test after the read rejects the clamped
      // case.
      in.seekg(static_cast<std::streamoff>(std::min(zip64_at, size)));
      in.read(zip64, sizeof zip64);
      if (zip64_at >= size || in.gcount() != 56 || std::memcmp(zip64, "PK\x06\x06", 4) != 0) {
        throw Error("Not a zip archive");
      }
      // The ZIP64 record's counts stand where the classic record holds its markers; elsewhere
      // the larger of the two is what some reader may be led to read.
      const std::uint64_t members = little_endian(zip64 + 32, 8);
      const std::uint64_t bytes = little_endian(zip64 + 40, 8);
      // With 0xFFFF in the classic record and 70,000 in the ZIP64 one the result is 70,000; with
      // 10 and 12 it is 12. The size below follows the same rule.
      declared.members = declared.members == 0xFFFF ? members : std::max(declared.members, members);
      declared.directory_bytes = declared.directory_bytes == 0xFFFFFFFF
                                     ? bytes
                                     : std::max(declared.directory_bytes, bytes);
    } else if (deferred && declared.directory_bytes == 0xFFFFFFFF) {
      // Without a locator, the size marker has no real value behind it. A count of 65,535 alone
      // passes, since it can also be a true count.
      throw Error("Not a zip archive");
    }
  }
  return declared;
}

// ---- MemberStream ----

MemberStream::MemberStream(zip_file* file, Member member)
    : file_(file), member_(std::move(member)) {}

MemberStream::MemberStream(MemberStream&& other) noexcept
    : file_(other.file_),
      member_(std::move(other.member_)),
      delivered_(other.delivered_),
      done_(other.done_) {
  // Leaves one owner for the handle, so it is closed once; reading from the moved-from stream
  // returns 0.
  other.file_ = nullptr;
}

MemberStream& MemberStream::operator=(MemberStream&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is overwritten, or it would leak; the
    // self-assignment test keeps this from closing the very handle being moved.
    if (file_ != nullptr) zip_fclose(file_);
    file_ = other.file_;
    member_ = std::move(other.member_);
    delivered_ = other.delivered_;
    done_ = other.done_;
    other.file_ = nullptr;
  }
  return *this;
}

MemberStream::~MemberStream() {
  if (file_ != nullptr) zip_fclose(file_);
}

void MemberStream::check_end() {
  // One more read past the declared size must report the end; libzip checks the CRC there.
  char extra = 0;
  zip_int64_t n = zip_fread(file_, &extra, 1);
  if (n < 0)
    throw Error(std::string(zip_file_strerror(file_)) + " in archive member " + member_.name);
  if (n > 0) throw Error("Archive member " + member_.name + " is larger than its declared size");
  // Set only after a clean end. If the check throws, done_ stays false and a later read runs into
  // the check again instead of reporting a complete member.
  done_ = true;
}

// Hands out the declared bytes first and calls check_end once none are left, so a caller must read
// until it gets 0 to have the CRC verified. While bytes are left, capacity must be above 0,
// because a result of 0 from libzip counts as a short member.
std::size_t MemberStream::read(char* buffer, std::size_t capacity) {
  if (done_ || file_ == nullptr) return 0;
  std::uint64_t left = member_.size - delivered_;
  if (left == 0) {
    check_end();
    return 0;
  }
  // Capping at what is left keeps delivered_ from passing member_.size, so the subtraction above
  // cannot wrap.
  std::uint64_t want = std::min<std::uint64_t>(left, capacity);
  zip_int64_t n = zip_fread(file_, buffer, want);
  if (n < 0)
    throw Error(std::string(zip_file_strerror(file_)) + " in archive member " + member_.name);
  if (n == 0) throw Error("Archive member " + member_.name + " is shorter than its declared size");
  delivered_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

// ---- Reader ----

Reader::Reader(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip treats an empty buffer as a new, empty archive; for reading it is no archive at all.
  if (bytes.empty()) {
    zip_error_set(&error, ZIP_ER_NOZIP, 0);
    fail_with(&error);
  }
  // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, which is why
  // they must outlive the reader.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) fail_with(&error);
  archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive_ == nullptr) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and releases it.
    zip_source_free(source);
    fail_with(&error);
  }
  zip_error_fini(&error);
  list_members();
}

Reader::Reader(const FromFile& file) {
  int code = 0;
  archive_ = zip_open(file.path.c_str(), ZIP_RDONLY, &code);
  if (archive_ == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // A missing file is told as the file system tells it.
    if (code == ZIP_ER_NOENT && ::access(file.path.c_str(), F_OK) != 0) {
      zip_error_fini(&error);
      throw Error(system_error_text(ENOENT) + ": " + file.path.string());
    }
    fail_with(&error);
  }
  list_members();
}

// Runs inside the constructors, where a throw means that ~Reader never runs. So each error path
// here discards the archive itself before throwing.
void Reader::list_members() {
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count < 0) {
    zip_discard(archive_);
    archive_ = nullptr;
    throw Error("Unreadable ZIP central directory");
  }
  members_.reserve(static_cast<std::size_t>(count));
  std::unordered_set<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      // The message is copied first, because libzip's text lives in the archive that is discarded
      // next.
      std::string message = zip_error_code_zip(zip_get_error(archive_)) == ZIP_ER_NOENT
                                ? DAMAGED
                                : zip_strerror(archive_);
      zip_discard(archive_);
      archive_ = nullptr;
      throw Error(message);
    }
    Member m;
    m.name = (st.valid & ZIP_STAT_NAME) ? st.name : "";
    m.index = static_cast<std::uint64_t>(i);
    m.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    m.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    m.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    // Unique names make find() unambiguous. Members without a valid name are stored as "", so two
    // of those collide here as well.
    if (!seen.insert(m.name).second) {
      zip_discard(archive_);
      archive_ = nullptr;
      throw Error("Archive holds the member " + m.name + " twice");
    }
    members_.push_back(std::move(m));
  }
}

Reader::~Reader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t Reader::declared_total() const {
  std::uint64_t total = 0;
  for (const Member& m : members_) {
    // Saturate rather than wrap: a crafted directory must not add up to a small total.
    if (total > UINT64_MAX - m.size) return UINT64_MAX;
    total += m.size;
  }
  return total;
}

// The pointer leads into members_, which is filled during construction and not changed later, so
// it stays valid as long as the reader does.
const Member* Reader::find(std::string_view name) const {
  for (const Member& m : members_)
    if (m.name == name) return &m;
  return nullptr;
}

// The stream reads through this reader's archive, so the reader must stay alive while the stream
// is in use.
MemberStream Reader::open(const Member& member) const {
  zip_file_t* file = zip_fopen_index(archive_, member.index, 0);
  if (file == nullptr)
    throw Error(std::string(zip_strerror(archive_)) + " in archive member " + member.name);
  return MemberStream(file, member);
}

std::string Reader::read(const Member& member, std::uint64_t cap) const {
  // Checked before the resize below, so an oversized declaration is refused before memory is set
  // aside for it.
  if (member.size > cap)
    throw Error("Archive member " + member.name + " exceeds " + std::to_string(cap) + " bytes");
  MemberStream stream = open(member);
  std::string out;
  out.resize(static_cast<std::size_t>(member.size));
  std::size_t at = 0;
  while (at < out.size()) at += stream.read(out.data() + at, out.size() - at);
  // The loop stops at the declared size, before check_end has run; one more read triggers it. An
  // empty member skips the loop and is verified here too.
  char probe = 0;
  stream.read(&probe, 1);  // verifies size and CRC
  return out;
}

std::string Reader::read(std::string_view name, std::uint64_t cap) const {
  const Member* member = find(name);
  if (member == nullptr) throw Error("Archive member missing: " + std::string(name));
  return read(*member, cap);
}

// ---- Writer ----

Writer::Writer() {
  zip_error_t error;
  zip_error_init(&error);
  source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (source_ == nullptr) fail_with(&error);
  // The archive releases its source on close; keep it to read the bytes back.
  zip_source_keep(source_);
  archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
  if (archive_ == nullptr) {
    zip_source_free(source_);
    source_ = nullptr;
    fail_with(&error);
  }
  zip_error_fini(&error);
}

Writer::Writer(const std::filesystem::path& file) {
  int code = 0;
  // ZIP_EXCL makes the open fail if the file already exists. source_ stays null in this mode,
  // which is how finish() knows that there are no bytes to return.
  archive_ = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (archive_ == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    fail_with(&error);
  }
}

Writer::~Writer() {
  // An unfinished archive is discarded, not closed, so the members added so far are not written
  // out.
  if (archive_ != nullptr) zip_discard(archive_);
  if (source_ != nullptr) zip_source_free(source_);
}

void Writer::add(std::string_view name, std::string_view data, Compression compression,
                 DosTime time, std::uint32_t unix_mode) {
  if (archive_ == nullptr) throw Error("Archive already finished");
  // libzip keeps only a pointer to the bytes and reads them on close, so the writer holds its own
  // copy. A deque does not move its elements when it grows at the end; a vector could, and short
  // strings would change address.
  const std::string& stored = data_.emplace_back(data);
  zip_source_t* member = zip_source_buffer(archive_, stored.data(), stored.size(), 0);
  if (member == nullptr) fail_archive(archive_);
  add_source(name, member, compression, time, unix_mode);
}

void Writer::add_file(std::string_view name, const std::filesystem::path& file,
                      Compression compression, DosTime time, std::uint32_t unix_mode) {
  if (archive_ == nullptr) throw Error("Archive already finished");
  // The range 0, -1 covers the file from its start to its end. The file must stay in place,
  // unchanged, until finish() has read it.
  zip_source_t* member = zip_source_file(archive_, file.c_str(), 0, -1);
  if (member == nullptr) fail_archive(archive_);
  add_source(name, member, compression, time, unix_mode);
}

void Writer::add_source(std::string_view name, zip_source* member, Compression compression,
                        DosTime time, std::uint32_t unix_mode) {
  std::string name_text(name);
  // Without an overwrite flag a repeated name fails here. On success the archive owns the source;
  // on failure it is still ours, hence the free below.
  zip_int64_t index = zip_file_add(archive_, name_text.c_str(), member, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(member);
    fail_archive(archive_);
  }
  auto idx = static_cast<zip_uint64_t>(index);
  const zip_int32_t method = compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  const zip_uint32_t level =
      compression == Compression::DeflateFast ? 1 : 0;  // 0: the default level
  if (zip_set_file_compression(archive_, idx, method, level) != 0) fail_archive(archive_);
  // Each field must fit its bits, or it would spill into its neighbour when packed below. The year
  // has 7 bits counted from 1980, so 2107 gives 127, the largest that fits.
  if (time.year < 1980 || time.year > 2107 || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > 31 || time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
      time.second < 0 || time.second > 59)
    throw Error("ZIP member time out of range");
  // Hours from bit 11, minutes from bit 5, then seconds halved: 13:45:31 becomes 26624 + 1440 + 15
  // = 28079, which reads back as 13:45:30.
  auto dos_time =
      static_cast<zip_uint16_t>((time.hour << 11) | (time.minute << 5) | (time.second / 2));
  // Years since 1980 from bit 9, the month from bit 5, then the day: 2024-03-05 becomes 22528 + 96
  // + 5 = 22629.
  auto dos_date =
      static_cast<zip_uint16_t>(((time.year - 1980) << 9) | (time.month << 5) | time.day);
  if (zip_file_set_dostime(archive_, idx, dos_time, dos_date, 0) != 0) fail_archive(archive_);
  // Unix keeps the mode in the upper 16 bits of the attributes: 0100644 is 0x81A4 and is stored as
  // 0x81A40000.
  if (zip_file_set_external_attributes(archive_, idx, 0, ZIP_OPSYS_UNIX, unix_mode << 16) != 0)
    fail_archive(archive_);
}

std::string Writer::finish() {
  if (archive_ == nullptr) throw Error("Archive already finished");
  // Closing is what reads the members' sources and writes the archive. If it fails, the archive is
  // still ours to discard, after its message has been copied.
  if (zip_close(archive_) != 0) {
    std::string message = zip_strerror(archive_);
    zip_discard(archive_);
    archive_ = nullptr;
    throw Error(message);
  }
  // A successful close has freed the archive. The null keeps the destructor from discarding it
  // again and makes a later add() or finish() throw.
  archive_ = nullptr;
  // Only now may the copied member bytes go, since closing still needed them.
  data_.clear();
  if (source_ == nullptr) return {};  // written into its file
  zip_stat_t st;
  zip_stat_init(&st);
  std::string out;
  if (zip_source_stat(source_, &st) != 0 || st.size == 0) {
    // libzip writes nothing for an archive without members: give the bare end record.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  if (zip_source_open(source_) != 0) throw Error(zip_error_strerror(zip_source_error(source_)));
  out.resize(static_cast<std::size_t>(st.size));
  std::size_t at = 0;
  while (at < out.size()) {
    zip_int64_t n = zip_source_read(source_, out.data() + at, out.size() - at);
    // Reading 0 bytes before the stated size is reached counts as a failure too; otherwise the
    // loop would never end.
    if (n <= 0) {
      std::string message = zip_error_strerror(zip_source_error(source_));
      zip_source_close(source_);
      throw Error(message);
    }
    at += static_cast<std::size_t>(n);
  }
  zip_source_close(source_);
  return out;
}

// ---- members taken over from other archives ----

void replace_members(const std::filesystem::path& archive, const std::vector<MemberFrom>& members) {
  const auto open = [](const std::filesystem::path& path, int flags) {
    int code = 0;
    ::zip* opened = zip_open(path.c_str(), flags, &code);
    if (opened == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      fail_with(&error);
    }
    return opened;
  };
  // The archives read from must stay open until the target is closed: libzip copies their bytes
  // only then.
  struct Open {
    std::vector<::zip*> archives;
    // On a throw this discards the target as well as the sources, which drops the pending
    // replacements and leaves the archive file as it was.
    ~Open() {
      for (::zip* opened : archives) zip_discard(opened);
    }
  } open_archives;
  ::zip* target = open(archive, 0);
  // The target goes in first; the erase at the end relies on that position.
  open_archives.archives.push_back(target);
  for (const MemberFrom& member : members) {
    ::zip* from = open(member.archive, ZIP_RDONLY);
    open_archives.archives.push_back(from);
    const zip_int64_t from_index = zip_name_locate(from, member.name.c_str(), 0);
    const zip_int64_t to_index = zip_name_locate(target, member.name.c_str(), 0);
    if (from_index < 0 || to_index < 0) throw Error("Archive member missing: " + member.name);
    // ZIP_FL_COMPRESSED passes on the stored bytes without inflating them; 0, -1 takes the whole
    // member.
    zip_source_t* source = zip_source_zip(target, from, static_cast<zip_uint64_t>(from_index),
                                          ZIP_FL_COMPRESSED, 0, -1);
    if (source == nullptr) fail_archive(target);
    // Replacing at the found index keeps the member's place in the order. The target takes over
    // the source only on success, so a failure frees it here.
    if (zip_file_replace(target, static_cast<zip_uint64_t>(to_index), source, 0) != 0) {
      zip_source_free(source);
      fail_archive(target);
    }
  }
  if (zip_close(target) != 0) fail_archive(target);
  // A successful close has already freed the target, so it must leave the list before the guard
  // discards the rest. When the close fails, it stays listed and is discarded there.
  open_archives.archives.erase(open_archives.archives.begin());
}

}  // namespace corvalen::zip
