// The data-folder rule: beside the executable in the build tree, ../share/corvalen when installed.
#include "io/data_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

// Checks where the program looks for its data, first with made-up install and build folders, then
// with the running test executable, whose own folder must hold what the build places there.
TEST(DataFolder, InstalledProgramUsesShareCorvalenAndBuildTreeItsOwnFolder) {
  testing::TempDir dir;
  fs::create_directories(dir / "prefix" / "bin");
  fs::create_directories(dir / "prefix" / "share" / "corvalen");
  fs::create_directories(dir / "build");
  // Only folders were created, no executable, so the answer has to come from the path and the
  // folders around it.
  EXPECT_EQ(data_folder_for(dir / "prefix" / "bin" / "corvalen"),
            dir / "prefix" / "share" / "corvalen");
  EXPECT_EQ(data_folder_for(dir / "build" / "corvalen"), dir / "build");
}

TEST(DataFolder, BuildArrangesTheDataBesideTheExecutables) {
  const fs::path folder = data_folder();
  EXPECT_EQ(folder, running_executable().parent_path());
  EXPECT_TRUE(fs::is_regular_file(folder / "customer-guide.txt"));
  EXPECT_TRUE(fs::is_regular_file(folder / "templates" / "occ-monthly-workforce.docx"));
  EXPECT_TRUE(fs::is_directory(folder / "samples" / "practice"));
}

}  // namespace
}  // namespace corvalen
