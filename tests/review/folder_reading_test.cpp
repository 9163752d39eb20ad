// A package folder is read for the review outputs exactly as it is verified: once, so that a
// folder changed while it is read is refused rather than read as other bytes.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "review/package_reader.h"
#include "storage/service.h"
#include "support/clock.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;

const fs::path PRACTICE = fs::path(CORVALEN_SOURCE_DIR) / "samples" / "practice";

TEST(ReviewFolderReading, AFolderChangedWhileReadIsRefused) {
  testing::TempDir dir;
  const fs::path folder = dir / "package";
  const Json package = run(PRACTICE / "contract.json", {PRACTICE / "payroll.xlsx"},
                           {PRACTICE / "subcontractors.xlsx"}, dir / "ledger.sqlite", folder,
                           testing::fixed_clock());
  const auto input = review::PackageInput::package_folder(folder);
  const std::vector<review::Table> wanted{review::Table::contributions, review::Table::sources};
  std::size_t records = 0;
  review::read_package(input, wanted, [&](review::Table, const review::Record&) { ++records; });
  ASSERT_GT(records, 0u);

  // Once the summary's first contribution is read, the folder becomes another consistent
  // package: its own manifest vouches for it, the one read first does not.
  Json other = package;
  other["monthly_report"]["schema_version"] = "other";
  bool replaced = false;
  EXPECT_EQ(testing::message_of([&] {
              review::read_package(input, wanted, [&](review::Table, const review::Record&) {
                if (!replaced) export_package(other, folder);
                replaced = true;
              });
            }),
            "Integrity check failed for monthly_report.json; regenerate or restore the complete "
            "package");
  EXPECT_TRUE(replaced);
  // The folder as it now stands reads.
  review::read_package(input, wanted, [](review::Table, const review::Record&) {});
}

}  // namespace
}  // namespace corvalen
