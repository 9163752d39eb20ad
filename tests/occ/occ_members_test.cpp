// Review folders and the package an export starts from are read member by member as regular files
// only, never through a link, never waiting on a FIFO, never above the largest size written; the
// review folder is never written through a link planted at its name.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/limits.h"
#include "occ/occ_export.h"
#include "occ_fixtures.h"
#include "storage/service.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using namespace occ_testing;
using testing::message_of;

// Takes a good folder, swaps one member for something that must not be read, and compares the
// whole refusal message. Each Plant creates one such replacement, and plants builds the set for a
// given size limit, so verification and export are held to the same wording. The last test turns
// to the output side and puts links at the destination name. Every test works in its own temporary
// directory.
struct Plant {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& good)> make;
  std::string expected;  // the message, the member's name appended
};

// The limit is a parameter because members differ in the size allowed to them. Each message stops
// before the member's name, which the caller appends.
std::vector<Plant> plants(std::uint64_t limit) {
  return {
      {"fifo",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Package member is not a regular file: "},
      {"link to the good file",
       [](const fs::path& at, const fs::path& good) { fs::create_symlink(good, at); },
       "Package member is a symbolic link: "},
      {"sparse",
       [limit](const fs::path& at, const fs::path&) {
         // The file has to exist before it can be resized. Growing it to limit + 1 puts it one
         // byte over the limit without writing that much data.
         testing::write_bytes(at, "");
         fs::resize_file(at, limit + 1);
       },
       "Package member is larger than " + limit_text(limit) + ", more than any run writes: "},
  };
}

TEST(OccMembers, VerificationReadsOnlyRegularMembersWithinTheirLimit) {
  testing::TempDir dir;
  const fs::path good = dir / "review";
  occ::export_preparation_bytes(canonical(monthly_report()), staffing().dump(2), good, true);
  struct Member {
    const char* name;
    std::uint64_t limit;
  };
  // Pairs each member with its own limit, since the staffing source is bounded separately from the
  // other two.
  for (const Member& member : {Member{occ::SOURCE_STAFFING_FILE, MAX_STAFFING_BYTES},
                               Member{occ::PREPARATION_FILE, MAX_REPORT_FILE_BYTES},
                               Member{occ::MANIFEST_FILE, MAX_REPORT_FILE_BYTES}}) {
    for (const Plant& plant : plants(member.limit)) {
      SCOPED_TRACE(std::string(member.name) + ": " + plant.name);
      const fs::path folder = dir / (std::string(member.name) + "-" + plant.name);
      fs::copy(good, folder);
      // The name must be free first: mkfifo and create_symlink both fail on an existing path.
      fs::remove(folder / member.name);
      // The link leads to the untouched original, so its content is valid and the refusal can come
      // only from its being a link.
      plant.make(folder / member.name, good / member.name);
      EXPECT_EQ(message_of([&] { occ::verify_preparation(folder); }),
                plant.expected + member.name +
                    (std::string(plant.name) == "sparse" ? "; it was not read" : ""));
    }
  }
}

TEST(OccMembers, ExportFromAPackageReadsItsMembersAsVerificationDoes) {
  testing::TempDir dir;
  const Json report = monthly_report();
  const fs::path good = dir / "package";
  export_package(Json{{"monthly_report", report},
                      {"exceptions", report["exceptions"]},
                      {"compliance_summary", report["compliance"]}},
                 good);
  testing::write_bytes(dir / "staffing.json", staffing().dump(2));
  // The rest of the package stays intact, so the message can be traced to the one planted member.
  for (const Plant& plant : plants(MAX_REPORT_FILE_BYTES)) {
    SCOPED_TRACE(plant.name);
    const fs::path folder = dir / plant.name;
    fs::copy(good, folder);
    fs::remove(folder / "monthly_report.json");
    plant.make(folder / "monthly_report.json", good / "monthly_report.json");
    EXPECT_EQ(
        message_of([&] { occ::export_preparation(folder, dir / "staffing.json", dir / "review"); }),
        plant.expected + "monthly_report.json" +
            (std::string(plant.name) == "sparse" ? "; it was not read" : ""));
    // All cases share this destination, so a folder left behind by one refusal would show up here.
    EXPECT_FALSE(fs::exists(dir / "review"));
  }
  // A staffing file that is a FIFO is refused unread as well.
  ASSERT_EQ(::mkfifo((dir / "staffing.fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // reader that did not check the file type first would hang the test.
  EXPECT_EQ(
      message_of([&] { occ::export_preparation(good, dir / "staffing.fifo", dir / "review"); }),
      "The staffing file is not a regular file: " + (dir / "staffing.fifo").string());
}

TEST(OccMembers, TheReviewFolderIsNeverWrittenThroughALink) {
  testing::TempDir dir;
  fs::create_directories(dir / "victim");
  fs::create_symlink(dir / "victim", dir / "to-folder");
  // The target does not exist, so fs::exists, which follows links, reports false for this name.
  // The link itself has to be examined to notice it.
  fs::create_symlink(dir / "victim-new", dir / "dangling");
  for (const char* name : {"to-folder", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(message_of([&] {
                occ::export_preparation_bytes(canonical(monthly_report()), staffing().dump(2),
                                              dir / name);
              }),
              "The destination is a symbolic link, which Corvalen does not write through: " +
                  (dir / name).string() + "; nothing was written");
  }
  // The message alone does not prove that nothing was written, so both link targets are checked:
  // the folder is still empty and the missing one was not created.
  EXPECT_TRUE(fs::is_empty(dir / "victim"));
  EXPECT_FALSE(fs::exists(dir / "victim-new"));
}

}  // namespace
}  // namespace corvalen
