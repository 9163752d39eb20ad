// What corvalen-cli sets up for itself before anything else: no core dumps, which could hold a
// passphrase in clear.
#include <gtest/gtest.h>

#include <string>

#include "support/core_dumps.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

TEST(CliProcess, TurnsCoreDumpsOffAtStart) {
  testing::TempDir dir;
  // It then waits for a passphrase on standard input.
  const std::string line = testing::core_limit_seen(
      CORVALEN_CLI, {"create-protected", (dir / "ws").string(), "--passphrase-file", "-"});
  if (line.empty()) GTEST_SKIP() << "core dumps cannot be allowed for a child here";
  EXPECT_EQ(line.rfind(testing::CORE_DUMPS_OFF, 0), 0u) << line;
}

}  // namespace
}  // namespace corvalen
