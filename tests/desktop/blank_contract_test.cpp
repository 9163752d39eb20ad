// corvalen-cli blank-contract prints exactly the contract that "New contract" starts from.
#include <gtest/gtest.h>

#include "cli/cli_run.h"
#include "core/json.h"
#include "window_fixture.h"

namespace corvalen {
namespace {

TEST(BlankContract, CommandLinePrintsTheWindowsNewContract) {
  testing::Window window;
  window->draft().config()["contract_id"] = "W91-EDITED";
  window->new_contract();
  const auto run = testing::run_cli({"blank-contract"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, canonical(window->draft().config()));
  EXPECT_TRUE(json_equal(load_json(run.out), window->draft().config()));
}

}  // namespace
}  // namespace corvalen
