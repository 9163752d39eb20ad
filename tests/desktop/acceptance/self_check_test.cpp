// The release self-check: the built program passes over the shipped fixtures; an existing output
// folder, a broken fixture, a calculation that cannot finish and a network attempt each fail it
// with their message, and the evidence file is canonical.
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "desktop/acceptance/network_guard.h"
#include "desktop/acceptance/self_check.h"
#include "desktop/calculation.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using desktop::AcceptanceOptions;
using desktop::run_acceptance;
using testing::read_bytes;
using testing::TempDir;

const fs::path FIXTURES = fs::path(CORVALEN_SOURCE_DIR) / "samples" / "acceptance";

Json evidence(const fs::path& output) {
  const std::string text = read_bytes(output / "acceptance.json");
  Json value = load_json(text);
  EXPECT_EQ(text, canonical(value)) << "the evidence file is not canonical";
  return value;
}

// A copy of the shipped fixtures that a test may break.
fs::path copy_fixtures(const TempDir& dir) {
  const fs::path copy = dir / "fixtures";
  fs::copy(FIXTURES, copy, fs::copy_options::recursive);
  return copy;
}

TEST(AcceptanceRun, BuiltProgramPassesOverTheShippedFixtures) {
  TempDir dir;
  const fs::path output = dir / "new" / "evidence";
  // No display of any kind: the self-check finds its offscreen platform by itself.
  const testing::ProgramRun run = testing::run_corvalen(
      {"--acceptance-fixtures", FIXTURES.string(), "--acceptance-output", output.string()},
      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  const Json result = evidence(output);
  EXPECT_EQ(run.status, 0) << run.err << result.dump(2);
  EXPECT_NE(run.out.find("Self-check passed"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("This plugin does not support"), std::string::npos) << run.err;
  EXPECT_EQ(result["passed"], true) << result.value("error", "");
  ASSERT_EQ(result["cases"].size(), 8u);
  EXPECT_EQ(result["cases"][0]["mode"], "legacy");
  EXPECT_EQ(result["cases"][7]["mode"], "protected");
  EXPECT_EQ(result["cases"][3]["scenario"], "messy");
  EXPECT_EQ(result["cases"][3]["percentage_display"], "Unavailable");
  EXPECT_EQ(result["network_attempts"], Json::array());
  EXPECT_EQ(result["runtime_executable"], fs::canonical(CORVALEN_DESKTOP).string());
  for (const char* key :
       {"network_denial_probe_passed", "migration_passed",
        "native_contract_entity_payment_mapping_entry_passed", "legacy_occ_draft_replay_passed",
        "legacy_native_staffing_entry_passed", "legacy_applicability_correction_passed",
        "legacy_staffing_restore_passed", "protected_occ_draft_replay_passed",
        "protected_native_staffing_entry_passed", "protected_applicability_correction_passed",
        "protected_staffing_restore_passed", "protected_lock_passed", "protected_unlock_passed",
        "offline_workflow_passed"}) {
    EXPECT_EQ(result.value(key, false), true) << key;
  }
  EXPECT_FALSE(result.contains("error"));
  for (const char* folder : {"workspace", "protected-workspace", "legacy-compliant-report",
                             "protected-occ-review", "legacy-messy-restored"}) {
    EXPECT_TRUE(fs::is_directory(output / folder)) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(output / "legacy-compliant.cvbackup"));
  EXPECT_TRUE(fs::is_regular_file(output / "protected-compliant.cvvault"));
}

TEST(AcceptanceRun, AnExistingOutputFolderEndsAtOnceWithoutEvidence) {
  TempDir dir;
  fs::create_directory(dir / "taken");
  EXPECT_EQ(run_acceptance(FIXTURES, dir / "taken"), 1);
  EXPECT_TRUE(fs::is_empty(dir / "taken"));
}

TEST(AcceptanceRun, ABrokenFixtureStopsTheRunWithItsMessageAndKeepsEarlierKeys) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& fixtures)> spoil;
    const char* error;
    bool entered_through_forms;
  };
  const std::vector<Case> cases = {
      // The messy contract enters through the forms, then shows "REVIEW REQUIRED" where
      // "COMPLIANT" must be.
      {"messy contract as the compliant one",
       [](const fs::path& fixtures) {
         fs::copy_file(fixtures / "messy" / "contract.json",
                       fixtures / "compliant" / "contract.json",
                       fs::copy_options::overwrite_existing);
       },
       "Unexpected screen status for compliant", true},
      // The record editor refuses the second record of one ID with an error box.
      {"an entity listed twice",
       [](const fs::path& fixtures) {
         const fs::path file = fixtures / "compliant" / "contract.json";
         Json contract = load_json(read_bytes(file));
         contract["entities"].push_back(contract["entities"][0]);
         testing::write_bytes(file, canonical(contract));
       },
       "Native contract entry failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path fixtures = copy_fixtures(dir);
    c.spoil(fixtures);
    EXPECT_EQ(run_acceptance(fixtures, dir / "out"), 1);
    const Json result = evidence(dir / "out");
    EXPECT_EQ(result["passed"], false);
    EXPECT_EQ(result["error"], c.error);
    EXPECT_EQ(result["error_type"], "AcceptanceFailure");
    EXPECT_EQ(result["network_denial_probe_passed"], true);
    EXPECT_EQ(result.contains("native_contract_entity_payment_mapping_entry_passed"),
              c.entered_through_forms);
    EXPECT_EQ(result["cases"], Json::array());
    EXPECT_EQ(result["version"], "0.7.1");
    EXPECT_FALSE(result.contains("migration_passed"));
    EXPECT_FALSE(result.contains("network_attempts"));
  }
}

TEST(AcceptanceRun, ACalculationThatCannotFinishInTimeFailsTheRun) {
  TempDir dir;
  AcceptanceOptions options;
  options.calculation_limit = std::chrono::milliseconds(0);
  EXPECT_EQ(run_acceptance(FIXTURES, dir / "out", options), 1);
  const Json result = evidence(dir / "out");
  EXPECT_EQ(result["error"], "Packaged calculation failed: ");
  EXPECT_EQ(result["cases"], Json::array());
  // The abandoned calculation goes on in the background; the program ends with _Exit then, and
  // this process must not take its folders or its statics away beneath it either.
  const auto waited = std::chrono::steady_clock::now();
  while (desktop::running_workers() > 0 &&
         std::chrono::steady_clock::now() - waited < std::chrono::minutes(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(desktop::running_workers(), 0);
}

TEST(AcceptanceRun, ANetworkAttemptDuringTheWorkflowFailsItAtTheEnd) {
  TempDir dir;
  const fs::path fixtures = copy_fixtures(dir);
  AcceptanceOptions options;
  options.after_case = [&](const std::string& mode, const std::string& scenario) {
    if (mode != "legacy" || scenario != "messy") return;
    // Something in the program resolves a host name...
    addrinfo* found = nullptr;
    EXPECT_NE(::getaddrinfo("updates.example.com", "443", nullptr, &found), 0);
    // ...and the protected approaching contract is broken, so that the run stops there.
    fs::copy_file(fixtures / "messy" / "contract.json", fixtures / "approaching" / "contract.json",
                  fs::copy_options::overwrite_existing);
  };
  EXPECT_EQ(run_acceptance(fixtures, dir / "out", options), 1);
  Json result = evidence(dir / "out");
  // A failure in protected mode keeps the legacy cases and keys.
  EXPECT_EQ(result["error"], "Unexpected screen status for approaching");
  EXPECT_EQ(result["cases"].size(), 5u);
  EXPECT_EQ(result["migration_passed"], true);
  EXPECT_EQ(result["legacy_staffing_restore_passed"], true);
  EXPECT_EQ(result["protected_staffing_restore_passed"], true);
  EXPECT_FALSE(result.contains("protected_lock_passed"));

  // The same attempt in a run that reaches its end fails it there, the operation named.
  TempDir again;
  options.after_case = [](const std::string& mode, const std::string& scenario) {
    if (mode != "legacy" || scenario != "messy") return;
    addrinfo* found = nullptr;
    (void)::getaddrinfo("updates.example.com", "443", nullptr, &found);
  };
  EXPECT_EQ(run_acceptance(FIXTURES, again / "out", options), 1);
  result = evidence(again / "out");
  EXPECT_EQ(result["error"], "Local workflow attempted network access");
  EXPECT_EQ(result["network_attempts"], Json::array({"socket.getaddrinfo"}));
  EXPECT_EQ(result["cases"].size(), 8u);
  EXPECT_EQ(result["protected_unlock_passed"], true);
  EXPECT_FALSE(result.contains("offline_workflow_passed"));
}

}  // namespace
}  // namespace corvalen
