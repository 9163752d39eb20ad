// The Results, Exceptions and History pages: what a package shows, tracing figures to their
// source cells, package folders opened and exported, submission references and the run history.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "core/config.h"
#include "desktop/app.h"
#include "desktop/pages/exceptions_page.h"
#include "desktop/pages/history_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/result_gauge.h"
#include "report_fixture.h"
#include "storage/verify.h"
#include "storage/workspace.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

using desktop::ScriptedDialogs;

// Follows one calculated package from the headline texts through the gauge and the contribution
// table down to the source cells. The expected figures are fixed by the practice samples, so a
// change to those samples has to be matched here.
TEST(DesktopResults, PracticeFiguresTablesAndSourceDetail) {
  Window window;
  const Practice practice(window);
  window->start_calculation();
  wait_until_idle(window);
  const desktop::ResultsPage& results = *window->results_page;
  EXPECT_EQ(
      results.result_scope->text(),
      "PRACTICE-26-C-0815  \u00B7  Workforce month 2026-08\n"
      "Compliance window 2025-09-01 to 2026-08-31 \u00B7 Final period\n"
      "Limit: 50.00% \u00B7 Warning margin: 5.00 percentage points \u00B7 Observed: COMPLIANT");
  EXPECT_TRUE(results.workforce->text().startsWith("Prime employees: "));
  EXPECT_TRUE(results.workforce->text().contains("    Data: VERIFIED"));
  ASSERT_TRUE(results.gauge->isVisible());
  EXPECT_DOUBLE_EQ(results.gauge->gauge()->percentage, 18.42);
  // The warning zone starts at the limit less the margin: 50.00 - 5.00 = 45.
  EXPECT_DOUBLE_EQ(results.gauge->gauge()->warning_from, 45);
  EXPECT_DOUBLE_EQ(results.gauge->gauge()->limit, 50);

  // The table is compared with the package that the window holds, not with fixed numbers. Each
  // contribution gets one row, and the first row's id is its array index as text, "0".
  const Json& contributions =
      (*window->package())["compliance_summary"]["counted_non_sse_contributions"];
  // Stops the test before element 0 is read from an empty list.
  ASSERT_GT(contributions.size(), 0u);
  ASSERT_EQ(results.contribution_tree->row_count(), static_cast<int>(contributions.size()));
  EXPECT_EQ(results.contribution_tree->row_id(0), "0");
  const std::vector<QString> first = results.contribution_tree->row_values(0);
  EXPECT_EQ(first[0], QString::fromStdString(contributions[0]["record_id"].get<std::string>()));
  EXPECT_EQ(first[3], "Non-SSE payment less materials");

  // No selection: nothing happens; a double-click lists the payment's source cells.
  window.dialogs.clear();
  window->results_page->contribution_detail();
  EXPECT_TRUE(window.dialogs.detail_windows().empty());
  results.contribution_tree->select_id("0");
  // The signal stands in for the double-click. The row is selected first, as a real click would
  // do.
  emit results.contribution_tree->row_activated("0");
  ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
  const auto& detail = window.dialogs.detail_windows()[0];
  EXPECT_EQ(detail.title, "Payment source detail");
  // Row 0 of a detail window holds the headings, so the data starts at row 1. That is why the size
  // must exceed 1 before rows[1] is read.
  EXPECT_EQ(detail.rows[0],
            (ui::DetailRow{QString("File ID"), QString("Sheet"), QString("Row"), QString("Field"),
                           QString("Original value"), QString("Disposition")}));
  ASSERT_GT(detail.rows.size(), 1u);
  EXPECT_EQ(detail.rows[1][1], QString("AP Payments"));
  EXPECT_EQ(detail.rows[1][5], QString("INCLUDED / VALIDATED"));

  // Every source row: one listing row per imported field of every disposition.
  window.dialogs.clear();
  window.button("Results", "View all source rows")->click();
  ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
  EXPECT_EQ(window.dialogs.detail_windows()[0].title, "All source rows \u00B7 reconciliation");
  // The expected length is counted from the package: the raw fields of each disposition are added
  // up, and one is added for the heading row. Two dispositions with 3 and 4 fields would give 3 +
  // 4 + 1 = 8 rows.
  std::size_t fields = 0;
  for (const Json& disposition :
       (*window->package())["monthly_report"]["reconciliation"]["dispositions"])
    fields += disposition["raw"].size();
  EXPECT_EQ(window.dialogs.detail_windows()[0].rows.size(), fields + 1);
}

// Both buttons can be pressed with nothing loaded, and each answers with its own message. The
// metrics must read "Unavailable" and not zero, because zero would look like a calculated figure.
TEST(DesktopResults, WithoutAPackage) {
  Window window;
  window.button("Results", "View all source rows")->click();
  window.button("Results", "Export package")->click();
  EXPECT_EQ(window.dialogs.errors(),
            (QStringList{"Open a report first", "Open or calculate a report first"}));
  EXPECT_EQ(window->results_page->result_status->text(), "No report selected");
  for (const auto& [key, label] : window->results_page->metrics)
    EXPECT_EQ(label->text(), "Unavailable");
  EXPECT_FALSE(window->results_page->gauge->isVisible());
}

TEST(DesktopResults, AnUnevaluatedPackage) {
  Window window;
  // The blank contract gets little more than an id and a payroll source system. The calculation
  // still completes and stores a package, but the package has no evaluated figures.
  Json contract = blank_contract();
  contract["contract_id"] = "C-UNEVALUATED";
  contract["import_profiles"]["payroll"]["source_system"] = "pay";
  calculate_without_rows(window, contract);
  // An error dialog would mean that the run itself was refused, and the display checks below would
  // then fail for a misleading reason. The dialog texts are joined into the failure message.
  ASSERT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors().join("|").toStdString();
  const desktop::ResultsPage& results = *window->results_page;
  EXPECT_EQ(results.result_status->text(), "REVIEW REQUIRED");
  // Each missing fact has its own placeholder: the month is blank, the dates read "Unknown" and
  // the numbers read "Unavailable". The percent sign stays, which gives "Unavailable%".
  EXPECT_EQ(results.result_scope->text(),
            "C-UNEVALUATED  \u00B7  Workforce month \n"
            "Compliance window Unknown to Unknown \u00B7 Not evaluated\n"
            "Limit: Unavailable% \u00B7 Warning margin: Unavailable percentage points \u00B7 "
            "Observed: Unavailable");
  for (const auto& [key, label] : results.metrics) EXPECT_EQ(label->text(), "Unavailable") << key;
  EXPECT_EQ(
      results.workforce->text(),
      "Prime employees: \u2014    Prime work hours: \u2014    Prime labor cost: \u2014 USD\n"
      "Subcontractor work hours: \u2014    Monthly payments: \u2014 USD    Data: NOT EVALUATED");
  EXPECT_FALSE(results.gauge->isVisible());
  EXPECT_FALSE(results.capacity->isVisible());
  EXPECT_FALSE(results.row_counts->isVisible());
  EXPECT_FALSE(results.empty_month_warning->isVisible());
  // The missing facts are listed as exceptions, so the user can see why the review is required.
  EXPECT_GT(window->exceptions_page->exception_tree->row_count(), 0);

  // Nothing was imported: the explanatory row.
  window.dialogs.clear();
  window->results_page->show_sources();
  ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
  // The two rows are the headings and one row of explanation, so an empty import does not open a
  // bare table.
  EXPECT_EQ(window.dialogs.detail_windows()[0].rows.size(), 2u);
  EXPECT_EQ(window.dialogs.detail_windows()[0].rows[1][3], QString("Detail"));
}

// The same practice data is judged before the compliance window has ended. The figures and the
// observed result stay as they are in the final month, and only the overall status changes.
TEST(DesktopResults, AnInterimMonth) {
  Window window;
  Json contract = practice_contract_for(window);
  // Moving the end from 2026-08-31 to 2027-08-31 means that workforce month 2026-08 no longer
  // closes the window. The edit is made before Practice loads the contract, so the calculation
  // sees it.
  contract["compliance_period"]["end"] = "2027-08-31";
  const Practice practice(window, contract);
  window->start_calculation();
  wait_until_idle(window);
  const desktop::ResultsPage& results = *window->results_page;
  // An interim month is held at review even though the observed result, checked below, is
  // COMPLIANT.
  EXPECT_EQ(results.result_status->text(), "REVIEW REQUIRED");
  EXPECT_TRUE(results.result_scope->text().contains(
      "Compliance window 2025-09-01 to 2027-08-31 \u00B7 Interim monitoring\n"));
  EXPECT_TRUE(results.result_scope->text().endsWith("Observed: COMPLIANT"));
  EXPECT_EQ(results.metrics.at("percentage")->text(), "18.420000%");
  EXPECT_TRUE(results.gauge->isVisible());
}

TEST(DesktopResults, AMonthWithoutRowsIsImpossibleToOverlook) {
  Window window;
  Json contract = practice_contract_for(window);
  contract["import_profiles"]["payroll"]["header_row"] = 1;
  calculate_without_rows(window, contract);
  const desktop::ResultsPage& results = *window->results_page;
  // With no rows the share is 0.000000% and the status is COMPLIANT, which reads like a good
  // month. The row count text and the visible warning are what tell it apart from a month with
  // real data.
  EXPECT_EQ(results.result_status->text(), "COMPLIANT");
  EXPECT_EQ(results.metrics.at("percentage")->text(), "0.000000%");
  EXPECT_EQ(results.row_counts->text(), "Source rows: none");
  ASSERT_TRUE(results.empty_month_warning->isVisible());
  EXPECT_TRUE(results.empty_month_warning->text().contains("2026-08"));
  // Loading another contract clears the warning with the rest of the display.
  window->load_config(blank_contract());
  EXPECT_FALSE(results.empty_month_warning->isVisible());
  EXPECT_EQ(results.result_status->text(), "No report selected");
}

// Two edits to the contract produce the two kinds of exception that the page opens differently.
// One points into the configuration and opens an info dialog, and the other points at a source row
// and opens a detail window.
TEST(DesktopExceptions, ConfigurationPointerAndSourceRow) {
  Window window;
  Json contract = practice_contract_for(window);
  // The day-first form differs from the year-first dates used elsewhere in the contract, so this
  // payment is reported by its position, /government_payments/0.
  contract["government_payments"][0]["date"] = "14/11/2025";
  contract["entities"][0]["aliases"] = Json::array();  // its rows meet no alias
  const Practice practice(window, contract);
  window->start_calculation();
  wait_until_idle(window);
  const ui::Table& table = *window->exceptions_page->exception_tree;
  // -1 means not found, and the assertions after the loop stop the test before it could be used as
  // a row index.
  int pointer_row = -1;
  int source_row = -1;
  for (int i = 0; i < table.row_count(); ++i) {
    const std::vector<QString> cells = table.row_values(i);
    if (cells[3] == "/government_payments/0") pointer_row = i;
    // Column 3 holds either a pointer starting with "/" or a source row number, so a leading digit
    // marks a source row. The empty check has to come before [0] is read. The first match is kept,
    // as later ones find source_row already set.
    if (source_row < 0 && !cells[3].isEmpty() && cells[3][0].isDigit()) source_row = i;
  }
  ASSERT_GE(pointer_row, 0);
  ASSERT_GE(source_row, 0);

  window.dialogs.clear();
  window.button("Exceptions", "Open selected detail")->click();  // nothing selected
  EXPECT_TRUE(window.dialogs.calls().empty());

  // Row ids in this table are row indexes written as text, so the index found by the loop can be
  // used to select.
  window->exceptions_page->exception_tree->select_id(QString::number(pointer_row));
  window.button("Exceptions", "Open selected detail")->click();
  const auto infos = window.dialogs.calls_of(ScriptedDialogs::Kind::Info);
  ASSERT_EQ(infos.size(), 1u);
  const std::vector<QString> pointer = table.row_values(pointer_row);
  EXPECT_EQ(infos[0].title, pointer[0]);
  // The dialog is built from the table row: column 0 is the title, column 1 the message and column
  // 2 the field. An empty field is replaced by a general hint.
  EXPECT_EQ(
      infos[0].text,
      pointer[1] + "\n\nField: " +
          (pointer[2].isEmpty() ? QString("Review contract facts / import mapping") : pointer[2]));
  EXPECT_TRUE(window.dialogs.detail_windows().empty());

  window.dialogs.clear();
  window->exceptions_page->exception_tree->select_id(QString::number(source_row));
  emit window->exceptions_page->exception_tree->row_activated(QString::number(source_row));
  ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
  EXPECT_EQ(window.dialogs.detail_windows()[0].title, table.row_values(source_row)[1]);
  // The Row column of the first data row must equal the row number shown in the exception, which
  // proves that the window lists the cells of that very row.
  EXPECT_EQ(window.dialogs.detail_windows()[0].rows[1][2], table.row_values(source_row)[3]);
}

// The plain workspace comes first for two reasons: it shows that an export into the workspace's
// own folder is accepted there, and it leaves a real package that the protected window can open.
TEST(DesktopReports, ExportIsRefusedInsideAProtectedWorkspaceAndAllowedInAPlainOne) {
  Window plain;
  {
    const Practice practice(plain);
    plain->start_calculation();
    wait_until_idle(plain);
  }
  const std::filesystem::path inside = plain.folder / "exports" / "august";
  plain.dialogs.answer_folder(QString::fromStdString(inside.string()));
  plain.button("Results", "Export package")->click();
  EXPECT_TRUE(plain.dialogs.errors().isEmpty()) << plain.dialogs.errors().join("|").toStdString();
  EXPECT_EQ(plain->status(), "Report package exported and integrity verified.");
  EXPECT_EQ(verify_package(inside)["integrity"], "VERIFIED");
  // nullopt is a cancelled chooser, which must end quietly and not as an error.
  plain.dialogs.answer_folder(std::nullopt);
  plain.button("Results", "Export package")->click();
  EXPECT_TRUE(plain.dialogs.errors().isEmpty());

  Window guarded(Window::Kind::Protected);
  guarded->open_report_folder(inside);
  // Without a package the export would be refused with a different message, and the destination
  // check would not be reached.
  ASSERT_NE(guarded->package(), nullptr);
  // A link outside the workspace that leads into it is resolved before the check.
  std::filesystem::create_directory_symlink(guarded.folder, guarded.dir / "shortcut");
  // Both targets lead to the same real place, guarded.folder / "out", so the single existence
  // check in the loop covers the direct path and the linked one.
  for (const std::filesystem::path& target :
       {guarded.folder / "out", guarded.dir / "shortcut" / "out"}) {
    guarded.dialogs.clear();
    guarded.dialogs.answer_folder(QString::fromStdString(target.string()));
    guarded.button("Results", "Export package")->click();
    EXPECT_EQ(guarded.dialogs.errors(),
              QStringList{"Export reports outside the protected workspace"});
    EXPECT_FALSE(std::filesystem::exists(guarded.folder / "out"));
  }
  // The window and the package are the same as in the refused attempts, so the destination alone
  // decides the outcome.
  guarded.dialogs.clear();
  guarded.dialogs.answer_folder(QString::fromStdString((guarded.dir / "outside").string()));
  guarded.button("Results", "Export package")->click();
  EXPECT_TRUE(guarded.dialogs.errors().isEmpty())
      << guarded.dialogs.errors().join("|").toStdString();
  EXPECT_EQ(verify_package(guarded.dir / "outside")["integrity"], "VERIFIED");
}

// Covers a good folder and then a damaged one. The second half needs the first, because a failed
// opening must leave the earlier package on display.
TEST(DesktopReports, OpeningAPackageFolderVerifiesItFirst) {
  Window window;
  {
    const Practice practice(window);
    window->start_calculation();
    wait_until_idle(window);
  }
  const std::filesystem::path folder = window.dir / "exported";
  window.dialogs.answer_folder(QString::fromStdString(folder.string()));
  window->results_page->export_report();
  // Loading a contract drops the package on display, so whatever appears after reopening can only
  // have come from the folder.
  window->load_config(blank_contract());
  ASSERT_EQ(window->package(), nullptr);

  window.dialogs.clear();
  window.dialogs.answer_folder(QString::fromStdString(folder.string()));
  window.button("Overview", "Open report package")->click();
  ASSERT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors().join("|").toStdString();
  EXPECT_EQ(window->results_page->result_status->text(), "COMPLIANT");
  EXPECT_EQ(window->results_page->metrics.at("denominator")->text(), "100,000.00");
  EXPECT_EQ(window->current_page(), "Results");
  // The one entry is the calculation made at the start of the test.
  EXPECT_EQ(window->workspace()->history().size(), 1u);  // opening adds nothing
  // This is a copy, so it still holds the old content if the window replaces its package.
  const Json shown = *window->package();

  // One changed byte: verification fails and the display stays as it was.
  std::string summary = read_bytes(folder / "compliance_summary.json");
  // The C of the first "COMPLIANT" becomes X. The length and the JSON syntax stay intact, so the
  // file still parses and has to be rejected for its content.
  summary[summary.find("COMPLIANT")] = 'X';
  write_bytes(folder / "compliance_summary.json", summary);
  window.dialogs.clear();
  window.dialogs.answer_folder(QString::fromStdString(folder.string()));
  // The call goes through the window's handle, and the failure ends as one error dialog and a
  // status text.
  window->handle([&] { window->overview_page->open_report(); });
  ASSERT_EQ(window.dialogs.errors().size(), 1);
  EXPECT_EQ(window->status(), "Action needs attention");
  EXPECT_TRUE(json_equal(*window->package(), shown));
  EXPECT_EQ(window->results_page->result_status->text(), "COMPLIANT");
}

// Makes two runs that differ in their warning margin, so the text on the Results page shows which
// of them was opened.
TEST(DesktopHistory, OrderOpeningAndSubmissionReferences) {
  Window window;
  const Practice practice(window);
  window->start_calculation();
  wait_until_idle(window);
  Json changed = window->collect_config();
  changed["warning_margin_percentage_points"] = "7.50";
  window->load_config(changed);
  // The sources of the second run are set in the draft after the changed contract has been loaded.
  window->draft().input_paths() = {{"payroll", {practice.folder / "payroll.xlsx"}},
                                   {"subcontractors", {practice.folder / "subcontractors.xlsx"}}};
  window->start_calculation();
  wait_until_idle(window);

  window->sidebar_buttons.at("History")->click();
  const ui::Table& table = *window->history_page->history_tree;
  const Json runs = window->workspace()->history();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(table.row_count(), 2);
  // The table must keep the order that the workspace returns. The run id serves both as the row id
  // and as the text of column 4, so a selected row leads straight to its stored package.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(table.row_id(i), QString::fromStdString(runs[i]["run_id"].get<std::string>()));
    EXPECT_EQ(table.row_values(i)[4], table.row_id(i));
  }
  // Equality is allowed, so two runs that show the same time still pass.
  EXPECT_GE(table.row_values(0)[3], table.row_values(1)[3]);  // newest first
  EXPECT_TRUE(table.row_values(0)[0] == "PRACTICE-26-C-0815");

  window.dialogs.clear();
  window.button("History", "Record submission reference")->click();
  EXPECT_EQ(window.dialogs.errors(), QStringList{"Select a historical run first"});

  // The older run opens as stored.
  const QString older = table.row_id(1);
  window->history_page->history_tree->select_id(older);
  emit window->history_page->history_tree->row_activated(older);
  EXPECT_EQ(window->current_page(), "Results");
  EXPECT_TRUE(json_equal(*window->package(), window->workspace()->package(older.toStdString())));
  // The newer run has a margin of 7.50, so 5.00 proves that the older run replaced it on the page.
  EXPECT_TRUE(window->results_page->result_scope->text().contains(
      "Warning margin: 5.00 percentage points"));

  window->show("History");
  window->history_page->history_tree->select_id(older);
  // The stored package is kept as canonical text before any reference is entered. The comparison
  // at the end then shows whether recording one altered the archive.
  const std::string stored = canonical(window->workspace()->package(older.toStdString()));
  const Json shown = *window->package();
  window.dialogs.clear();
  // Three answers follow in turn: cancelled, blank and valid. The dialogs are not cleared between
  // the first two, so the single error counted after the blank answer also proves that cancelling
  // raised none.
  window.dialogs.answer_text(std::nullopt);
  window.button("History", "Record submission reference")->click();
  const auto prompts = window.dialogs.calls_of(ScriptedDialogs::Kind::AskText);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].title, "Customer submission reference");
  EXPECT_EQ(
      prompts[0].text,
      "Enter the reference from your completed filing. This does not sign or submit the report.");
  window.dialogs.answer_text(QString("   "));
  window.button("History", "Record submission reference")->click();
  EXPECT_EQ(window.dialogs.errors().size(), 1);  // the archive refuses a blank reference
  window.dialogs.clear();
  window.dialogs.answer_text(QString("SAM-2026-08-0042"));
  window.button("History", "Record submission reference")->click();
  EXPECT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors().join("|").toStdString();
  EXPECT_EQ(window->status(), "Customer submission reference recorded locally.");
  // The reference is recorded beside the package. Both the stored text and the package on display
  // must be the same as before.
  EXPECT_EQ(canonical(window->workspace()->package(older.toStdString())), stored);
  EXPECT_TRUE(json_equal(*window->package(), shown));
}

}  // namespace
}  // namespace corvalen::testing
