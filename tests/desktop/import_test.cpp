// The Import & mapping page: its forms, source selection, the preview refusals, and the
// background calculation from "Import and calculate" to the handled outcome.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "core/config.h"
#include "desktop/app.h"
#include "desktop/calculation.h"
#include "desktop/pages/import_page.h"
#include "desktop/pages/results_page.h"
#include "engine/source.h"
#include "report_fixture.h"
#include "storage/workspace.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

using desktop::ScriptedDialogs;

// Takes the import page from its form labels through file selection and preview to a finished
// background calculation. Sources and profile settings are put into the draft and the forms first;
// a click or start_calculation then either refuses at once or marks the window busy and hands the
// work to a worker. Tests that start a worker wait for its outcome before they check the results
// page, the messages or the draft. File choices are scripted and must be queued before the click
// that opens the chooser.
QStringList labels_of(const ui::FactForm& form) {
  QStringList labels;
  for (const ui::Field& field : form.fields()) labels << QString::fromStdString(field.label);
  return labels;
}

TEST(DesktopImport, FormsGroupsAndMappingLabels) {
  Window window;
  desktop::ImportPage& page = *window->import_page;
  // at() throws for a kind without a form, so a missing form fails the test as a wrong label does.
  EXPECT_EQ(labels_of(*page.mapping_forms.at("payroll")),
            (QStringList{"Contract id", "Date", "Entity key", "Hours", "Labor cost", "Record id"}));
  EXPECT_EQ(labels_of(*page.mapping_forms.at("subcontractors")),
            (QStringList{"Amount paid", "Contract id", "Date", "Entity key",
                         "Further subcontracted", "Hours", "Materials", "Record id", "Work date"}));
  EXPECT_EQ(
      labels_of(*page.profile_forms.at("payroll")),
      (QStringList{"Stable source system name", "Exact worksheet name (XLSX)", "Header row number",
                   "Date pattern (for example %Y-%m-%d)", "CSV delimiter"}));
  EXPECT_EQ(
      labels_of(*page.coverage_forms.at("government_payments")),
      (QStringList{"Complete from (YYYY-MM-DD)", "Complete through (YYYY-MM-DD)",
                   "Complete source coverage confirmed", "Reconciliation / coverage evidence"}));
  QStringList titles;
  // Titles are compared in the order findChildren returns them, so a moved group box fails here as
  // well as a renamed one.
  for (QGroupBox* box : window->pages.at("Import & mapping")->findChildren<QGroupBox*>())
    titles << box->title();
  EXPECT_EQ(titles, (QStringList{"Payroll / timekeeping", "Subcontractor payments / time",
                                 "Payroll work coverage", "Subcontractor payment coverage",
                                 "Government receipt coverage"}));
  for (const std::string& kind : desktop::SOURCE_KINDS) {
    EXPECT_EQ(page.file_labels.at(kind)->text(), "No files selected");
    EXPECT_EQ(page.profile_forms.at(kind)->variable("header_row"), "1");
  }
  // The coverage answer is a Yes/No field collected as true, false or null.
  page.coverage_forms.at("payroll")->set_variable("complete", "No");
  // "No" is collected as false, while the untouched subcontractor answer stays null; an open
  // question must not read as a denial.
  EXPECT_EQ(window->collect_config()["coverage"]["payroll"]["complete"], Json(false));
  EXPECT_TRUE(window->collect_config()["coverage"]["subcontractors"]["complete"].is_null());
}

TEST(DesktopImport, SelectingReplacesTheKindsFilesInTheChoosersOrder) {
  Window window;
  QPushButton* select =
      group_button(window, "Subcontractor payments / time", "Select CSV / XLSX files");
  // Deliberately not in alphabetical order, so that a sorted list would fail. The paths need not
  // exist, since selecting does not read the files.
  window.dialogs.answer_files({"/data/b.csv", "/data/a.xlsx"});
  select->click();
  EXPECT_EQ(window->draft().input_paths().at("subcontractors"),
            (std::vector<std::filesystem::path>{"/data/b.csv", "/data/a.xlsx"}));
  // The label shows file names without their folders, one to a line, in the chosen order.
  EXPECT_EQ(window->import_page->file_labels.at("subcontractors")->text(), "b.csv\na.xlsx");
  const auto choosers = window.dialogs.calls_of(ScriptedDialogs::Kind::OpenFiles);
  ASSERT_EQ(choosers.size(), 1u);
  EXPECT_EQ(choosers[0].title, "Select complete source set");
  EXPECT_EQ(choosers[0].text, "CSV / Excel (*.csv *.xlsx)");

  window.dialogs.answer_files({"/data/c.csv"});
  select->click();
  EXPECT_EQ(window->draft().input_paths().at("subcontractors"),
            (std::vector<std::filesystem::path>{"/data/c.csv"}));
  // An empty answer stands for a closed chooser and must keep c.csv, not empty the selection.
  window.dialogs.answer_files({});  // cancelled
  select->click();
  EXPECT_EQ(window->draft().input_paths().at("subcontractors"),
            (std::vector<std::filesystem::path>{"/data/c.csv"}));
  EXPECT_EQ(window->import_page->file_labels.at("subcontractors")->text(), "c.csv");
  // Choosing files for one kind leaves the other alone; at() also requires the payroll entry to
  // exist while it is empty.
  EXPECT_TRUE(window->draft().input_paths().at("payroll").empty());
}

// Numbers the records from 1 so that a preview row tells which record it came from: a count of 2
// gives "r1,v1" and "r2,v2". There is no separate heading record.
std::string csv_of_records(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += "r" + std::to_string(i) + ",v" + std::to_string(i) + "\n";
  return text;
}

TEST(DesktopImport, PreviewRefusalsAndRows) {
  Window window;
  const std::filesystem::path csv = window.dir / "pay.csv";
  write_bytes(csv, csv_of_records(30));
  std::string largest = csv_of_records(20);
  // Pads the file to exactly MAX_BYTES. The filler follows the last line break, so it forms one
  // long record 21, behind the rows a preview from header row 1 lists. The limit itself is
  // accepted; the extra "z" in the next file goes one byte past it.
  largest += std::string(MAX_BYTES - largest.size(), 'z');
  write_bytes(window.dir / "largest.csv", largest);
  write_bytes(window.dir / "larger.csv", largest + "z");
  write_bytes(window.dir / "pay.txt", "a,b\n");
  // The extension is in capitals to show that its case does not matter, whereas a worksheet name
  // must match exactly.
  write_workbook(window.dir / "BOOK.XLSX", {"Summary", "Labor Detail"});

  struct Case {
    const char* name;
    std::filesystem::path file;
    QString header_row;
    QString sheet;
    QString message;  // empty: a preview window opens
  };
  // The header row cases sit on both sides of the range 1 to 100,000. Row 100,000 passes the range
  // check and then finds nothing, because the file has only 30 records; 0 and 100,001 are refused
  // by the range itself.
  const std::vector<Case> cases = {
      {"exactly the limit", window.dir / "largest.csv", "1", "", ""},
      {"one byte more", window.dir / "larger.csv", "1", "",
       "Source exceeds the supported 30 MB limit"},
      {"header row 0", csv, "0", "", "Header row must be between 1 and 100,000"},
      {"header row 100,000", csv, "100000", "", "No rows found"},
      {"header row 100,001", csv, "100001", "", "Header row must be between 1 and 100,000"},
      {"header row not whole", csv, "x", "", "Header row number must be a whole number"},
      {"sheet in another case", window.dir / "BOOK.XLSX", "1", "labor detail",
       "Select an exact worksheet name: Summary, Labor Detail"},
      {"upper-case extension", window.dir / "BOOK.XLSX", "1", "Labor Detail", ""},
      {"other extension", window.dir / "pay.txt", "1", "", "Select a CSV or XLSX source"},
      {"missing file", window.dir / "gone.csv", "1", "",
       "No such file or directory: " + QString::fromStdString((window.dir / "gone.csv").string())},
  };
  ui::FactForm& profile = *window->import_page->profile_forms.at("payroll");
  QPushButton* preview = group_button(window, "Payroll / timekeeping", "Preview first file");

  window.dialogs.clear();
  preview->click();
  // No files have been chosen yet, so the preview stops before it reads any profile setting that
  // matters.
  EXPECT_EQ(window.dialogs.errors(), QStringList{"Select a source file first"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, since the checks below count the errors and windows of one click.
    window.dialogs.clear();
    // The readable CSV comes second. Were it previewed instead of the first file, the refusal
    // cases for other files would open a window.
    window->draft().input_paths()["payroll"] = {c.file, csv};
    profile.set_variable("header_row", c.header_row);
    profile.set_variable("sheet", c.sheet);
    preview->click();
    if (c.message.isEmpty()) {
      EXPECT_TRUE(window.dialogs.errors().isEmpty())
          << window.dialogs.errors().join("|").toStdString();
      ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
      EXPECT_EQ(window.dialogs.detail_windows()[0].title,
                "Source preview \u00B7 " + QString::fromStdString(c.file.filename().string()));
    } else {
      EXPECT_EQ(window.dialogs.errors(), QStringList{c.message});
      // A refusal also shows in the status line, and no preview window opens beside the error.
      EXPECT_EQ(window->status(), "Action needs attention");
      EXPECT_TRUE(window.dialogs.detail_windows().empty());
    }
  }

  // A CSV header row of 3 lists records 4 to 18 under the headings of record 3.
  window.dialogs.clear();
  window->draft().input_paths()["payroll"] = {csv};
  profile.set_variable("header_row", "3");
  preview->click();
  ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
  const auto& rows = window.dialogs.detail_windows()[0].rows;
  // One heading row and 15 records: 3 for the heading, then 4 to 18. So rows[i] holds record 3 +
  // i, and rows[15] holds r18.
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0], (ui::DetailRow{QString("r3"), QString("v3")}));
  EXPECT_EQ(rows[1], (ui::DetailRow{QString("r4"), QString("v4")}));
  EXPECT_EQ(rows[15], (ui::DetailRow{QString("r18"), QString("v18")}));

  // The workbook's empty heading cell is absent, so the window heads it "Column 2".
  window.dialogs.clear();
  window->draft().input_paths()["payroll"] = {window.dir / "BOOK.XLSX"};
  profile.set_variable("header_row", "1");
  profile.set_variable("sheet", "Labor Detail");
  preview->click();
  ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
  // std::nullopt marks the absent cell and is not the same as a cell with empty text.
  EXPECT_EQ(window.dialogs.detail_windows()[0].rows[0],
            (ui::DetailRow{QString("Record"), std::nullopt, QString("Hours")}));
}

TEST(DesktopCalculation, PracticeRunFromStartToFinish) {
  Window window;
  const Practice practice(window);
  // Taken as a starting point because the count covers more than this window: a worker from
  // elsewhere may still be running.
  const auto workers_before = desktop::running_workers();
  window.button("Import & mapping", "Import and calculate")->click();
  // The click returns while the work is still going on, so the busy state can be checked straight
  // away.
  EXPECT_TRUE(window->busy());
  EXPECT_EQ(window->status(), "Validating and preparing your local report\u2026");
  EXPECT_TRUE(window->busy_indicator->isVisible());
  EXPECT_FALSE(window->import_page->calculate_button->isEnabled());
  // While it runs, the window stays usable and a second start does nothing.
  window->show("Results");
  // Called directly because the button is disabled; the start itself has to refuse a second run.
  window->start_calculation();
  // At most one more, not exactly one: the worker may already have finished by now.
  EXPECT_LE(desktop::running_workers(), workers_before + 1);
  EXPECT_EQ(window->draft().config()["contract_id"], "PRACTICE-26-C-0815");

  wait_until_idle(window);
  EXPECT_EQ(window->status(),
            "Report prepared and archived locally. Review the result and exceptions.");
  EXPECT_FALSE(window->busy_indicator->isVisible());
  EXPECT_TRUE(window->import_page->calculate_button->isEnabled());
  EXPECT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors().join("|").toStdString();
  EXPECT_EQ(window->current_page(), "Results");
  const desktop::ResultsPage& results = *window->results_page;
  EXPECT_EQ(results.result_status->text(), "COMPLIANT");
  // 18,420.00 of 100,000.00 is 18.42 percent, shown with six decimals.
  EXPECT_EQ(results.metrics.at("percentage")->text(), "18.420000%");
  EXPECT_EQ(results.metrics.at("counted_non_sse")->text(), "18,420.00");
  EXPECT_EQ(results.metrics.at("denominator")->text(), "100,000.00");
  // 18,420.00 and 31,580.00 add up to 50,000.00, so the limit here is half of the denominator.
  EXPECT_EQ(results.capacity->text(), "Remaining capacity before the limit: 31,580.00 USD");
  EXPECT_TRUE(results.capacity->isVisible());
  EXPECT_EQ(results.row_counts->text(), "Source rows: 34 included \u00B7 3 excluded");
  EXPECT_FALSE(results.empty_month_warning->isVisible());

  // The run is archived and the draft saved: listed, and leaving it asks nothing.
  EXPECT_EQ(window->workspace()->history().size(), 1u);
  // Calculating saved the draft too, which is why confirm_discard has nothing to ask below.
  EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
  window.dialogs.clear();
  EXPECT_TRUE(window->confirm_discard());
  EXPECT_TRUE(window.dialogs.calls().empty());
}

TEST(DesktopCalculation, AFailureKeepsThePreviousResult) {
  Window window;
  const Practice practice(window);
  window->start_calculation();
  wait_until_idle(window);
  ASSERT_EQ(window->results_page->result_status->text(), "COMPLIANT");
  // A copy, taken before the failing run, to compare with the baseline afterwards.
  const Json baseline = window->draft().baseline();

  // A blank ID does not stop the start; the failure arrives as the run's outcome, after the wait.
  window->contract_page->form->set_variable("contract_id", "");
  window.dialogs.clear();
  window->start_calculation();
  wait_until_idle(window);
  EXPECT_EQ(window->status(), "Calculation could not finish");
  ASSERT_EQ(window.dialogs.calls_of(ScriptedDialogs::Kind::Error).size(), 1u);
  EXPECT_EQ(window.dialogs.calls_of(ScriptedDialogs::Kind::Error)[0].title, "Corvalen");
  EXPECT_EQ(window.dialogs.errors(),
            QStringList{"Identifiers must be nonblank exact text without surrounding whitespace"});
  // The results page still shows the first run, because a failed outcome does not replace it.
  EXPECT_EQ(window->results_page->result_status->text(), "COMPLIANT");
  EXPECT_EQ(window->results_page->metrics.at("percentage")->text(), "18.420000%");
  // The attempt took the form's blank ID into the draft but left the baseline as it was, so the
  // edit still counts as unsaved.
  EXPECT_EQ(window->draft().config()["contract_id"], "");
  EXPECT_TRUE(json_equal(window->draft().baseline(), baseline));
  EXPECT_TRUE(window->import_page->calculate_button->isEnabled());
}

TEST(DesktopCalculation, RefusalsBeforeAnyWorkerStarts) {
  Window window;
  window->load_config(practice_contract_for(window));
  // Only payroll gets a file; the missing subcontractor source is what the first refusal is about.
  window->draft().input_paths()["payroll"] = {window.dir / "payroll.csv"};
  window.button("Import & mapping", "Import and calculate")->click();
  EXPECT_EQ(
      window.dialogs.errors(),
      QStringList{
          "Select both payroll and subcontractor sources, including a header-only export for an "
          "empty ledger"});
  // Checked without waiting: the refusal comes during the click, before any work is handed over.
  EXPECT_FALSE(window->busy());
  window.dialogs.clear();
  window->import_page->profile_forms.at("payroll")->set_variable("header_row", "two");
  window.button("Import & mapping", "Import and calculate")->click();
  // The subcontractor source is still missing, yet the header row is reported, so the forms are
  // read before the sources are checked.
  EXPECT_EQ(window.dialogs.errors(), QStringList{"Header row number must be a whole number"});
  EXPECT_FALSE(window->busy());
  // The failed reading of the form leaves the draft's earlier header row, 3, in place.
  EXPECT_EQ(window->draft().config()["import_profiles"]["payroll"]["header_row"], 3);
}

TEST(DesktopCalculation, TheFailureReactionIsReplaceable) {
  Window window;
  window->load_config(blank_contract());
  write_bytes(window.dir / "payroll.csv", "x\n");
  // One file serves both kinds, and its content does not matter: the blank contract's missing ID
  // is what gets reported.
  window->draft().input_paths() = {{"payroll", {window.dir / "payroll.csv"}},
                                   {"subcontractors", {window.dir / "payroll.csv"}}};
  QStringList seen;
  // Replaces the usual reaction, so it has to end the busy state itself, or the wait below would
  // not see the window become idle.
  window->import_page->calculation_failed = [&](const QString& message) {
    seen << message;
    window->set_busy(false);
  };
  window->start_calculation();
  wait_until_idle(window);
  EXPECT_EQ(seen,
            QStringList{"Identifiers must be nonblank exact text without surrounding whitespace"});
  // The error dialog belongs to the replaced reaction, so none appears.
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
}

TEST(DesktopCalculation, AWorkerOutlivingItsWindowDoesNoHarm) {
  // Counted before the run starts, so that returning to this number means this test's worker has
  // ended.
  const int before = desktop::running_workers();
  Window window;
  const Practice practice(window);
  window->start_calculation();
  ASSERT_TRUE(window->busy());
  // This shared pointer keeps the queue alive after the window is gone, so the outcome can still
  // be taken. Nothing may be reached through window-> after the reset.
  const std::shared_ptr<desktop::CalculationQueue> queue = window->calculation_results();
  // The main window goes (the folder stays); the worker finishes on its own shares.
  window.root.reset();
  settle();
  // Waits in steps of 50 ms, 1,200 at most, so a stuck worker fails the test after about a minute
  // instead of hanging it.
  for (int i = 0; i < 1200 && desktop::running_workers() > before; ++i) QTest::qWait(50);
  EXPECT_EQ(desktop::running_workers(), before);
  // Taken only after the worker count is back, when the outcome must already be in the queue; an
  // empty result would mean it was lost with the window.
  const std::optional<desktop::CalculationOutcome> outcome = queue->take();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok) << outcome->message;
}

}  // namespace
}  // namespace corvalen::testing
