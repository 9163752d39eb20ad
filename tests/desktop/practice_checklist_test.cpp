// The checklist's promises against the delivered practice files: the figures its steps quote are
// the figures the practice files give through a workspace's calculation, so neither can drift.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "core/json.h"
#include "core/values.h"
#include "desktop/app.h"
#include "desktop/help_windows.h"
#include "io/data_folder.h"
#include "occ/occ_export.h"
#include "occ/ui/occ_page.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

namespace fs = std::filesystem;

// "$18,420" from "18420.00": whole dollars grouped in thousands, as the checklist writes them.
std::string dollars(const std::string& two_place) {
  // The expectation does not stop the helper, so an amount with cents is reported and then quoted
  // without them. The input needs at least three characters, or substr throws.
  EXPECT_EQ(two_place.substr(two_place.size() - 3), ".00") << "the checklist quotes whole dollars";
  std::string digits = two_place.substr(0, two_place.size() - 3);
  // Commas go in from the right, so an insertion never shifts a position still to be visited:
  // "1234567" takes one at 4, then at 1, giving "1,234,567". The index is signed because it ends
  // at or below zero, and stopping at 0 keeps "420" free of a leading comma.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return "$" + digits;
}

// Gives the instruction of the first step for the page; a later step with the same page name is
// not looked at.
std::string step(const char* page) {
  for (const desktop::ChecklistStep& s : desktop::STEPS) {
    if (std::string(s.page) == page) return s.instruction;
  }
  // The failure is recorded without ending the test, and the empty text returned makes the
  // caller's search for a figure fail as well.
  ADD_FAILURE() << "no checklist step for " << page;
  return {};
}

bool mentions(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PracticeChecklist, StepsQuoteWhatThePracticeFilesGive) {
  TempDir dir;
  const fs::path samples = data_folder() / "samples" / "practice";
  struct Named {
    const char* page;
    const char* file;
  };
  // Two rows share a page, so that page's one instruction has to name both files.
  for (const Named& n :
       {Named{"Overview", "contract.json"}, Named{"Import & mapping", "payroll.xlsx"},
        Named{"Import & mapping", "subcontractors.xlsx"},
        Named{"OCC workforce report", "staffing.json"}}) {
    EXPECT_TRUE(mentions(step(n.page), n.file)) << n.file;
    EXPECT_TRUE(fs::is_regular_file(samples / n.file)) << n.file;
  }
  const Json config = load_json(read_bytes(samples / "contract.json"));
  Decimal receipts;
  for (const Json& receipt : config.at("government_payments"))
    receipts += money(receipt.at("amount"));
  // The full stop marks the end of the amount: without it "$18,420" would also be found inside
  // "$18,420,000".
  EXPECT_TRUE(mentions(step("Government receipts"), dollars(receipts.two_place()) + "."))
      << step("Government receipts");
  EXPECT_TRUE(mentions(step("Contract setup"), "August 2026"));
  EXPECT_EQ(config.at("reporting_month"), "2026-08");

  // The temporary folder is declared before this handle and so outlives it.
  const std::shared_ptr<WorkspaceBase> workspace =
      open_workspace(dir / "practice", PassphraseSource(), MissingFolder::Create);
  const Json package =
      workspace->calculate(config, {samples / "payroll.xlsx"}, {samples / "subcontractors.xlsx"});
  const Json& summary = package.at("compliance_summary");
  const std::string results = step("Results");
  EXPECT_TRUE(mentions(results, summary.at("status").get<std::string>() + ":")) << results;
  EXPECT_TRUE(
      mentions(results, dollars(summary.at("counted_non_sse").get<std::string>()) + " counted"))
      << results;
  // The percentage is compared as the text the calculation gives, so the step must quote the same
  // decimal places.
  EXPECT_TRUE(mentions(results, summary.at("percentage").get<std::string>() + "%")) << results;
  // The checks above only compare the step with the result; this one fixes the outcome, so both
  // changing together still fails.
  EXPECT_EQ(summary.at("status"), "COMPLIANT");
}

// Step 8 in the window: the practice staffing file imports on the OCC page for the practice
// report, reconciles every hour and gives a Word draft that is exported and verified.
TEST(PracticeChecklist, PracticeStaffingImportsOnTheOccPageAndExportsAWordDraft) {
  Window window;
  const fs::path samples = data_folder() / "samples" / "practice";
  const Json config = load_json(read_bytes(samples / "contract.json"));
  window->display_package(window->workspace()->calculate(config, {samples / "payroll.xlsx"},
                                                         {samples / "subcontractors.xlsx"}));
  // The answer is set before the click because click() runs its handler before returning.
  window.dialogs.answer_file(QString::fromStdString((samples / "staffing.json").string()));
  window.button("OCC workforce report", "Import staffing file")->click();
  // Stops here on an error, since the later checks rely on the import. The message reads the first
  // error only when the list is not empty.
  ASSERT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors()[0].toStdString();
  EXPECT_EQ(window->status(), "Staffing imported locally: staffing.json");
  EXPECT_TRUE(window->treasury->exportable);
  EXPECT_EQ(window->treasury->summary_text(),
            "10 worker lines \u00b7 all imported hours reconciled. Unsigned Word draft available; "
            "officer review is "
            "still required.");

  fs::create_directories(window.dir / "exports");
  window.dialogs.answer_folder(QString::fromStdString((window.dir / "exports").string()));
  window.button("OCC workforce report", "Export unsigned Word draft")->click();
  ASSERT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors()[0].toStdString();
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(window.dir / "exports"))
    folders.push_back(entry.path());
  // The test finds the export's folder by listing, and requiring exactly one entry makes the index
  // below valid.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(folders[0] / occ::DRAFT_FILE));
  EXPECT_EQ(occ::verify_preparation(folders[0], true).at("replay"), "VERIFIED");
}

}  // namespace
}  // namespace corvalen::testing
