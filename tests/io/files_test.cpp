// The file layer: atomic replacement, new-file writes, prefix reads, the no-replace rename and
// staging folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "io/files.h"
#include "io/sha256.h"
#include "support/failing_file.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Exercises the file functions on real files in temporary folders, checking the contents after a
// step and also what else is left in the folder. The listing is sorted because a folder is read in
// no fixed order, and a forgotten temporary would appear in it as an extra name. Failures are
// provoked by simple means, such as a folder where a file is expected, a missing path or a full
// device.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The structure starts zeroed, so a path that cannot be examined gives mode 0, which matches none
// of the expected modes.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ArchiveFiles, AtomicWriteCreatesReplacesAndKeepsOwnerOnlyPermissions) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "file.json";
  // Neither a nor b exists yet; the write creates the missing parent folders.
  atomic_write(path, "first");
  EXPECT_EQ(testing::read_bytes(path), "first");
  // The length is given because a plain literal would end at the zero byte, and the test would not
  // notice a write that stopped there.
  atomic_write(path, std::string("se\0cond", 7));
  EXPECT_EQ(testing::read_bytes(path), std::string("se\0cond", 7));
  atomic_write(path, "");
  EXPECT_EQ(testing::read_bytes(path), "");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(entries(dir / "a" / "b"), std::vector<std::string>{"file.json"});
}

TEST(ArchiveFiles, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A folder at the target: the rename cannot replace it.
  fs::create_directories(dir / "target" / "inner");
  EXPECT_THROW(atomic_write(dir / "target", "data"), Error);
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inner"));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST(ArchiveFiles, StagingFolderMovesIntoPlaceWhole) {
  TempDir dir;
  const auto destination = dir / "parent" / "workspace";
  {
    StagingFolder staging(destination);
    EXPECT_EQ(staging.path().filename(), "workspace");
    EXPECT_EQ(staging.path().parent_path().parent_path(), dir / "parent");
    EXPECT_TRUE(staging.path().parent_path().filename().string().starts_with(".corvalen-"));
    atomic_write(staging.path() / "contracts" / "x.json", "{}");
    // Until commit the files exist only under the temporary folder, so nobody can see a
    // half-filled destination.
    EXPECT_FALSE(fs::exists(destination));
    staging.commit();
  }
  EXPECT_EQ(testing::read_bytes(destination / "contracts" / "x.json"), "{}");
  EXPECT_EQ(entries(dir / "parent"), std::vector<std::string>{"workspace"});
}

TEST(ArchiveFiles, StagingFolderNeverReplacesAnExistingDestination) {
  TempDir dir;
  const auto destination = dir / "existing";
  fs::create_directory(destination);  // an empty folder, which rename(2) would replace
  {
    StagingFolder staging(destination);
    atomic_write(staging.path() / "file", "x");
    try {
      staging.commit("Restore requires a new, nonexistent workspace folder");
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Restore requires a new, nonexistent workspace folder");
    }
  }
  // The failed commit must not have merged the staged file into the folder.
  EXPECT_TRUE(fs::is_empty(destination));
  // Dropped without commit: nothing but the untouched destination remains.
  { StagingFolder abandoned(dir / "never"); }
  // This also covers the first staging folder, whose temporary has to go even though its commit
  // failed.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"existing"});
}

TEST(ArchiveFiles, ReadErrorsCarryTheSystemDescription) {
  TempDir dir;
  try {
    read_whole_file(dir / "missing.csv");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.description(), "No such file or directory");
    EXPECT_EQ(std::string(e.what()),
              "No such file or directory: " + (dir / "missing.csv").string());
  }
  try {
    // Linux lets a folder be opened for reading and fails only at the read itself, so this reaches
    // a later step than the missing file above.
    read_whole_file(dir.path());
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.description(), "Is a directory");
  }
}

TEST(IoFiles, PrefixReadsAndNewFileWrites) {
  TempDir dir;
  write_new_file(dir / "new", "0123456789");
  EXPECT_EQ(mode_of(dir / "new"), 0600u);
  EXPECT_EQ(read_prefix(dir / "new", 4), "0123");
  // Asking for more than the file holds returns what is there and is no error.
  EXPECT_EQ(read_prefix(dir / "new", 100), "0123456789");
  EXPECT_EQ(read_prefix(dir / "new", 0), "");
  EXPECT_EQ(file_size_of(dir / "new"), 10u);
  // A new file never replaces one.
  EXPECT_THROW(write_new_file(dir / "new", "other"), FileError);
  EXPECT_EQ(testing::read_bytes(dir / "new"), "0123456789");
  // Each call must report a missing file or folder as FileError, not as an empty result or a size
  // of 0.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { read_prefix(dir / "missing", 4); }, [&] { file_size_of(dir / "missing"); },
           [&] { sync_file(dir / "missing"); }, [&] { sync_folder(dir / "missing"); },
           [&] { write_new_file(dir / "no" / "folder", "x"); }}) {
    EXPECT_THROW(call(), FileError);
  }
  EXPECT_NO_THROW(sync_folder(dir.path()));
  EXPECT_NO_THROW(sync_file(dir / "new"));
}

TEST(IoFiles, RenameNeverReplacesAndStagingIsOwnerOnly) {
  TempDir dir;
  write_new_file(dir / "a", "a");
  fs::create_directory(dir / "empty");
  EXPECT_EQ(testing::message_of([&] { rename_no_replace(dir / "a", dir / "empty", "taken"); }),
            "taken");
  // The source is what is missing, yet the message names the destination.
  EXPECT_EQ(testing::message_of([&] { rename_no_replace(dir / "missing", dir / "b", "taken"); }),
            "No such file or directory: " + (dir / "b").string());
  rename_no_replace(dir / "a", dir / "b");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"b", "empty"}));

  // The second argument names only the folder inside the temporary one. After commit that folder
  // is called review, like the destination.
  StagingFolder staging(dir / "review", "package");
  EXPECT_TRUE(is_temporary_name(staging.scratch().filename().string()));
  EXPECT_EQ(staging.path(), staging.scratch() / "package");
  EXPECT_EQ(mode_of(staging.scratch()), 0700u);
  EXPECT_EQ(mode_of(staging.path()), 0700u);
  staging.commit();
  EXPECT_EQ(mode_of(dir / "review"), 0700u);
  // The staging object is still alive here, so commit itself has to remove the emptied temporary
  // folder.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"b", "empty", "review"}));
}

TEST(IoFiles, DescriptorFailuresNameTheirPath) {
  TempDir dir;
  // The path looks like a file's but is a folder with another folder inside, so reading it and
  // replacing it both fail.
  const fs::path folder = testing::unreadable_file(dir / "report.json");
  EXPECT_EQ(testing::message_of([&] { read_prefix(folder, 10); }),
            "Is a directory: " + folder.string());
  EXPECT_THROW(atomic_write(folder, "x"), FileError);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  // This device opens normally and refuses the bytes written to it, which tests the write error
  // without filling a disk.
  FileDescriptor full(testing::full_device(), O_WRONLY);
  EXPECT_EQ(testing::message_of([&] { full.write_all("bytes"); }),
            "No space left on device: /dev/full");
}

TEST(IoSha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string text(200000, 'x');
  // SHA-256 works on blocks of 64 bytes. Pieces of 7 do not line up with them and leave a last
  // piece of 3 bytes, so partly filled blocks must be carried from one update to the next.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{65536}, text.size()}) {
    Sha256 sha;
    for (std::size_t at = 0; at < text.size(); at += piece)
      sha.update(std::string_view(text).substr(at, piece));
    EXPECT_EQ(sha.hex(), digest(std::string_view(text))) << piece;
  }
  // With no update at all, the result must be the digest of empty input.
  Sha256 empty;
  EXPECT_EQ(empty.hex(), digest(std::string_view()));
}

}  // namespace
}  // namespace corvalen
