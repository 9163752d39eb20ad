// The Import & mapping page: one group per source kind (buttons, file label, profile form and
// column mapping), then one group per coverage kind; its section of the draft, the preview and
// the background calculation.
#include "desktop/pages/import_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/import_profile_fields.h"
#include "core/json_access.h"
#include "desktop/pages/next_steps.h"
#include "desktop/shown_report.h"
#include "desktop/theme.h"
#include "engine/preview.h"
#include "engine/source.h"
#include "gui/panel_host.h"
#include "io/files.h"
#include "storage/plain_words.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

// Turns the texts the user enters and the files they pick into a contract configuration, and that
// into a calculated report. load() and apply() carry profiles, column mappings and coverage
// between the forms and the draft's JSON, while the chosen paths live in the draft, whose
// paths_changed signal updates the labels. start_calculation() collects the draft, marks the host
// busy and gives runner_ its own copies to work on. The runner's finished and failed signals lead
// to finish_calculation() or calculation_failed, where the busy state has to end.
const ui::Schema PROFILE_FIELDS = [] {
  ui::Schema fields;
  for (const ImportProfileField& field : IMPORT_PROFILE_FIELDS)
    fields.push_back(
        {std::string(field.key), std::string(field.label), {}, std::string(field.default_text)});
  return fields;
}();

// Each entry gives key, label, choices and default text. Only "complete" has a choice list, and
// its default is blank, so neither Yes nor No is stated until the user picks one.
const ui::Schema COVERAGE_FIELDS = {
    {"start", "Complete from (YYYY-MM-DD)", {}, ""},
    {"end", "Complete through (YYYY-MM-DD)", {}, ""},
    {"complete", "Complete source coverage confirmed", {"", "Yes", "No"}, ""},
    {"evidence", "Reconciliation / coverage evidence", {}, ""},
};

// The names are copied before sorting, so the shared REQUIRED table keeps its own order. An
// unknown kind makes at() throw. Only the label is reworded; the key stays the raw field name,
// which ties the form to the "columns" object.
ui::Schema mapping_fields(const std::string& kind) {
  std::vector<std::string> names = REQUIRED.at(kind);
  std::sort(names.begin(), names.end());
  ui::Schema fields;
  for (const std::string& name : names) {
    std::string label = name;
    // Only ASCII letters and underscores change, whatever the locale. "Pay_DATE" becomes "pay
    // date" here, and the step after the loop makes it "Pay date".
    for (char& c : label) {
      if (c == '_')
        c = ' ';
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z')
      label[0] = static_cast<char>(label[0] - 'a' + 'A');
    fields.push_back({name, label, {}, ""});
  }
  return fields;
}

namespace {

// Adds a titled box to the parent, with space above and below. The parent must already have a
// QVBoxLayout, because the casts are unchecked; the box gets one of its own, which the constructor
// relies on in turn.
QGroupBox* group(QWidget* parent, const QString& title) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(title);
  box->setAccessibleName(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(0);
  static_cast<QVBoxLayout*>(parent->layout())->addSpacing(8);
  static_cast<QVBoxLayout*>(parent->layout())->addWidget(box);
  static_cast<QVBoxLayout*>(parent->layout())->addSpacing(8);
  return box;
}

// The constructor looks titles up with at(), so each kind in SOURCE_KINDS needs an entry here, or
// building the page throws. The coverage titles are tied to COVERAGE_KINDS in the same way.
const std::map<std::string, QString> SOURCE_TITLES = {
    {"payroll", "Payroll / timekeeping"}, {"subcontractors", "Subcontractor payments / time"}};
const std::map<std::string, QString> COVERAGE_TITLES = {
    {"payroll", "Payroll work coverage"},
    {"subcontractors", "Subcontractor payment coverage"},
    {"government_payments", "Government receipt coverage"}};

QString file_name_of(const std::filesystem::path& path) {
  return QString::fromStdString(path.filename().string());
}

}  // namespace

ImportPage::ImportPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page)
    : host_(host), draft_(draft) {
  QWidget* buttons =
      host.toolbar(page, {{"Save draft",
                           [this] {
                             draft_.save(*host_.workspace());
                             host_.set_status(DRAFT_SAVED_STATUS);
                           }},
                          {"Import and calculate", [this] { start_calculation(); }}});
  // The button is found by its object name, so this text must match the toolbar label above.
  // Without a match the pointer would be null, and busy_changed() uses it unchecked.
  calculate_button = buttons->findChild<QPushButton*>("Import and calculate");
  QWidget* inner = ui::scroll_area(page);
  for (const std::string& kind : SOURCE_KINDS) {
    QGroupBox* box = group(inner, SOURCE_TITLES.at(kind));
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    // kind is captured by value because the callbacks run long after this loop has ended.
    host.toolbar(box, {{"Select CSV / XLSX files", [this, kind] { select_sources(kind); }},
                       {"Preview first file", [this, kind] { preview_source(kind); }}});
    QLabel* files = wrapped_label(box, "No files selected", 890);
    files->setObjectName(QString::fromStdString(kind) + " files");
    layout->addWidget(files);
    file_labels[kind] = files;
    auto* profile = new ui::FactForm(box, PROFILE_FIELDS);
    profile->setObjectName(QString::fromStdString(kind) + " profile");
    layout->addWidget(profile);
    profile_forms[kind] = profile;
    auto* heading = new QLabel("Map each required field to its exact source-column heading", box);
    heading->setObjectName(QString::fromStdString(kind) + " mapping heading");
    set_text_style(heading, 10, true);
    set_padding(heading, 0, 12, 0, 4);
    layout->addWidget(heading);
    auto* mapping = new ui::FactForm(box, mapping_fields(kind));
    mapping->setObjectName(QString::fromStdString(kind) + " mapping");
    layout->addWidget(mapping);
    mapping_forms[kind] = mapping;
  }
  for (const std::string& kind : COVERAGE_KINDS) {
    QGroupBox* box = group(inner, COVERAGE_TITLES.at(kind));
    auto* form = new ui::FactForm(box, COVERAGE_FIELDS);
    form->setObjectName(QString::fromStdString(kind) + " coverage");
    box->layout()->addWidget(form);
    coverage_forms[kind] = form;
  }
  static_cast<QVBoxLayout*>(inner->layout())->addStretch(1);
  // The page joins the draft only once its forms are in the maps, since load() and apply() fetch
  // them with at(), which throws for a missing kind.
  draft.add_section(this);
  QObject::connect(&draft_, &ContractDraft::paths_changed, page, [this](const std::string& kind) {
    QStringList names;
    for (const std::filesystem::path& path : draft_.paths(kind))
      names.push_back(file_name_of(path));
    file_labels.at(kind)->setText(names.join("\n"));
  });
  // Not reached through a button, so the error convention is applied here.
  QObject::connect(&runner_, &CalculationRunner::finished, page,
                   [this](std::shared_ptr<const ShownReport> report) {
                     // The inner lambda refers to report by reference, so it depends on handle()
                     // running it before this slot returns.
                     host_.handle([&] { finish_calculation(std::move(report)); });
                   });
  // calculation_failed is looked up when the signal arrives, so a handler assigned after
  // construction takes effect.
  QObject::connect(&runner_, &CalculationRunner::failed, page, [this](const QString& message) {
    host_.handle([&] { calculation_failed(message); });
  });
}

void ImportPage::load(const Json& config) {
  const Json& profiles = object_at(config, "import_profiles");
  for (const std::string& kind : SOURCE_KINDS) {
    const Json& profile = object_at(profiles, kind);
    profile_forms.at(kind)->load(profile);
    // The two forms read different levels: the profile form takes the profile's own keys, the
    // mapping form the "columns" object nested in it.
    mapping_forms.at(kind)->load(object_at(profile, "columns"));
    // No file paths are read from the configuration, so the label goes back to its starting text.
    file_labels.at(kind)->setText("No files selected");
  }
  const Json& coverage = object_at(config, "coverage");
  for (const std::string& kind : COVERAGE_KINDS) {
    coverage_forms.at(kind)->load(object_at(coverage, kind));
  }
}

void ImportPage::apply(Json& config) const {
  // The forms write into copies of the existing objects, so keys that have no field on the page
  // are kept.
  Json profiles = object_at(config, "import_profiles");
  for (const std::string& kind : SOURCE_KINDS) {
    Json profile = object_at(profiles, kind);
    profile_forms.at(kind)->apply(profile);
    const Json header = get_path(profile, "header_row", Json(""));
    // An integer is kept as it is. Text, such as a typed "3", goes through header_row_number(); a
    // missing value or another type is passed to it as empty text.
    if (!header.is_number_integer()) {
      profile["header_row"] = header_row_number(
          header.is_string() ? QString::fromStdString(header.get<std::string>()) : QString());
    }
    Json columns = object_at(profile, "columns");
    mapping_forms.at(kind)->apply(columns);
    profile["columns"] = std::move(columns);
    profiles[kind] = std::move(profile);
  }
  // config is touched only after every profile has been gathered, so an exception in the loop
  // leaves its profiles as they were.
  config["import_profiles"] = std::move(profiles);
  // Coverage starts from empty objects, unlike the profiles, so it ends up holding only what the
  // coverage forms write.
  Json coverage = Json::object();
  for (const std::string& kind : COVERAGE_KINDS) {
    Json entry = Json::object();
    coverage_forms.at(kind)->apply(entry);
    coverage[kind] = std::move(entry);
  }
  config["coverage"] = std::move(coverage);
}

void ImportPage::busy_changed(bool busy) { calculate_button->setEnabled(!busy); }

void ImportPage::workspace_locked() { runner_.reset(); }

void ImportPage::select_sources(const std::string& kind) {
  const QStringList chosen = host_.dialogs().open_files(
      host_.main_window(), "Select complete source set", {"CSV / Excel (*.csv *.xlsx)"});
  // Cancelling the dialog keeps the files chosen earlier.
  if (chosen.isEmpty()) return;
  std::vector<std::filesystem::path> paths;
  for (const QString& file : chosen) paths.emplace_back(file.toStdString());
  draft_.set_paths(kind, std::move(paths));
  // The status depends on both kinds, not just the one chosen now, so the sources can be picked in
  // either order. One list is non-empty at this point, so the last case means that only
  // subcontractor files are there.
  const bool payroll = !draft_.paths("payroll").empty();
  const bool subcontractors = !draft_.paths("subcontractors").empty();
  host_.set_status(payroll && subcontractors ? SOURCES_SELECTED_STATUS
                   : payroll                 ? PAYROLL_SELECTED_STATUS
                                             : SUBCONTRACTORS_SELECTED_STATUS);
}

void ImportPage::preview_source(const std::string& kind) {
  const std::vector<std::filesystem::path>& paths = draft_.paths(kind);
  if (paths.empty()) throw Error("Select a source file first");
  const std::filesystem::path& path = paths.front();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // This check has to come before the size check, because a failed file_size() returns the largest
  // possible value. The size is then checked before the file is read, so a file that is too large
  // is refused without being loaded.
  if (error) throw FileError(error.value(), path);
  check_preview_size(size);
  // The texts on screen, not the saved configuration.
  Json profile = Json::object();
  profile_forms.at(kind)->apply(profile);
  // The namespace is spelled out because the member function of the same name would otherwise hide
  // the free function. The profile passed in has no column mapping, so a preview works before any
  // column is mapped.
  const std::vector<PreviewRow> rows =
      corvalen::preview_source(path.string(), read_whole_file(path), profile);
  std::vector<ui::DetailRow> detail;
  detail.reserve(rows.size());
  for (const PreviewRow& row : rows) {
    ui::DetailRow cells;
    cells.reserve(row.size());
    for (const std::optional<std::string>& cell : row) {
      // A missing cell stays without a value instead of turning into empty text, which keeps the
      // two distinguishable for the detail window.
      cells.push_back(cell ? std::optional<QString>(QString::fromStdString(*cell)) : std::nullopt);
    }
    detail.push_back(std::move(cells));
  }
  host_.detail_window("Source preview \u00B7 " + file_name_of(path), detail);
}

void ImportPage::start_calculation() {
  // The button is disabled while busy, but other callers can reach this method directly.
  if (host_.busy()) return;
  if (!host_.confirm_report_change()) return;
  Json configuration = draft_.collect();
  // Both kinds are checked before the host is marked busy, so a missing source leaves the page
  // idle and ready for another try.
  for (const std::string& kind : SOURCE_KINDS) {
    if (draft_.paths(kind).empty()) {
      throw Error(
          "Select both payroll and subcontractor sources, including a header-only export for an "
          "empty "
          "ledger");
    }
  }
  // The draft has to receive the configuration here, while it is intact; the worker's lambda moves
  // it away below.
  draft_.set_config(configuration);
  PathList payroll = draft_.paths("payroll");
  PathList subcontractors = draft_.paths("subcontractors");
  // The busy state outlives this method. It ends in finish_calculation() or
  // report_calculation_failure(), so a handler that replaces calculation_failed has to end it
  // itself.
  host_.set_busy(true);
  host_.set_status("Validating and preparing your local report\u2026");
  // The worker's own copies, and its own share of the workspace, which stays alive while it runs.
  // The run is archived without building its package; what the pages show is then read from the
  // stored text on the worker too.
  runner_.start([workspace = host_.workspace(), configuration = std::move(configuration),
                 payroll = std::move(payroll), subcontractors = std::move(subcontractors)] {
    std::string run_id;
    try {
      run_id = summary_run_id(
          workspace->calculate_text(configuration, payroll, subcontractors, RunKeeps::summary));
    } catch (...) {
      // Whatever was thrown leaves as another exception worded for the user, so the code below
      // runs only with a run id that was really obtained.
      rethrow_in_plain_words(std::current_exception(), "the run");
    }
    // The report is built from the archived run by its id, still on the worker, so the interface
    // only receives a finished object.
    return std::shared_ptr<const ShownReport>(
        std::make_shared<const ShownReport>(workspace, run_id));
  });
}

void ImportPage::finish_calculation(std::shared_ptr<const ShownReport> report) {
  // The busy state ends first, so the page is usable again even if a later step throws.
  // display_report must have been assigned by then, since calling an empty std::function throws.
  host_.set_busy(false);
  display_report(std::move(report));
  draft_.mark_saved();
  draft_.refresh_drafts(host_.workspace().get());
  host_.set_status("Report prepared and archived locally. Review the result and exceptions.");
}

void ImportPage::report_calculation_failure(const QString& message) {
  // Busy state and status line are settled before the error box opens, so the window behind it
  // already shows the outcome.
  host_.set_busy(false);
  host_.set_status("Calculation could not finish");
  host_.dialogs().show_error(host_.main_window(), "Corvalen", message);
}

}  // namespace corvalen::desktop
