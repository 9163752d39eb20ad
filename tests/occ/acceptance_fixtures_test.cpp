// The self-check's shipped fixtures (samples/acceptance/) give each scenario's
// expected result through the real service, and the compliant report's staffing
// facts give a clean OCC review of ten worker lines with its Word draft.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/json.h"
#include "occ/occ_export.h"
#include "occ/occ_prepare.h"
#include "storage/service.h"
#include "support/temp_dir.h"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;

const fs::path FIXTURES = fs::path(CORVALEN_SOURCE_DIR) / "samples" / "acceptance";

struct Scenario {
  std::string name;
  std::string status;
  Json percentage;  // null when the calculation does not run
};

const Scenario SCENARIOS[] = {
    {"compliant", "COMPLIANT", "18.420000"},
    {"approaching", "APPROACHING LIMIT", "45.000000"},
    {"noncompliant", "NONCOMPLIANT", "50.000010"},
    {"messy", "REVIEW REQUIRED", nullptr},
};

Json calculate(const std::string &scenario, const fs::path &db) {
  fs::path folder = FIXTURES / scenario;
  std::string bytes = read_bytes(folder / "contract.json");
  return run_bytes(bytes, "contract.json", {folder / "payroll.xlsx"},
                   {folder / "subcontractors.xlsx"}, db);
}

TEST(AcceptanceFixtures, EachScenarioGivesItsScreenResult) {
  TempDir dir;
  for (const auto &s : SCENARIOS) {
    SCOPED_TRACE(s.name);
    // Every contract is valid: only the messy scenario's rows keep it under
    // review.
    Json config = load_json(read_bytes(FIXTURES / s.name / "contract.json"));
    EXPECT_TRUE(validate_config(config).empty());
    // One archive for all four, as the self-check's workspace holds them.
    Json package = calculate(s.name, dir / "ledger.sqlite");
    const Json &summary = package["compliance_summary"];
    EXPECT_EQ(summary["status"], s.status);
    EXPECT_EQ(summary["percentage"], s.percentage);
    if (s.name == "messy") {
      EXPECT_GT(summary["blocking_exception_count"].get<int>(), 0);
      EXPECT_EQ(summary["input_status"], "REVIEW REQUIRED");
    } else {
      EXPECT_EQ(summary["evaluation_scope"], "FINAL_PERIOD");
      EXPECT_TRUE(package["exceptions"].empty());
    }
  }
}

TEST(AcceptanceFixtures, CompliantContractCanBeEnteredThroughTheForms) {
  Json config = load_json(read_bytes(FIXTURES / "compliant" / "contract.json"));
  for (const char *kind : {"payroll", "subcontractors"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(config["import_profiles"][kind]["columns"].is_object());
    EXPECT_FALSE(config["import_profiles"][kind]["columns"].empty());
    EXPECT_TRUE(config["coverage"][kind].is_object());
  }
  EXPECT_TRUE(config["coverage"]["government_payments"].is_object());
  ASSERT_FALSE(config["entities"].empty());
  for (const auto &entity : config["entities"])
    EXPECT_FALSE(entity["aliases"].empty()) << entity["id"];
  EXPECT_FALSE(config["government_payments"].empty());
}

TEST(AcceptanceFixtures, StaffingGivesACleanReviewOfTenLinesWithItsDraft) {
  TempDir dir;
  Json package = calculate("compliant", dir / "ledger.sqlite");
  Json staffing = load_json(read_bytes(FIXTURES / "treasury" / "staffing.json"));
  Json preparation = occ::prepare(package["monthly_report"], staffing);
  EXPECT_EQ(preparation["input_status"], "VERIFIED") << preparation["exceptions"].dump(2);
  EXPECT_EQ(preparation["lines"].size(), 10u);
  for (const auto &entry : preparation["reconciliation"])
    EXPECT_TRUE(entry["balanced"].get<bool>());

  // Each allocation names one imported work record, as the worker editor's
  // record chooser lists.
  for (const auto &worker : staffing["workers"]) {
    for (const auto &a : worker["allocations"]) {
      EXPECT_TRUE(a["hours"].is_string());
      EXPECT_EQ(a.size(), 4u);
    }
  }

  fs::path review = dir / "review";
  occ::export_preparation_bytes(canonical(package["monthly_report"]),
                                read_bytes(FIXTURES / "treasury" / "staffing.json"), review, true);
  Json verified = occ::verify_preparation(review, true);
  EXPECT_TRUE(fs::exists(review / occ::DRAFT_FILE));
  EXPECT_EQ(verified["integrity"], "VERIFIED") << verified.dump(2);
  EXPECT_EQ(verified["replay"], "VERIFIED");
}

}  // namespace
}  // namespace corvalen
