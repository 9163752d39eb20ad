// The window's report operations: showing a package, tracing its figures to source cells,
// opening and exporting package folders, and the run history.
#include <QString>
#include <filesystem>
#include <memory>

#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/app.h"
#include "desktop/pages/exceptions_page.h"
#include "desktop/pages/history_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/report_display.h"
#include "desktop/source_detail.h"
#include "io/files.h"
#include "storage/verify.h"
#include "storage/workspace.h"

namespace corvalen::desktop {
namespace {

// Carries out what the user asks of a report: show it, list the source rows behind a figure or an
// exception, open or export a folder, or work on the run history. Opening a folder and opening a
// past run both end in display_package, which stores the package before the results page reads it
// back through package_. The detail operations turn the selected table row into an index, take
// that element's source references and pass them to source_detail. Operations that would replace
// the package first ask treasury_confirm_discard.
std::filesystem::path path_of(const QString& text) {
  return std::filesystem::path(text.toStdString());
}

// The selected row's index into a list of `size` elements, or absent.
std::optional<std::size_t> selected_index(const ui::Table& table, std::size_t size) {
  const QString id = table.selected_id();
  // An empty id means that no row is selected.
  if (id.isEmpty()) return std::nullopt;
  bool ok = false;
  const qulonglong index = id.toULongLong(&ok);
  // Row ids are decimal positions in the list. With a size of 3, the id "2" gives 2, while "3" and
  // "abc" both give absent, so callers can index without a further check.
  if (!ok || index >= size) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// The rows of a source-detail listing, made on demand.
class SourceDetailRows : public ui::DetailRows {
 public:
  // Takes the detail over by move, so the rows own what they format and need nothing from the
  // method that created them.
  explicit SourceDetailRows(SourceDetail detail) : detail_(std::move(detail)) {}
  std::size_t size() const override { return detail_.size(); }
  std::size_t columns() const override { return SOURCE_DETAIL_HEADINGS.size(); }
  QString heading(std::size_t column) const override { return SOURCE_DETAIL_HEADINGS.at(column); }
  QString cell(std::size_t row, std::size_t column) const override {
    return QString::fromStdString(detail_.cell(row, column));
  }

 private:
  SourceDetail detail_;
};

}  // namespace

void CorvalenApp::display_package(Json package) {
  // Must come first: the next line dereferences package_, and the parameter has been moved from by
  // then.
  set_package(std::move(package));
  results_page->show_package(*package_);
  show("Results");
}

void CorvalenApp::source_detail(const Json& sources, const QString& title) {
  // The rows are shared because the listing keeps asking for cells after this method has handed
  // them over.
  auto rows = std::make_shared<SourceDetailRows>(SourceDetail(package_, sources));
  dialogs_.detail_listing(root, title, std::move(rows));
}

void CorvalenApp::contribution_detail() {
  if (!package_) return;
  const auto summary = package_->find("compliance_summary");
  // A package without a summary has no payments to trace, so the request ends quietly.
  if (summary == package_->end()) return;
  const Json& contributions = list_at(*summary, "counted_non_sse_contributions");
  // The row id is checked against the list in the current package, the same list that is indexed
  // below.
  const std::optional<std::size_t> index =
      selected_index(*results_page->contribution_tree, contributions.size());
  if (!index) return;
  source_detail(list_at(contributions[*index], "sources"), "Payment source detail");
}

void CorvalenApp::exception_detail() {
  if (!package_) return;
  const Json& exceptions = list_at(*package_, "exceptions");
  const std::optional<std::size_t> index =
      selected_index(*exceptions_page->exception_tree, exceptions.size());
  if (!index) return;
  const Json& exception = exceptions[*index];
  // An exception that has a note is explained in a message box and opens no listing.
  if (const std::optional<ExceptionNote> note = exception_note(exception)) {
    dialogs_.show_info(root, QString::fromStdString(note->title),
                       QString::fromStdString(note->text));
    return;
  }
  // source_detail expects a list, so the single source is wrapped in an array. A missing "source"
  // makes at() throw, while a missing message only falls back to a null value for the title.
  source_detail(Json::array({exception.at("source")}),
                QString::fromStdString(value_text(exception.value("message", Json()))));
}

void CorvalenApp::show_sources() {
  // Without a report this raises an error for the user, unlike the row details above, which simply
  // do nothing.
  if (!package_) throw Error("Open a report first");
  source_detail(Json::array(), "All source rows \u00B7 reconciliation");
}

void CorvalenApp::open_report() {
  // Asked before the folder chooser, so declining leaves the current package in place and opens no
  // further dialog.
  if (!treasury_confirm_discard()) return;
  const std::optional<QString> folder =
      dialogs_.choose_folder(root, "Select report package folder");
  if (!folder || folder->isEmpty()) return;
  open_report_folder(path_of(*folder));
}

void CorvalenApp::open_report_folder(const std::filesystem::path& folder) {
  verify_package(folder);
  Json package = Json::object();
  for (const std::string_view name : REPORT_FILES) {
    // Drops the five characters of ".json": "exceptions.json" has 15 characters, so the first 10
    // remain as the member name. Each name in REPORT_FILES must therefore end in ".json".
    const std::string key(name.substr(0, name.size() - std::string_view(".json").size()));
    package[key] = load_json(read_whole_file(folder / name), true);
  }
  // Reached only when verification and the parsing of each file have finished without an
  // exception, so a failed opening leaves the displayed package as it was.
  display_package(std::move(package));
}

void CorvalenApp::export_report() {
  if (!package_) throw Error("Open or calculate a report first");
  const std::optional<QString> folder = dialogs_.choose_folder(root, "Export local report package");
  if (!folder || folder->isEmpty()) return;
  const std::filesystem::path destination = path_of(*folder);
  // A protected workspace refuses a folder inside itself, links resolved, before writing.
  workspace_->write_package(*package_, destination);
  // Checks the written folder itself; an exception here skips the status message, which states
  // that integrity was verified.
  verify_package(destination);
  set_status("Report package exported and integrity verified.");
}

void CorvalenApp::refresh_history() { history_page->refresh(); }

void CorvalenApp::open_history() {
  const QString run_id = history_page->history_tree->selected_id();
  // Checked before the discard question, so the user is not asked to give something up when no run
  // is selected.
  if (run_id.isEmpty()) return;
  if (!treasury_confirm_discard()) return;
  display_package(workspace_->package(run_id.toStdString()));
}

void CorvalenApp::record_submission() {
  const QString run_id = history_page->history_tree->selected_id();
  if (run_id.isEmpty()) throw Error("Select a historical run first");
  const std::optional<QString> reference = dialogs_.ask_text(
      root, "Customer submission reference",
      "Enter the reference from your completed filing. This does not sign or submit the report.");
  // Absent means that the prompt was cancelled, and then nothing is recorded.
  if (!reference) return;
  workspace_->record_submission(run_id.toStdString(), reference->toStdString());
  set_status("Customer submission reference recorded locally.");
}

}  // namespace corvalen::desktop
