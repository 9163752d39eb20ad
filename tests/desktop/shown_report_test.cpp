// The report on display is read from the archived run's stored text, not from a package tree:
// what the Results and Exceptions pages and the source listings show of it is what the package
// tree gives, cell for cell, and "Export package" of an archived run writes the same bytes as the
// package tree would.
#include <gtest/gtest.h>

#include <QLabel>
#include <fstream>
#include <map>
#include <sstream>

#include "core/config.h"
#include "core/json_access.h"
#include "desktop/app.h"
#include "desktop/pages/exceptions_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/report_display.h"
#include "desktop/shown_report.h"
#include "desktop/source_detail.h"
#include "report_fixture.h"
#include "storage/workspace.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

// Reads a table back as displayed text, row by row, in the same shape as cells_of so that the two
// can be compared directly.
std::vector<std::vector<QString>> table_rows(const ui::Table& table) {
  std::vector<std::vector<QString>> rows;
  for (int i = 0; i < table.row_count(); ++i) rows.push_back(table.row_values(i));
  return rows;
}

// Builds the expected rows from a JSON list. The cell function is passed in, so the same helper
// serves contributions and exceptions, and the order of the list becomes the order of the rows.
std::vector<std::vector<QString>> cells_of(const Json& list,
                                           std::vector<std::string> (*cells)(const Json&)) {
  std::vector<std::vector<QString>> rows;
  for (const Json& element : list) {
    std::vector<QString> row;
    for (const std::string& cell : cells(element)) row.push_back(QString::fromStdString(cell));
    rows.push_back(row);
  }
  return rows;
}

// Every listing row the package's dispositions give whose source is among `wanted` (all when
// empty), as the listing showed them when it read the package tree; the explanatory row when none.
std::vector<ui::DetailRow> source_rows(const Json& package, const Json& wanted) {
  const Json& dispositions =
      list_at(object_at(object_at(package, "monthly_report"), "reconciliation"), "dispositions");
  // A source is identified by file, sheet and row together. The values are compared in their JSON
  // form, so the number 3 and the text "3" count as different rows.
  auto key = [](const Json& source) {
    return std::vector<std::string>{member(source, "file_id").dump(),
                                    member(source, "sheet").dump(), member(source, "row").dump()};
  };
  std::vector<ui::DetailRow> rows;
  for (const Json& disposition : dispositions) {
    const Json& source = object_at(disposition, "source");
    // An empty wanted list starts as a match for everything; otherwise one equal key is enough to
    // let the disposition through.
    bool shown = wanted.empty();
    for (const Json& one : wanted) shown = shown || key(one) == key(source);
    if (!shown) continue;
    // Each raw cell becomes a row of its own. A disposition with three raw columns gives three
    // rows that repeat the same file, sheet, row number and status, and differ only in column name
    // and value.
    for (const auto& [name, value] : object_at(disposition, "raw").items()) {
      rows.push_back({QString::fromStdString(value_text(member(source, "file_id"))),
                      QString::fromStdString(value_text(member(source, "sheet"))),
                      QString::fromStdString(value_text(member(source, "row"))),
                      QString::fromStdString(name), QString::fromStdString(value_text(value)),
                      QString::fromStdString(value_text(member(disposition, "status")) + " / " +
                                             value_text(member(disposition, "reason")))});
    }
  }
  // This also applies when dispositions match but have no raw cells, because the test is on the
  // rows produced and not on the matches.
  if (rows.empty())
    rows.push_back({QString(), QString(), QString(), QString("Detail"),
                    QString(desktop::NO_SOURCE_DETAIL), QString()});
  return rows;
}

// What the Results page shows in its labels.
std::vector<QString> results_texts(desktop::CorvalenApp& app) {
  const desktop::ResultsPage& page = *app.results_page;
  // The fixed labels come first and the metrics follow in their container's order, so two
  // snapshots of the same page can be compared position by position.
  std::vector<QString> texts = {page.result_status->text(), page.result_scope->text(),
                                page.workforce->text(),     page.row_counts->text(),
                                page.capacity->text(),      page.empty_month_warning->text()};
  for (const auto& [key, label] : page.metrics) texts.push_back(label->text());
  return texts;
}

// The Results and Exceptions pages and the source listings against the package tree.
void expect_shown_as_the_tree_gives(Window& window, const Json& package) {
  const desktop::ResultsPage& results = *window->results_page;
  const Json& summary = object_at(package, "compliance_summary");
  // The whole table is compared at once, so a missing, extra or reordered row fails just as a
  // wrong cell does.
  EXPECT_EQ(
      table_rows(*results.contribution_tree),
      cells_of(list_at(summary, "counted_non_sse_contributions"), &desktop::contribution_cells));
  EXPECT_EQ(table_rows(*window->exceptions_page->exception_tree),
            cells_of(list_at(package, "exceptions"), &desktop::exception_cells));
  // The expected label texts are worked out from the package tree, while the page may have been
  // filled from the archived text. Agreement between the two is the point of the check.
  const desktop::ResultTexts texts = desktop::result_texts(package);
  EXPECT_EQ(results.result_status->text(), QString::fromStdString(texts.status));
  EXPECT_EQ(results.result_scope->text(), QString::fromStdString(texts.scope));
  EXPECT_EQ(results.workforce->text(), QString::fromStdString(texts.workforce));
  EXPECT_EQ(results.row_counts->text(), QString::fromStdString(texts.row_counts));

  // Clearing first means that the single detail window counted below is the one opened by
  // show_sources.
  window.dialogs.clear();
  window->results_page->show_sources();
  // A fatal assertion leaves only this helper, so the rows are not touched when no window was
  // opened, but the calling test carries on.
  ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
  std::vector<ui::DetailRow> all = window.dialogs.detail_windows()[0].rows;
  all.erase(all.begin());  // the heading row
  EXPECT_EQ(all, source_rows(package, Json::array()));
  const Json& contributions = list_at(summary, "counted_non_sse_contributions");
  // Every third contribution is opened to keep the test short: with seven of them, those at 0, 3
  // and 6.
  for (std::size_t i = 0; i < contributions.size(); i += 3) {
    window.dialogs.clear();
    // Rows of this table are identified by their position in the contribution list written as
    // text, so "3" selects the fourth contribution. The detail action then works on that
    // selection, which is why selecting comes first.
    results.contribution_tree->select_id(QString::number(i));
    window->results_page->contribution_detail();
    ASSERT_EQ(window.dialogs.detail_windows().size(), 1u);
    std::vector<ui::DetailRow> rows = window.dialogs.detail_windows()[0].rows;
    rows.erase(rows.begin());
    EXPECT_EQ(rows, source_rows(package, list_at(contributions[i], "sources"))) << i;
  }
}

// Maps each file name to its full contents, so comparing two folders is one comparison of names
// and bytes. Subfolders are not descended into.
std::map<std::string, std::string> files_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Binary mode keeps line endings as they are on disk; text mode could hide a difference on
    // Windows.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

// One run is displayed in three ways: straight after calculation, opened again by its ID, and
// handed over as a package tree. Each is checked against the same tree, and the label texts must
// also equal those from the first display.
TEST(DesktopShownReport, AnArchivedRunShowsWhatItsPackageTreeGives) {
  Window window;
  const Practice practice(window);
  window->start_calculation();
  // The result is shown only once the calculation has finished, so nothing about the report may be
  // read before the window is idle.
  wait_until_idle(window);
  ASSERT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors().join("|").toStdString();
  // The calculated run is on display as read from the archive.
  const std::shared_ptr<const desktop::ShownReport> shown = window->shown_report();
  // This shared pointer keeps the first report usable after the window moves on to another, so its
  // run ID can still be used to open the run again below.
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(shown->run_id());
  const Json package = window->workspace()->package(*shown->run_id());
  // Without at least one contribution the table comparison would match empty against empty and the
  // detail loop would not run at all.
  ASSERT_GT(
      list_at(object_at(package, "compliance_summary"), "counted_non_sse_contributions").size(),
      0u);
  expect_shown_as_the_tree_gives(window, package);
  const std::vector<QString> calculated = results_texts(window.app());

  // The same run opened from History, and its package tree handed over whole: the same pages.
  window->display_run(*shown->run_id());
  expect_shown_as_the_tree_gives(window, package);
  EXPECT_EQ(results_texts(window.app()), calculated);
  window->display_package(package);
  // A package handed over directly has no archived run behind it, so there is no run ID. This
  // shows that the pages below were filled by the other route.
  EXPECT_FALSE(window->shown_report()->run_id());
  expect_shown_as_the_tree_gives(window, package);
  EXPECT_EQ(results_texts(window.app()), calculated);
}

// The contract is blank apart from an ID and a payroll source system, and no rows are imported.
// The pages must still agree with the tree when there is little to report.
TEST(DesktopShownReport, AnUnevaluatedRunShowsItsExceptionsAndTheirSources) {
  Window window;
  Json contract = blank_contract();
  contract["contract_id"] = "C-UNEVALUATED";
  contract["import_profiles"]["payroll"]["source_system"] = "pay";
  calculate_without_rows(window, contract);
  ASSERT_TRUE(window.dialogs.errors().isEmpty()) << window.dialogs.errors().join("|").toStdString();
  ASSERT_TRUE(window->shown_report()->run_id());
  const Json package = window->workspace()->package(*window->shown_report()->run_id());
  // Exceptions must exist, or the exception table would pass by being empty on both sides.
  ASSERT_GT(list_at(package, "exceptions").size(), 0u);
  expect_shown_as_the_tree_gives(window, package);
}

// The export is repeated for a plain and a protected workspace, each in a window of its own. The
// reference folder is written from the package tree of the same run, so any difference comes from
// the way of writing.
TEST(DesktopShownReport, ExportingAnArchivedRunWritesWhatThePackageTreeWould) {
  for (const Window::Kind kind : {Window::Kind::Plain, Window::Kind::Protected}) {
    SCOPED_TRACE(kind == Window::Kind::Plain ? "plain" : "protected");
    Window window(kind);
    const Practice practice(window);
    window->start_calculation();
    wait_until_idle(window);
    // A missing run ID becomes an empty text, so it fails at the assertion below instead of being
    // read from an empty optional.
    const std::string run_id = window->shown_report()->run_id().value_or("");
    ASSERT_FALSE(run_id.empty());
    // A protected workspace must not have reports written inside its own folder. The refusal has
    // to come before anything is created, so the target folder must not exist afterwards.
    if (kind == Window::Kind::Protected) {
      window.dialogs.answer_folder(QString::fromStdString((window.folder / "inside").string()));
      window.button("Results", "Export package")->click();
      EXPECT_EQ(window.dialogs.errors(),
                QStringList{"Export reports outside the protected workspace"});
      EXPECT_FALSE(std::filesystem::exists(window.folder / "inside"));
      // The expected refusal is removed here, because the real export below requires an empty
      // error list.
      window.dialogs.clear();
    }
    // This path lies beside the workspace folder and not within it, so the protected workspace
    // allows the export.
    const std::filesystem::path exported = window.dir / "exported";
    window.dialogs.answer_folder(QString::fromStdString(exported.string()));
    window.button("Results", "Export package")->click();
    ASSERT_TRUE(window.dialogs.errors().isEmpty())
        << window.dialogs.errors().join("|").toStdString();
    EXPECT_EQ(window->status(), "Report package exported and integrity verified.");
    const std::filesystem::path from_tree = window.dir / "from_tree";
    window->workspace()->write_package(window->workspace()->package(run_id), from_tree);
    const std::map<std::string, std::string> files = files_of(exported);
    // The count is checked separately, since two empty folders would also compare as equal.
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(files, files_of(from_tree));
  }
}

}  // namespace
}  // namespace corvalen::testing
