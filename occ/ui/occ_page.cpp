// The OCC page: staffing state for the displayed report, its two tables, drafts and exports.
#include "occ/ui/occ_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <charconv>
#include <utility>

#include "core/errors.h"
#include "core/json_access.h"
#include "gui/theme.h"
#include "io/files.h"
#include "occ/occ_drafts.h"
#include "occ/occ_export.h"
#include "occ/occ_prepare.h"
#include "occ/occ_render.h"
#include "storage/workspace.h"

namespace corvalen::ui {
namespace {

namespace fs = std::filesystem;

// Holds one staffing document beside the report on display and decides what can be done with it.
// New, imported, loaded and edited staffing all go through receive, which parses it, prepares it
// against the report, fills both tables and tries a full render to learn whether a Word draft is
// possible. clear forgets the staffing; reset also forgets what was cached about the report.
// Actions check the host's state through require_report and signal refusals by throwing Error.
// Editors return their changes through the same path, so tables, buttons and hints follow the
// stored bytes.
const char* const NO_REPORT = "Unlock the workspace and open or calculate a report first";
const char* const NO_STAFFING = "Start new staffing or load a saved draft first";
const char* const NO_EXPORT_STAFFING = "Load staffing facts first";
const char* const ROUTING_MESSAGE =
    "Review this item against the selected report and source records. For report exceptions, "
    "correct contract "
    "facts, mappings or source files and calculate again. For hour reconciliation or layout, "
    "select the affected "
    "worker under Workers and hours. For a contract, period or template mismatch, start a new "
    "staffing draft for "
    "the correct report.";

// An empty optional marks a fact that is not set, which the detail window can then tell apart from
// text.
std::optional<QString> detail_value(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return plain_text(value);
}

QString key_label(const std::string& key) {
  QString label = q(key);
  label.replace('_', ' ');
  return label;
}

// One row per leaf of a preparation line, labelled by its path of keys and positions.
void flatten(const Json& value, const QString& label, std::vector<DetailRow>& rows) {
  // Nested keys are joined with slashes, so the start inside billing_period becomes "billing
  // period / start". An empty object or array produces no row.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const QString key = key_label(it.key());
      flatten(it.value(), label.isEmpty() ? key : label + " / " + key, rows);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Positions are shown from 1, so the first element of an array reads " / 1" after its label.
      flatten(value[i], label + " / " + QString::number(i + 1), rows);
    }
  } else {
    rows.push_back({label, detail_value(value)});
  }
}

// "/workers/N" followed by "/" or the end: the roster position N.
std::optional<std::optional<std::size_t>> worker_pointer(const std::string& field) {
  // Two layers of optional give three answers. The outer one is empty when the field is not a
  // worker pointer; the inner one is empty when it is, but the number does not fit.
  // "/workers/12/last_name" gives 12, while "/workers", "/workers/" and "/workers/12x" are not
  // worker pointers.
  static const std::string prefix = "/workers/";
  if (!field.starts_with(prefix)) return std::nullopt;
  std::size_t end = prefix.size();
  while (end < field.size() && field[end] >= '0' && field[end] <= '9') ++end;
  if (end == prefix.size() || (end < field.size() && field[end] != '/')) return std::nullopt;
  std::size_t index = 0;
  // from_chars reports overflow instead of wrapping, so an enormous number cannot come back as a
  // small, valid-looking position.
  const auto [ptr, error] =
      std::from_chars(field.data() + prefix.size(), field.data() + end, index);
  if (error != std::errc() || ptr != field.data() + end)
    return std::optional<std::size_t>();  // beyond any roster
  return std::optional<std::size_t>(index);
}

// Calls `shown` each time the watched widget is shown.
class ShownWatcher : public QObject {
 public:
  // The parent owns the watcher, so it needs no separate deletion.
  ShownWatcher(QObject* parent, std::function<void()> shown)
      : QObject(parent), shown_(std::move(shown)) {}

 protected:
  // Only observes: the event is passed on and reaches the widget as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) shown_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> shown_;
};

}  // namespace

// The moment comes from the caller, so the name follows the panel's own clock.
std::string export_folder_name(std::chrono::system_clock::time_point moment) {
  return "Corvalen-OCC-" + local_stamp(moment, true);
}

// Builds the page from top to bottom and ends with reset. reset writes to the labels, buttons and
// tables, so every one of them has to exist by then.
TreasuryPanel::TreasuryPanel(PanelHost& host, QWidget* page) : host_(host), page_(page) {
  auto* layout = qobject_cast<QBoxLayout*>(page->layout());
  if (!layout) layout = new QVBoxLayout(page);
  // The callback holds a plain pointer to this panel, which must therefore live for as long as the
  // page can be shown.
  page->installEventFilter(new ShownWatcher(page, [this] { look_up_draft(); }));

  layout->addWidget(wrapped_label(
      page, "OCC monthly workforce report \u00b7 retained August 2026 instrument", 850));
  layout->addWidget(wrapped_label(
      page,
      "Confirm that your contract uses this form under Contractor facts. Worker facts and "
      "hours must be supplied explicitly. The officer reviews the personnel-cost "
      "certification separately from the FAR payment calculation."));
  context_label_ = wrapped_label(page, "");
  context_label_->setObjectName("Report context");
  QFont context_font = context_label_->font();
  context_font.setBold(true);
  context_label_->setFont(context_font);
  layout->addSpacing(6);
  layout->addWidget(context_label_);
  layout->addSpacing(6);

  layout->addWidget(host.toolbar(page, {{"New staffing", [this] { new_staffing(); }},
                                        {"Load saved draft", [this] { load_saved(); }},
                                        {"Save staffing draft", [this] { save_draft(); }},
                                        {"Import staffing file", [this] { load_file(); }}}));

  auto* exports = new QWidget(page);
  auto* exports_layout = new QHBoxLayout(exports);
  exports_layout->setContentsMargins(0, 8, 0, 0);
  exports_layout->setSpacing(8);
  // Both export buttons start disabled and differ only in the flag copied into their handler. The
  // work runs inside the host's handle call, as it does for row activation.
  auto export_button = [&](const QString& label, bool include_docx) {
    auto* button = new QPushButton(label, exports);
    name_widget(button, label);
    button->setEnabled(false);
    QObject::connect(button, &QPushButton::clicked, exports, [this, include_docx] {
      host_.handle([this, include_docx] { choose_export(include_docx); });
    });
    exports_layout->addWidget(button);
    return button;
  };
  word_button_ = export_button("Export unsigned Word draft", true);
  review_button_ = export_button("Export review details", false);
  // What the buttons above and beside it need first, kept current with the page.
  next_step_label_ = wrapped_label(exports, "");
  next_step_label_->setObjectName("next_step");
  exports_layout->addSpacing(4);
  exports_layout->addWidget(next_step_label_, 1, Qt::AlignVCenter);
  layout->addWidget(exports);

  summary_label_ = wrapped_label(page, "");
  summary_label_->setObjectName("Staffing summary");
  layout->addSpacing(6);
  layout->addWidget(summary_label_);
  layout->addSpacing(8);

  tabs_ = new QTabWidget(page);
  name_widget(tabs_, "OCC workforce report tabs");
  layout->addWidget(tabs_, 1);

  auto* workers_tab = new QWidget(tabs_);
  auto* workers_layout = new QVBoxLayout(workers_tab);
  workers_layout->addWidget(
      host.toolbar(workers_tab, {{"Contractor facts", [this] { edit_scope(); }},
                                 {"Add worker", [this] { add_worker(); }},
                                 {"Edit worker", [this] { edit_worker(); }},
                                 {"Remove worker", [this] { remove_worker(); }},
                                 {"Source details", [this] { worker_detail(); }}}));
  // A line identifier is "line-" and 32 hexadecimal digits: its column shows it whole.
  // Users know a worker by ID and name; the internal line identifier comes last.
  workers_table_ =
      table(workers_tab, {"Worker", "Name", "Employer", "Hours", "Labor category", "Line"},
            {{"Worker", 120},
             {"Name", 180},
             {"Employer", 130},
             {"Hours", 100},
             {"Labor category", 260},
             {"Line", 290}});
  name_widget(workers_table_, "Workers and hours");
  // The activated row's id is ignored, because worker_detail reads the table's current selection
  // itself.
  QObject::connect(workers_table_, &Table::row_activated, workers_tab,
                   [this](const QString&) { host_.handle([this] { worker_detail(); }); });
  tabs_->addTab(workers_tab, "Workers and hours");

  auto* items_tab = new QWidget(tabs_);
  auto* items_layout = new QVBoxLayout(items_tab);
  items_layout->addWidget(
      host.toolbar(items_tab, {{"Correct selected item", [this] { correct_issue(); }}}));
  // correct_issue reads the field from the second column, and receive fills rows in this order, so
  // the three places must change together.
  items_table_ = table(items_tab, {"State", "Field", "Issue"}, {{"Issue", 530}, {"Field", 240}});
  name_widget(items_table_, "Items needing attention");
  QObject::connect(items_table_, &Table::row_activated, items_tab,
                   [this](const QString&) { host_.handle([this] { correct_issue(); }); });
  tabs_->addTab(items_tab, "Items needing attention");

  layout->addSpacing(4);
  layout->addWidget(
      wrapped_label(page, QString(UNENCRYPTED_EXPORTS) +
                              " The Word draft is unsigned and requires officer review. Save "
                              "staffing drafts to retain them in workspace backups."));
  reset();
}

QString TreasuryPanel::context_text() const { return context_label_->text(); }
QString TreasuryPanel::summary_text() const { return summary_label_->text(); }

// The pointer leads into the package the host holds and is valid only while that package stays in
// place. A monthly report that is not an object counts as none.
const Json* TreasuryPanel::current_report() const {
  const Json* package = host_.package();
  if (!package) return nullptr;
  const Json& report = member(*package, "monthly_report");
  return report.is_object() ? &report : nullptr;
}

// Serves the texts in clear and next_step_text; actions and lookups use current_report instead.
const Json* TreasuryPanel::report_head() const {
  const Json* head = host_.shown_head();
  if (!head) return nullptr;
  const Json& report = member(*head, "monthly_report");
  return report.is_object() ? &report : nullptr;
}

// Cached by the report's address, so repeated calls do not hash the report again. An address can
// be reused by a later package, which is why reset empties the cache. The returned reference is to
// the cached string, and its content changes with the next report.
const std::string& TreasuryPanel::report_digest() const {
  const Json* report = current_report();
  if (!report) {
    digest_of_ = nullptr;
    report_digest_.clear();
  } else if (digest_of_ != report || report_digest_.empty()) {
    report_digest_ = digest(*report);
    digest_of_ = report;
  }
  return report_digest_;
}

// Drops the staffing and everything derived from it, but keeps the report digest and the
// saved-draft answer. receive calls this for the same report, where both still hold.
void TreasuryPanel::clear() {
  staffing_bytes.reset();
  prepared.reset();
  data.reset();
  dirty = false;
  saved_etag.reset();
  exportable = false;
  workers_table_->clear_rows();
  items_table_->clear_rows();
  word_button_->setEnabled(false);
  review_button_->setEnabled(false);
  if (const Json* report = report_head()) {
    // Missing or non-text facts show a placeholder, so an incomplete report can still be
    // displayed.
    auto text_or = [](const Json& value, const char* missing) {
      return value.is_string() ? q(value.get_ref<const std::string&>()) : QString(missing);
    };
    const Json& period = member(*report, "reporting_period");
    context_label_->setText("Contract: " + text_or(member(*report, "contract_id"), "Missing") +
                            " \u00b7 " + text_or(member(period, "start"), "Missing start") +
                            " to " + text_or(member(period, "end"), "Missing end"));
    summary_label_->setText(
        "Start new staffing or load a saved draft for this report. Unknown facts stay blank.");
  } else {
    context_label_->setText("No report selected");
    summary_label_->setText("Calculate a report or open one from History or Overview first.");
  }
  // Comes last because the text depends on the fields reset above.
  next_step_label_->setText(next_step_text());
}

// The first unmet need wins, from report to staffing to open items to saving. Edited staffing with
// open items is therefore told about the items, not about saving.
QString TreasuryPanel::next_step_text() const {
  if (report_head() == nullptr)
    return "Needs a report first: calculate one, or open one from History or Overview.";
  if (!data) {
    // The saved-draft answer has three states. When it is unknown, the empty optional equals
    // neither true nor false, and the general hint below is used.
    if (saved_draft_ == true)
      return "A staffing draft is saved for this report: Load saved draft continues it.";
    if (saved_draft_ == false)
      return "No staffing draft is saved for this report yet: start with New staffing or Import "
             "staffing file.";
    return "Start with New staffing, Load saved draft or Import staffing file.";
  }
  if (!exportable)
    return "The Word draft waits until every item needing attention is resolved; review details "
           "can be exported now.";
  if (dirty) return "Save the staffing draft to keep these edits. The Word draft can be exported.";
  return "The unsigned Word draft can be exported; officer review is still required.";
}

void TreasuryPanel::reset() {
  // The window calls this whenever it displays another package: the cached digest goes with it.
  digest_of_ = nullptr;
  report_digest_.clear();
  saved_draft_.reset();
  draft_looked_up_ = false;
  clear();
  // A page already on screen gets no further show event, so the lookup is made here.
  if (page_->isVisible()) look_up_draft();
}

// Whether the report on display has a saved draft, for the next-step hint only. Asked when the
// page is first seen with that report rather than on every display, since opening a protected
// archive derives its key each time. An archive that cannot be read leaves the hint general, and
// Load saved draft then shows why.
void TreasuryPanel::look_up_draft() {
  // The early returns leave the flag unset, so a busy host or locked workspace only postpones the
  // question to a later showing of the page.
  if (draft_looked_up_ || host_.busy()) return;
  const std::shared_ptr<WorkspaceBase> workspace = host_.workspace();
  const Json* report = current_report();
  if (!report || !workspace || workspace->locked()) return;
  // Set before the attempt, so a failing archive is not opened again each time the page is shown;
  // reset allows a new try.
  draft_looked_up_ = true;
  try {
    saved_draft_ = occ::drafts::load(*workspace, *report).has_value();
  } catch (const std::exception&) {
    saved_draft_.reset();
  }
  next_step_label_->setText(next_step_text());
}

// Common entry check of the actions. Being busy is reported first, since the report may be about
// to change. The returned reference points into the host's package.
const Json& TreasuryPanel::require_report() const {
  if (host_.busy()) throw Error("Wait for the current report to finish");
  const std::shared_ptr<WorkspaceBase> workspace = host_.workspace();
  const Json* report = current_report();
  if (!workspace || workspace->locked() || !report) throw Error(NO_REPORT);
  return *report;
}

// The one way staffing enters the panel. The bytes are kept as given next to their parsed form,
// because saving and exporting use the bytes while editing uses the parsed data.
void TreasuryPanel::receive(const std::string& bytes, bool is_dirty,
                            const std::optional<std::string>& etag) {
  const Json& report = require_report();
  Json parsed = load_json(bytes, false);
  // Parsing and preparing come before clear, so input that cannot be read or prepared throws while
  // the present staffing is still in place.
  Json preparation = occ::prepare(report, parsed);

  // This empties staffing_bytes and saved_etag, so a caller must not pass either of those members
  // by reference; it would be gone before the assignments below.
  clear();
  staffing_bytes = bytes;
  data = std::move(parsed);
  dirty = is_dirty;
  saved_etag = etag;

  const Json& lines = preparation.at("lines");
  std::vector<QString> line_ids;
  std::vector<std::vector<QString>> line_rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    QStringList name;
    for (const char* key : {"first_name", "last_name"}) {
      // Null names are skipped, so a worker with only a last name is shown without a leading
      // blank.
      if (!member(line, key).is_null()) name << plain_text(member(line, key));
    }
    // The row id is the position in the prepared lines; selected_index and worker_detail turn it
    // back into a number.
    line_ids.push_back(QString::number(i));
    line_rows.push_back(
        {plain_text(member(line, "worker_id")), name.join(' '),
         plain_text(member(line, "employer_id")), plain_text(member(line, "hours_worked")),
         plain_text(member(line, "labor_category")), plain_text(member(line, "line_id"))});
  }
  workers_table_->set_rows(std::move(line_ids), std::move(line_rows));

  const Json& exceptions = preparation.at("exceptions");
  std::vector<QString> item_ids;
  std::vector<std::vector<QString>> item_rows;
  for (std::size_t i = 0; i < exceptions.size(); ++i) {
    const Json& item = exceptions[i];
    item_ids.push_back(QString::number(i));
    item_rows.push_back({plain_text(member(item, "state")), plain_text(member(item, "field")),
                         plain_text(member(item, "message"))});
  }

  try {
    // A complete trial render whose bytes are thrown away. Only its success matters: it finds what
    // preparation does not check, such as a value that needs too many wrapped lines.
    occ::render_prepared(preparation);
    exportable = true;
  } catch (const Error& refusal) {
    // With exceptions present, the refusal only repeats what the table already lists. Without any,
    // the refusal itself becomes the single item, with id 0. Its field is no pointer, so
    // correcting it leads to the general routing message.
    if (exceptions.empty()) {
      item_ids.push_back(QString::number(item_ids.size()));
      item_rows.push_back({"REVIEW REQUIRED", "Form layout", q(refusal.what())});
    }
  }
  // Filled after the trial render, because that may have added a row.
  items_table_->set_rows(std::move(item_ids), std::move(item_rows));
  if (exportable) {
    word_button_->setEnabled(true);
    summary_label_->setText(
        QString::number(lines.size()) +
        " worker lines \u00b7 all imported hours reconciled. Unsigned Word draft available; "
        "officer review is still required.");
  } else {
    summary_label_->setText(
        "Word draft blocked. Review the items needing attention and correct staffing or source "
        "report facts. "
        "Review details can still be exported.");
  }
  // `lines` and `exceptions` refer into the preparation, so it is moved only after their last use.
  prepared = std::move(preparation);
  review_button_->setEnabled(true);
  // Repeats what clear did, now that data, dirty and exportable have their new values.
  next_step_label_->setText(next_step_text());
}

// True means the caller may go on. Without unsaved edits no question is asked.
bool TreasuryPanel::confirm_discard() {
  if (!dirty) return true;
  return host_.dialogs().ask_yes_no(
      host_.main_window(), "Unsaved staffing",
      "Leave the staffing edits without saving them to this workspace?");
}

// Guards actions that need staffing as well as a report, and returns the report so that callers
// need not fetch it again.
const Json& TreasuryPanel::ensure_data() const {
  const Json& report = require_report();
  if (!data) throw Error(NO_STAFFING);
  return report;
}

void TreasuryPanel::load_file() {
  require_report();
  const std::optional<QString> chosen = host_.dialogs().open_file(
      host_.main_window(), "Select OCC staffing facts", {"Staffing file (*.json)"});
  // A cancelled dialog or empty choice ends quietly. load_path repeats the report check, since it
  // can also be called without the dialog.
  if (chosen && !chosen->isEmpty()) load_path(fs::path(chosen->toStdString()));
}

void TreasuryPanel::load_path(const fs::path& path) {
  require_report();
  if (!confirm_discard()) return;
  // The old staffing goes before the file is read, so a failed import leaves the page without
  // staffing. The user has agreed to that by now if there were unsaved edits.
  reset();
  receive(occ::read_staffing_file(path, "Staffing file exceeds the 10 MiB limit"));
  host_.set_status("Staffing imported locally: " + q(path.filename().string()));
}

void TreasuryPanel::new_staffing() {
  const Json& report = require_report();
  if (!confirm_discard()) return;
  // Marked as unsaved from the start, so leaving an untouched new draft also asks first.
  receive(canonical(blank(report)), true);
  host_.set_status(
      "New staffing draft. Enter contractor facts and add workers; save to retain it.");
}

void TreasuryPanel::apply_data(const Json& staffing) {
  ensure_data();
  // A copy is needed: receive takes the etag by reference and clears the member before storing it.
  // Passing the member directly would lose the link to the saved draft, and the next save would go
  // out without its etag.
  const std::optional<std::string> etag = saved_etag;
  receive(canonical(staffing), true, etag);
  host_.set_status("Staffing changed. Save the staffing draft to retain these edits.");
}

void TreasuryPanel::save_draft() {
  const Json& report = ensure_data();
  // Passes the etag of the last load or save and keeps the one returned, so the next save refers
  // to this version. The bytes are present whenever data is, as receive sets both and clear drops
  // both. If saving throws, the staffing stays marked as unsaved.
  saved_etag = occ::drafts::save(*host_.workspace(), report, *staffing_bytes, saved_etag);
  dirty = false;
  // The lookup's answer is now known without opening the archive again.
  saved_draft_ = true;
  draft_looked_up_ = true;
  next_step_label_->setText(next_step_text());
  host_.set_status("Staffing draft saved in this workspace and included in its backups.");
}

void TreasuryPanel::load_saved() {
  const Json& report = require_report();
  if (!confirm_discard()) return;
  const std::optional<occ::drafts::Draft> draft = occ::drafts::load(*host_.workspace(), report);
  // Thrown before receive, so the staffing on the page stays when no draft is found.
  if (!draft) throw Error("No staffing draft is saved for this exact report. Start new staffing.");
  receive(draft->first, false, draft->second);
  host_.set_status("Saved staffing draft loaded for this report.");
}

template <typename E, typename... Args>
void TreasuryPanel::open_editor(Args&&... args) {
  editor_ = new E(*this, std::forward<Args>(args)...);
}

void TreasuryPanel::edit_scope() {
  ensure_data();
  open_editor<ScopeEditor>();
}

void TreasuryPanel::add_worker() {
  ensure_data();
  // An editor adds to a list, so a roster of another type is refused here.
  if (!member(*data, "workers").is_array())
    throw Error("The imported worker roster has an unsupported structure");
  // The empty optional stands for a new worker; edit_worker passes the position of an existing
  // one.
  open_editor<WorkerEditor>(std::optional<std::size_t>());
}

std::size_t TreasuryPanel::selected_index() const {
  ensure_data();
  const QString selected = workers_table_->selected_id();
  if (selected.isEmpty() || !prepared) throw Error("Select a worker first");
  const Json& line = prepared->at("lines").at(selected.toULongLong());
  return static_cast<std::size_t>(line.at("line_number").get<long long>() - 1);
}

void TreasuryPanel::edit_worker() {
  const std::size_t index = selected_index();
  open_editor<WorkerEditor>(std::optional<std::size_t>(index));
}

void TreasuryPanel::remove_worker() {
  const std::size_t index = selected_index();
  if (!host_.dialogs().ask_yes_no(
          host_.main_window(), "Remove worker?",
          "Remove this worker line and its hour allocations from the draft?")) {
    return;
  }
  // The edit is made on a copy. The panel's own data changes only once receive has accepted the
  // result.
  Json staffing = *data;
  Json& workers = staffing["workers"];
  workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(index));
  apply_data(staffing);
}

void TreasuryPanel::correct_issue() {
  ensure_data();
  const QString selected = items_table_->selected_id();
  if (selected.isEmpty()) throw Error("Select an item needing attention first");
  std::string field;
  for (int row = 0; row < items_table_->row_count(); ++row) {
    // The selection gives only an id, so the row is looked up again to read its field, the second
    // column.
    if (items_table_->row_id(row) == selected)
      field = items_table_->row_values(row).at(1).toStdString();
  }
  if (const auto worker = worker_pointer(field)) {
    const Json& workers = member(*data, "workers");
    // The order of the tests matters: the position must exist before it is compared, and be within
    // the roster before the entry is read. A number too large to represent ends here too.
    if (!*worker || !workers.is_array() || **worker >= workers.size() ||
        !workers[**worker].is_object()) {
      throw Error(
          "This imported worker entry is malformed. Correct the staffing source file and import it "
          "again.");
    }
    open_editor<WorkerEditor>(*worker);
  } else if (field.starts_with("/contractor/") || field.starts_with("/applicability_") ||
             field.starts_with("/coverage_")) {
    open_editor<ScopeEditor>();
  } else if (field == "/workers") {
    // A problem with the roster as a whole names no worker, so the way to resolve it is to add
    // one.
    add_worker();
  } else {
    throw Error(ROUTING_MESSAGE);
  }
}

void TreasuryPanel::worker_detail() {
  require_report();
  const QString selected = workers_table_->selected_id();
  if (selected.isEmpty() || !prepared) throw Error("Select a worker line first");
  // Shows the prepared line, including what reconciliation added, and not the staffing entry as it
  // was entered.
  const Json& line = prepared->at("lines").at(selected.toULongLong());
  // The first row serves as the heading of the two columns.
  std::vector<DetailRow> rows = {{QString("Field"), QString("Value")}};
  flatten(line, QString(), rows);
  host_.detail_window("OCC worker facts and source allocations", rows);
}

void TreasuryPanel::choose_export(bool include_docx) {
  require_report();
  // Checked before the folder dialog, so nobody picks a folder for nothing; export_to checks again
  // because it can be called directly.
  if (!staffing_bytes) throw Error(NO_EXPORT_STAFFING);
  const std::optional<QString> folder =
      host_.dialogs().choose_folder(host_.main_window(), "Choose a folder for the OCC export");
  if (!folder || folder->isEmpty()) return;
  // Each export goes into a stamped folder of its own below the chosen one.
  export_to(fs::path(folder->toStdString()) / export_folder_name(clock()), include_docx);
}

Json TreasuryPanel::export_to(const fs::path& output, bool include_docx) {
  const Json& report = require_report();
  if (!staffing_bytes) throw Error(NO_EXPORT_STAFFING);
  // Only the Word draft needs a successful trial render. Review details can be exported with items
  // still open.
  if (include_docx && !exportable)
    throw Error("Resolve staffing and layout issues before exporting a Word draft");
  // Takes the report and staffing as bytes, not the preparation shown on the page, and returns the
  // preparation belonging to the export.
  Json preparation =
      occ::export_preparation_bytes(canonical(report), *staffing_bytes, output, include_docx);
  // The status below is set only after both writing and verification have returned, so a failure
  // in either leaves no success message.
  occ::verify_preparation(output, true);
  host_.set_status("Unsigned OCC review package exported and verified: " + q(output.string()));
  return preparation;
}

}  // namespace corvalen::ui
