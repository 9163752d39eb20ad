// The reviewer outputs from the Results page: the chooser's proposed names, both files read back
// with real readers (pdftotext, the program's XLSX reader), the refusal of a destination inside a
// protected workspace and the notice that the files are not encrypted.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/xlsx.h"
#include "gui/widgets.h"
#include "io/zip.h"
#include "report_fixture.h"
#include "review/review.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

namespace fs = std::filesystem;
using DialogKind = desktop::ScriptedDialogs::Kind;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The final "-" sends the text to standard output, where the pipe picks it up, and -layout keeps
// the printed columns side by side. If the pipe cannot be opened the result is empty, so a
// caller's text search fails. If pdftotext is not installed, the shell's exit status fails the
// check after the loop.
std::string pdf_text(const fs::path& pdf) {
  std::string out;
  FILE* pipe = popen(("pdftotext -layout '" + pdf.string() + "' -").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

// The first column's text -> the second column's text of the workbook's Summary sheet.
std::map<std::string, std::string> summary_sheet(const fs::path& xlsx) {
  const zip::Reader archive(zip::Reader::FromFile{xlsx});
  const XlsxWorkbook book(archive);
  // Comparing whole vectors checks the order of the sheets as well as their names.
  EXPECT_EQ(book.sheet_names(),
            (std::vector<std::string>{"Summary", "Contributions", "Government payments",
                                      "Exceptions", "Ledger"}));
  std::map<std::string, std::string> values;
  auto sheet = book.open("Summary");
  while (const XlsxRow* row = sheet->next()) {
    const XlsxCell* key = row->at(0);
    const XlsxCell* value = row->at(1);
    // Rows without a first or second cell, such as headings and spacers, are skipped. The texts
    // are copied into strings of their own, so the map can outlive the workbook. If a label occurs
    // twice, the later value wins.
    if (key != nullptr && value != nullptr)
      values[std::string(key->text)] = std::string(value->text);
  }
  return values;
}

// Leaves the window with a calculated package and an empty dialog record, so the tests can count
// calls from zero.
void calculate_practice(Window& window) {
  const Practice practice(window);
  window->start_calculation();
  wait_until_idle(window);
  ASSERT_NE(window->package(), nullptr);
  window.dialogs.clear();
}

TEST(DesktopReviewOutputs, BothFilesFromTheShownRunReadBack) {
  Window window;
  calculate_practice(window);
  const TempDir out;
  // isHidden reads the widget's own flag. isVisible would also depend on whether the Results page
  // is the one being shown.
  EXPECT_TRUE(window->results_page->unencrypted_note->isHidden());

  window.dialogs.answer_save(q(out / "summary.pdf"));
  window.button("Results", "Save summary as PDF")->click();
  ASSERT_EQ(window.dialogs.calls_of(DialogKind::SaveFile).size(), 1u);
  const auto pdf_call = window.dialogs.calls_of(DialogKind::SaveFile)[0];
  EXPECT_EQ(pdf_call.title, "Save summary as PDF");
  // The proposed name joins the contract id, the workforce month and the kind of output.
  EXPECT_EQ(pdf_call.text, "PRACTICE-26-C-0815-2026-08-summary.pdf");
  const std::string text = pdf_text(out / "summary.pdf");
  // The texts cover the contract id, the calculated share, the page footer and the notice that
  // nothing was signed.
  for (const char* expected :
       {"PRACTICE-26-C-0815", "18.420000", "Page 1 of", "Prepared only: not signed."}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(window->status(), "Summary saved as PDF: " + q(fs::absolute(out / "summary.pdf")));

  window.dialogs.answer_save(q(out / "review.xlsx"));
  window.button("Results", "Export review workbook")->click();
  // The dialogs were not cleared after the PDF, so this chooser is the second call and is found at
  // index 1.
  ASSERT_EQ(window.dialogs.calls_of(DialogKind::SaveFile).size(), 2u);
  EXPECT_EQ(window.dialogs.calls_of(DialogKind::SaveFile)[1].text,
            "PRACTICE-26-C-0815-2026-08-review.xlsx");
  const std::map<std::string, std::string> summary = summary_sheet(out / "review.xlsx");
  // The search is by value, so the test does not depend on how the percentage row is labelled.
  bool percentage_seen = false;
  for (const auto& [key, value] : summary)
    percentage_seen = percentage_seen || value == "18.420000";
  EXPECT_TRUE(percentage_seen);
  EXPECT_EQ(window->status(), "Review workbook exported: " + q(fs::absolute(out / "review.xlsx")));

  // A cancelled chooser writes nothing; no report shown is refused before any chooser.
  window.dialogs.clear();
  window.dialogs.answer_save(std::nullopt);
  window.button("Results", "Save summary as PDF")->click();
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
  // Loading a contract drops the package on display, which brings back the state where there is
  // nothing to export.
  window->load_config(practice_contract_for(window));
  window.dialogs.clear();
  window.button("Results", "Export review workbook")->click();
  EXPECT_EQ(window.dialogs.errors(), QStringList{"Open or calculate a report first"});
  EXPECT_TRUE(window.dialogs.calls_of(DialogKind::SaveFile).empty());
}

// Tries both outputs inside the workspace and then one outside it, so the refusal is shown to
// depend on the destination.
TEST(DesktopReviewOutputs, AProtectedWorkspaceRefusesItsOwnFolderAndSaysTheFilesAreUnencrypted) {
  Window window(Window::Kind::Protected);
  calculate_practice(window);
  EXPECT_FALSE(window->results_page->unencrypted_note->isHidden());
  EXPECT_EQ(window->results_page->unencrypted_note->text(), ui::UNENCRYPTED_EXPORTS);

  for (const char* label : {"Save summary as PDF", "Export review workbook"}) {
    SCOPED_TRACE(label);
    window.dialogs.clear();
    const fs::path inside = window.folder / "reports" / "inside.out";
    // The parent folder is created first, so a missing folder cannot be the reason why no file
    // appears.
    fs::create_directories(inside.parent_path());
    window.dialogs.answer_save(q(inside));
    window.button("Results", label)->click();
    EXPECT_EQ(window.dialogs.errors(),
              QStringList{"Export reports outside the protected workspace"});
    EXPECT_FALSE(fs::exists(inside));
  }

  const TempDir out;
  window.dialogs.clear();
  window.dialogs.answer_save(q(out / "summary.pdf"));
  window.button("Results", "Save summary as PDF")->click();
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
  EXPECT_NE(pdf_text(out / "summary.pdf").find("PRACTICE-26-C-0815"), std::string::npos);
  // In a protected workspace the notice is added after the path, whereas a plain one ends its
  // status with the path.
  EXPECT_EQ(window->status(), "Summary saved as PDF: " + q(fs::absolute(out / "summary.pdf")) +
                                  " \u00B7 " + ui::UNENCRYPTED_EXPORTS);
}

// A package folder of another workspace, opened in the window, gives its reviewer outputs from the
// folder itself: the same summary the command line makes of that folder, byte for byte.
TEST(DesktopReviewOutputs, APackageFolderOpenedInTheWindowGivesItsOutputsFromTheFolder) {
  // Declared outside the block, so the exported package is still there after the window that made
  // it is gone.
  const TempDir out;
  const fs::path folder = out / "package";
  {
    Window source;
    calculate_practice(source);
    source.dialogs.answer_folder(q(folder));
    source.button("Results", "Export package")->click();
    ASSERT_TRUE(source.dialogs.errors().isEmpty())
        << source.dialogs.errors().join("; ").toStdString();
  }
  // This PDF is made straight from the folder, without a window, and is the reference for both
  // passes of the loop.
  review::write_summary_pdf(review::PackageInput::package_folder(folder), out / "cli.pdf");

  // Both kinds of workspace must give the same result. The second pass writes to the same two file
  // names as the first.
  for (const Window::Kind kind : {Window::Kind::Plain, Window::Kind::Protected}) {
    Window window(kind);
    window->open_report_folder(folder);
    ASSERT_NE(window->package(), nullptr);
    window.dialogs.answer_save(q(out / "window.pdf"));
    window.button("Results", "Save summary as PDF")->click();
    ASSERT_TRUE(window.dialogs.errors().isEmpty())
        << window.dialogs.errors().join("; ").toStdString();
    // Equal bytes require that the PDF holds nothing that varies from one run to the next, such as
    // the time of writing or the path of the workspace.
    EXPECT_EQ(read_bytes(out / "window.pdf"), read_bytes(out / "cli.pdf"));
    window.dialogs.answer_save(q(out / "window.xlsx"));
    window.button("Results", "Export review workbook")->click();
    ASSERT_TRUE(window.dialogs.errors().isEmpty());
    bool percentage_seen = false;
    for (const auto& [key, value] : summary_sheet(out / "window.xlsx"))
      percentage_seen = percentage_seen || value == "18.420000";
    EXPECT_TRUE(percentage_seen);
    // The package comes from elsewhere, yet the protected workspace still refuses its own folder
    // as the destination.
    if (kind == Window::Kind::Protected) {
      window.dialogs.clear();
      const fs::path inside = window.folder / "inside.pdf";
      window.dialogs.answer_save(q(inside));
      window.button("Results", "Save summary as PDF")->click();
      EXPECT_EQ(window.dialogs.errors(),
                QStringList{"Export reports outside the protected workspace"});
      EXPECT_FALSE(fs::exists(inside));
    }
  }
}

}  // namespace
}  // namespace corvalen::testing
