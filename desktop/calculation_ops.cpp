// The window's import operations: choosing and previewing sources, and the background
// calculation from its start to the handling of its one outcome.
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "core/errors.h"
#include "desktop/app.h"
#include "desktop/calculation.h"
#include "desktop/pages/import_page.h"
#include "engine/preview.h"
#include "io/files.h"
#include "storage/workspace.h"

namespace corvalen::desktop {
namespace {

// Takes source files from the chooser to a finished report. select_sources fills input_paths for
// one kind, and both the preview and the calculation read from there. start_calculation gives a
// worker its inputs, then single-shot timers on the window thread poll the queue until the outcome
// arrives and goes to finish_calculation or to the calculation_failed hook.
constexpr int POLL_MS = 50;

QString file_name_of(const std::filesystem::path& path) {
  return QString::fromStdString(path.filename().string());
}

std::filesystem::path path_of(const QString& text) {
  return std::filesystem::path(text.toStdString());
}

}  // namespace

void CorvalenApp::select_sources(const std::string& kind) {
  const QStringList chosen =
      dialogs_.open_files(root, "Select complete source set", {"CSV / Excel (*.csv *.xlsx)"});
  // Cancelling keeps the earlier selection and its label. A new choice replaces the whole set for
  // this kind and adds nothing to the old one.
  if (chosen.isEmpty()) return;
  std::vector<std::filesystem::path> paths;
  QStringList names;
  for (const QString& file : chosen) {
    paths.push_back(path_of(file));
    names.push_back(file_name_of(paths.back()));
  }
  input_paths[kind] = std::move(paths);
  import_page->file_labels.at(kind)->setText(names.join("\n"));
}

void CorvalenApp::preview_source(const std::string& kind) {
  // The lookup creates an empty entry for a kind with no selection yet, so that case ends in the
  // message below.
  const std::vector<std::filesystem::path>& paths = input_paths[kind];
  if (paths.empty()) throw Error("Select a source file first");
  // Of several selected files, only the first is previewed.
  const std::filesystem::path& path = paths.front();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw FileError(error.value(), path);
  check_preview_size(size);
  // The texts on screen, not the saved configuration.
  Json profile = Json::object();
  import_page->profile_forms.at(kind)->apply(profile);
  const std::vector<PreviewRow> rows =
      corvalen::preview_source(path.string(), read_whole_file(path), profile);
  std::vector<ui::DetailRow> detail;
  detail.reserve(rows.size());
  for (const PreviewRow& row : rows) {
    ui::DetailRow cells;
    cells.reserve(row.size());
    for (const std::optional<std::string>& cell : row) {
      // An absent cell stays absent instead of becoming empty text, so the two remain distinct in
      // the rows handed on.
      cells.push_back(cell ? std::optional<QString>(QString::fromStdString(*cell)) : std::nullopt);
    }
    detail.push_back(std::move(cells));
  }
  detail_window("Source preview \u00B7 " + file_name_of(path), detail);
}

void CorvalenApp::start_calculation() {
  if (busy_) return;
  if (!treasury_confirm_discard()) return;
  Json configuration = collect_config();
  // Both kinds are checked before set_busy, so a missing source leaves the window idle and config
  // unchanged.
  for (const std::string& kind : SOURCE_KINDS) {
    if (input_paths[kind].empty()) {
      throw Error(
          "Select both payroll and subcontractor sources, including a header-only export for an "
          "empty "
          "ledger");
    }
  }
  config = configuration;
  PathList payroll = input_paths.at("payroll");
  PathList subcontractors = input_paths.at("subcontractors");
  // The busy flag blocks a second start and also load_config, save_config and edit_record until
  // the outcome is handled.
  set_busy(true);
  set_status("Validating and preparing your local report\u2026");
  // The worker's own copies, and its own share of the workspace, which stays alive while it runs.
  start_worker(calculation_results,
               [workspace = workspace_, configuration = std::move(configuration),
                payroll = std::move(payroll), subcontractors = std::move(subcontractors)] {
                 return workspace->calculate(configuration, payroll, subcontractors);
               });
  QTimer::singleShot(POLL_MS, this, [this] { poll_calculation(); });
}

void CorvalenApp::poll_calculation() {
  std::optional<CalculationOutcome> outcome = calculation_results->take();
  if (!outcome) {
    // The timer is set again only while the queue is empty, so the chain ends with the outcome.
    // Having the window as context drops a pending step if the window is destroyed.
    QTimer::singleShot(POLL_MS, this, [this] { poll_calculation(); });
    return;
  }
  // Not reached through a button, so the error convention is applied here.
  if (outcome->ok) {
    handle([&] { finish_calculation(std::move(outcome->package)); });
  } else {
    handle([&] { calculation_failed(QString::fromStdString(outcome->message)); });
  }
}

void CorvalenApp::finish_calculation(Json package) {
  // Busy ends first, so an exception while displaying the package cannot leave the window locked.
  set_busy(false);
  display_package(std::move(package));
  // config holds the form values collected at the start, so form text typed during the run is not
  // part of the baseline.
  draft_baseline = config;
  refresh_drafts();
  set_status("Report prepared and archived locally. Review the result and exceptions.");
}

void CorvalenApp::report_calculation_failure(const QString& message) {
  set_busy(false);
  set_status("Calculation could not finish");
  dialogs_.show_error(root, "Corvalen", message);
}

}  // namespace corvalen::desktop
