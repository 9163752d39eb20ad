// The checklist's promises against the delivered practice files: the figures its steps quote are
// the figures the practice files give through a workspace's calculation, so neither can drift.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/decimal.h"
#include "core/json.h"
#include "core/values.h"
#include "desktop/help_windows.h"
#include "storage/data_folder.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"

namespace corvalen::testing {
namespace {

namespace fs = std::filesystem;

// "$18,420" from "18420.00": whole dollars grouped in thousands, as the checklist writes them.
std::string dollars(const std::string& two_place) {
  EXPECT_EQ(two_place.substr(two_place.size() - 3), ".00") << "the checklist quotes whole dollars";
  std::string digits = two_place.substr(0, two_place.size() - 3);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return "$" + digits;
}

std::string step(const char* page) {
  for (const desktop::ChecklistStep& s : desktop::STEPS) {
    if (std::string(s.page) == page) return s.instruction;
  }
  ADD_FAILURE() << "no checklist step for " << page;
  return {};
}

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PracticeChecklist, StepsQuoteWhatThePracticeFilesGive) {
  TempDir dir;
  const fs::path samples = data_folder() / "samples" / "practice";
  struct Named {
    const char* page;
    const char* file;
  };
  for (const Named& n : {Named{"Overview", "contract.json"}, Named{"Import & mapping", "payroll.xlsx"},
                         Named{"Import & mapping", "subcontractors.xlsx"},
                         Named{"OCC workforce report", "staffing.json"}}) {
    EXPECT_TRUE(mentions(step(n.page), n.file)) << n.file;
    EXPECT_TRUE(fs::is_regular_file(samples / n.file)) << n.file;
  }
  const Json config = load_json(read_bytes(samples / "contract.json"));
  Decimal receipts;
  for (const Json& receipt : config.at("government_payments")) receipts += money(receipt.at("amount"));
  EXPECT_TRUE(mentions(step("Government receipts"), dollars(receipts.two_place()) + "."))
      << step("Government receipts");
  EXPECT_TRUE(mentions(step("Contract setup"), "August 2026"));
  EXPECT_EQ(config.at("reporting_month"), "2026-08");

  const std::shared_ptr<WorkspaceBase> workspace =
      open_workspace(dir / "practice", PassphraseSource(), MissingFolder::Create);
  const Json package =
      workspace->calculate(config, {samples / "payroll.xlsx"}, {samples / "subcontractors.xlsx"});
  const Json& summary = package.at("compliance_summary");
  const std::string results = step("Results");
  EXPECT_TRUE(mentions(results, summary.at("status").get<std::string>() + ":")) << results;
  EXPECT_TRUE(mentions(results, dollars(summary.at("counted_non_sse").get<std::string>()) + " counted")) << results;
  EXPECT_TRUE(mentions(results, summary.at("percentage").get<std::string>() + "%")) << results;
  EXPECT_EQ(summary.at("status"), "COMPLIANT");
}

}  // namespace
}  // namespace corvalen::testing
