// Destinations the user names are never written through a symbolic link; inputs are read only
// when they are regular files within their limit; folders made for customer data are owner-only
// whatever the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/errors.h"
#include "core/limits.h"
#include "io/files.h"
#include "io/paths.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::message_of;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for the scope of one test.
struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// A sparse file of `bytes`: no room and no time to make.
void sparse(const fs::path& path, std::uint64_t bytes) {
  write_bytes(path, "");
  fs::resize_file(path, bytes);
}

TEST(IoDestinations, ALinkAtTheNameIsRefusedAndWhatItPointsAtStaysUntouched) {
  TempDir dir;
  write_bytes(dir / "victim", "the victim's file");
  fs::create_symlink(dir / "victim", dir / "linked");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"linked", "dangling"}) {
    SCOPED_TRACE(name);
    const std::string expected =
        "The destination is a symbolic link, which Corvalen does not write through: " +
        (dir / name).string() + "; nothing was written";
    EXPECT_EQ(message_of([&] { atomic_write(dir / name, "new bytes"); }), expected);
    EXPECT_EQ(message_of([&] { destination_path(dir / name); }), expected);
    EXPECT_TRUE(fs::is_symlink(dir / name));
  }
  EXPECT_EQ(read_bytes(dir / "victim"), "the victim's file");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // Links among the folders above the name are the user's own path and are followed.
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "folder-link");
  EXPECT_EQ(destination_path(dir / "folder-link" / "out.cvbackup"), dir / "real" / "out.cvbackup");
  EXPECT_EQ(destination_path((dir / "real/").string()), dir / "real");
}

TEST(IoDestinations, FoldersMadeForCustomerDataAreOwnerOnlyWhateverTheUmask) {
  const Umask open(0);
  TempDir dir;
  create_private_folders(dir / "a" / "b" / "c");
  for (const char* folder : {"a", "a/b", "a/b/c"})
    EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
  atomic_write(dir / "x" / "y" / "file.json", "{}");
  EXPECT_EQ(mode_of(dir / "x"), 0700u);
  EXPECT_EQ(mode_of(dir / "x" / "y"), 0700u);
  EXPECT_EQ(mode_of(dir / "x" / "y" / "file.json"), 0600u);
  // An existing folder is used as it is; make_owner_only narrows it, never through a link.
  fs::create_directories(dir / "old");
  fs::permissions(dir / "old", fs::perms::all);
  create_private_folders(dir / "old");
  EXPECT_EQ(mode_of(dir / "old"), 0777u);
  fs::create_symlink(dir / "old", dir / "old-link");
  make_owner_only(dir / "old-link");
  EXPECT_EQ(mode_of(dir / "old"), 0777u);
  make_owner_only(dir / "old");
  EXPECT_EQ(mode_of(dir / "old"), 0700u);
}

// FIFOs, devices, links and oversized sparse files are refused unread (a FIFO without a writer
// would hold a blocking reader for ever).
TEST(IoDestinations, OnlyRegularFilesWithinTheLimitAreRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write_bytes(dir / "small", "{}");
  fs::create_symlink(dir / "small", dir / "link");
  sparse(dir / "huge", 2 * 1024 * MIB);
  struct Case {
    const char* name;
    bool follow;
    ReadRefusal refusal;
  };
  const Case cases[] = {
      {"fifo", false, ReadRefusal::NotRegular}, {"fifo", true, ReadRefusal::NotRegular},
      {"link", false, ReadRefusal::Link},       {"link", true, ReadRefusal::None},
      {"huge", true, ReadRefusal::TooLarge},    {"small", false, ReadRefusal::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : ""));
    const RegularRead read = read_regular_file(dir / c.name, MAX_CONTRACT_BYTES, c.follow);
    EXPECT_EQ(read.refusal, c.refusal);
    EXPECT_EQ(read.bytes, c.refusal == ReadRefusal::None ? "{}" : "");
  }
  EXPECT_EQ(read_regular_file("/dev/zero", MAX_CONTRACT_BYTES, true).refusal,
            ReadRefusal::NotRegular);
  EXPECT_EQ(
      message_of([&] { read_document(dir / "huge", MAX_CONTRACT_BYTES, "The contract file"); }),
      "The contract file is larger than 16 MiB, the most Corvalen reads: " +
          (dir / "huge").string() + "; it was not read");
  EXPECT_EQ(
      message_of([&] { read_document("/dev/zero", MAX_SNAPSHOT_BYTES, "The snapshot file"); }),
      "The snapshot file is not a regular file: /dev/zero; it was not read");
  EXPECT_EQ(
      message_of([&] { read_document(dir / "fifo", MAX_SNAPSHOT_BYTES, "The JSON file"); }),
      "The JSON file is not a regular file: " + (dir / "fifo").string() + "; it was not read");
  EXPECT_THROW(read_regular_file(dir / "missing", 10, true), FileError);
}

}  // namespace
}  // namespace corvalen
