// corvalen-cli against hostile inputs: oversized and endless sources, deep nesting, and memory
// running out, each ending in one plain message with bounded memory.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "core/json.h"
#include "engine/source.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::run_cli;

// Enough for the program and a source at the limit, far too little for any source read whole.
constexpr std::size_t SMALL_ADDRESS_SPACE = std::size_t{768} << 20;

std::string payroll_profile_file(const testing::TempDir& dir) {
  Json columns = Json::object();
  for (const char* f : {"record_id", "contract_id", "date", "entity_key", "hours", "labor_cost"})
    columns[f] = f;
  const Json profile = {{"columns", columns}, {"source_system", "payroll-system"}};
  testing::write_bytes(dir / "profile.json", canonical(profile));
  return (dir / "profile.json").string();
}

TEST(CliHostile, SourcesOverTheLimitAreRefusedUnreadWhateverTheirSize) {
  testing::TempDir dir;
  const std::string profile = payroll_profile_file(dir);
  const fs::path just_over = dir / "just_over.csv";
  testing::write_bytes(just_over, "");
  fs::resize_file(just_over, MAX_BYTES + 1);
  const fs::path huge = dir / "huge.csv";
  testing::write_bytes(huge, "");
  fs::resize_file(huge, std::uintmax_t{2} << 30);  // sparse: takes no room on disk
  for (const std::string& source : {just_over.string(), huge.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(source);
    const CliRun run = run_cli({"import", "--kind", "payroll", "--profile", profile, source}, "",
                               testing::ADDRESS_SANITIZER ? 0 : SMALL_ADDRESS_SPACE);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Source exceeds the 30 MB Phase 1 limit\n");
  }
}

TEST(CliHostile, DeeplyNestedDocumentsAreRefusedAtOnce) {
  testing::TempDir dir;
  // 200 KB nested 100,000 levels deep: its canonical text alone would take many gigabytes.
  testing::write_bytes(dir / "deep.json", std::string(100000, '[') + std::string(100000, ']'));
  const CliRun run = run_cli({"canonical", (dir / "deep.json").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind(
                "JSON nesting exceeds the limit of 512 levels: line 1 column 513 (char 512)", 0),
            0u)
      << run.err;
}

TEST(CliHostile, RunningOutOfMemoryIsSaidInPlainWords) {
  if (testing::ADDRESS_SANITIZER)
    GTEST_SKIP() << "an address-space limit cannot hold under AddressSanitizer";
  testing::TempDir dir;
  // 60 MB of small numbers become hundreds of megabytes of values.
  std::string text = "[";
  for (int i = 0; i < 30'000'000; ++i) text += "0,";
  text += "0]";
  testing::write_bytes(dir / "large.json", text);
  const CliRun run = run_cli({"canonical", (dir / "large.json").string()}, "", SMALL_ADDRESS_SPACE);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "There was not enough memory to finish \"canonical\"; nothing was changed\n");
}

}  // namespace
}  // namespace corvalen
