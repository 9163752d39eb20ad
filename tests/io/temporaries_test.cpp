// Temporaries and their owners: a temporary left by a killed process is swept by the next write or
// staging folder in the same folder; one whose owner is alive, and anything that is not a
// temporary, is never touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "io/files.h"
#include "support/held_child.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::HeldChild;
using testing::TempDir;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> names = entries(folder);
  std::erase_if(names, [](const std::string& name) { return !is_temporary_name(name); });
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(IoTemporaries, NamesAreThePrefixAndSixLettersOrDigits) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".corvalen-aZ09xY", true},   {".corvalen-000000", true},
      {".corvalen-abcde", false},   {".corvalen-abcdefg", false},
      {".corvalen-ab.def", false},  {".corvalen-ab-def", false},
      {".corvalen-backup", true},   {"corvalen-abcdef", false},
      {".Corvalen-abcdef", false},  {".treasury-abcdef", false},
      {"x.corvalen-abcdef", false}, {".corvalen-abc/ef", false},
      {".corvalen-", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
}

TEST(IoTemporaries, KilledOwnersResidueIsSweptByTheNextOperationAndLiveOnesSurvive) {
  TempDir dir;
  const fs::path parent = dir / "parent";
  fs::create_directories(parent);
  testing::write_bytes(parent / "keep.json", "{}");
  HeldChild killed([&](const std::function<void()>& ready) {
    StagingFolder staging(parent / "restored");
    testing::write_bytes(staging.path() / "ledger.sqlite", "plaintext");
    atomic_write_with(parent / "report.json", [&](const ByteSink& sink) {
      sink(std::string(2 << 20, 'x'));  // past the write buffer: on disk
      ready();
    });
  });
  ASSERT_TRUE(killed.ready());
  // While its owner lives, the residue-to-be is a folder and a file, both owner-only.
  const std::vector<std::string> held = temporaries_in(parent);
  ASSERT_EQ(held.size(), 2u);
  for (const std::string& name : held) {
    const fs::path path = parent / name;
    EXPECT_EQ(mode_of(path), fs::is_directory(path) ? 0700u : 0600u) << name;
  }
  EXPECT_EQ(sweep_temporaries(parent), 0u);
  atomic_write(parent / "other.json", "{}");
  EXPECT_EQ(temporaries_in(parent), held);

  killed.kill();
  // The next write into the folder removes what the killed process left.
  atomic_write(parent / "other.json", "{}");
  EXPECT_EQ(entries(parent), (std::vector<std::string>{"keep.json", "other.json"}));

  // So does the next staging folder made there, while its own temporary and a live one survive.
  HeldChild alive([&](const std::function<void()>& ready) {
    StagingFolder staging(parent / "a");
    ready();
  });
  ASSERT_TRUE(alive.ready());
  const std::vector<std::string> live = temporaries_in(parent);
  ASSERT_EQ(live.size(), 1u);
  HeldChild second([&](const std::function<void()>& ready) {
    StagingFolder staging(parent / "b");
    ready();
  });
  ASSERT_TRUE(second.ready());
  second.kill();
  {
    StagingFolder next(parent / "c");
    std::vector<std::string> expected = live;
    expected.push_back(next.scratch().filename());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(temporaries_in(parent), expected);
    // A sweep within the owning process respects its own live temporaries too.
    EXPECT_EQ(sweep_temporaries(parent), 0u);
    EXPECT_TRUE(fs::is_directory(next.path()));
  }
  EXPECT_EQ(temporaries_in(parent), live);
}

TEST(IoTemporaries, SweepTouchesNothingButAbandonedTemporaries) {
  TempDir dir;
  const fs::path folder = dir / "folder";
  const fs::path outside = dir / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside / "inner");
  testing::write_bytes(outside / "inner" / "precious", "keep");
  // Not temporaries by name.
  for (const char* name : {".corvalen-abcde", ".corvalen-abcdefg", ".treasury-abcdef",
                           "corvalen-abcdef", ".corvalen-backup.zip"}) {
    testing::write_bytes(folder / name, "keep");
  }
  fs::create_directory(folder / ".corvalen-dir.old");
  // Temporaries by name that are links: the link and where it leads stay.
  fs::create_directory_symlink(outside, folder / ".corvalen-LINKED");
  fs::create_symlink(outside / "inner" / "precious", folder / ".corvalen-linkfl");
  // A temporary whose lock is held by a live descriptor of this process.
  testing::write_bytes(folder / ".corvalen-locked", "held");
  const int held = ::open((folder / ".corvalen-locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Abandoned: an unlocked file, and an unlocked folder holding nested folders, a read-only file
  // and links out of it.
  testing::write_bytes(folder / ".corvalen-Ab12Cd", "left");
  fs::create_directories(folder / ".corvalen-000000" / "workspace" / "contracts");
  testing::write_bytes(folder / ".corvalen-000000" / "workspace" / "ledger.sqlite", "plain");
  testing::write_bytes(folder / ".corvalen-000000" / "workspace" / "contracts" / "a.json", "{}");
  fs::permissions(folder / ".corvalen-000000" / "workspace" / "contracts" / "a.json",
                  fs::perms::owner_read);
  fs::create_directory_symlink(outside, folder / ".corvalen-000000" / "workspace" / "out");
  fs::create_symlink(outside / "inner" / "precious",
                     folder / ".corvalen-000000" / "workspace" / "contracts" / "p");

  const std::vector<std::string> before = entries(folder);
  EXPECT_EQ(sweep_temporaries(folder), 2u);
  std::vector<std::string> expected = before;
  std::erase(expected, ".corvalen-Ab12Cd");
  std::erase(expected, ".corvalen-000000");
  EXPECT_EQ(entries(folder), expected);
  EXPECT_EQ(testing::read_bytes(outside / "inner" / "precious"), "keep");
  EXPECT_EQ(entries(outside), std::vector<std::string>{"inner"});

  // Once its owner lets go, the locked one goes as well; a missing folder is no failure.
  ::close(held);
  EXPECT_EQ(sweep_temporaries(folder), 1u);
  EXPECT_FALSE(fs::exists(folder / ".corvalen-locked"));
  EXPECT_EQ(sweep_temporaries(dir / "missing"), 0u);
}

}  // namespace
}  // namespace corvalen
