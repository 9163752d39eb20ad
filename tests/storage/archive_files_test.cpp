// Atomic file replacement and staging folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/errors.h"
#include "storage/files.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs atomic_write, StagingFolder and read_whole_file against real folders in a TempDir. After a
// write or a commit the tests list the parent folder, which is how a leftover temporary file or
// staging folder would show. A staging folder is filled under its path() and then moved by
// commit(); when it goes out of scope without a successful commit, its content is dropped and the
// destination stays as it was. The listing is sorted because directory iteration has no fixed
// order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  // Zeroed first, so a failed stat yields mode 0 and cannot pass for 0600.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ArchiveFiles, AtomicWriteCreatesReplacesAndKeepsOwnerOnlyPermissions) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "file.json";
  atomic_write(path, "first");
  EXPECT_EQ(testing::read_bytes(path), "first");
  // The explicit length of 7 carries the zero byte in the middle through; without it the text
  // would end after "se".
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
  // The target is a folder with content, so the error must leave both the folder and its content
  // in place.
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
    // The staged folder sits at parent/.corvalen-…/workspace, under the same parent as the
    // destination. A rename cannot cross file systems, and this placement keeps the move within
    // one.
    EXPECT_EQ(staging.path().parent_path().parent_path(), dir / "parent");
    EXPECT_TRUE(staging.path().parent_path().filename().string().starts_with(".corvalen-"));
    atomic_write(staging.path() / "contracts" / "x.json", "{}");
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
    // The try block sits inside the staging scope, so the staging folder is still there when
    // commit() refuses and is cleared only afterwards.
    try {
      staging.commit("Restore requires a new, nonexistent workspace folder");
      FAIL();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Restore requires a new, nonexistent workspace folder");
    }
  }
  EXPECT_TRUE(fs::is_empty(destination));
  // Dropped without commit: nothing but the untouched destination remains.
  { StagingFolder abandoned(dir / "never"); }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"existing"});
}

TEST(ArchiveFiles, ReadErrorsCarryTheSystemDescription) {
  TempDir dir;
  try {
    read_whole_file(dir / "missing.csv");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.description(), "No such file or directory");
    // The full text is the system description, a colon and the path; description() gives the first
    // part alone.
    EXPECT_EQ(std::string(e.what()), "No such file or directory: " + (dir / "missing.csv").string());
  }
  try {
    read_whole_file(dir.path());
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.description(), "Is a directory");
  }
}

}  // namespace
}  // namespace corvalen
