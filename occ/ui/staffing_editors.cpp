// The scope and worker editors of the OCC page, and the new staffing facts they start from.
#include "occ/ui/staffing_editors.h"

#include <openssl/rand.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

#include "core/errors.h"
#include "core/json_access.h"
#include "core/values.h"
#include "gui/theme.h"
#include "occ/occ_prepare.h"
#include "occ/ui/occ_page.h"
#include "storage/workspace.h"

namespace corvalen::ui {
namespace {

// Builds the two dialogs that edit staffing facts, and makes the empty staffing object and line
// ids they need. The base dialog remembers digests of the report and staffing bytes and the
// workspace it was opened on, and guard() compares them again before an edit goes through. Each
// editor fills its widgets from the panel's data, then on apply writes them into a copy and hands
// that to the panel's apply_data. The dialog closes after that call returns, so an exception on
// the way leaves it open with the user's input. Button clicks and window closing are routed
// through the host's handle().
const char* const UNSUPPORTED_WORKER =
    "This imported worker has an unsupported structure; correct its source file";

// The click runs the action through host.handle, not directly. The connection has the parent as
// its context, so it ends when the parent is destroyed, while the host is held by reference and
// must outlive the button.
QPushButton* action_button(QWidget* parent, PanelHost& host, const QString& label, Action action) {
  auto* button = new QPushButton(label, parent);
  name_widget(button, label);
  QObject::connect(button, &QPushButton::clicked, parent,
                   [&host, action = std::move(action)] { host.handle(action); });
  return button;
}

// The label, its text selectable with the mouse (editors' instructions can be copied).
QLabel* selectable(QLabel* label) {
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A page of a tab: a vertical layout on a plain frame.
QVBoxLayout* column(QWidget* widget) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

}  // namespace

// The period is rebuilt from its start and end alone, so other keys of the report's period are not
// carried over.
Json blank(const Json& report) {
  const Json& period = member(report, "reporting_period");
  Json staffing = Json::object();
  staffing["schema_version"] = "1";
  staffing["template_id"] = occ::TEMPLATE_ID;
  staffing["contract_id"] = member(report, "contract_id");
  staffing["period"] = Json{{"start", member(period, "start")}, {"end", member(period, "end")}};
  staffing["contractor"] = Json::object();
  // Null, not false, keeps an unanswered confirmation distinct from a "No".
  staffing["applicability_confirmed"] = nullptr;
  staffing["applicability_evidence"] = "";
  staffing["coverage_confirmed"] = nullptr;
  staffing["coverage_evidence"] = "";
  staffing["workers"] = Json::array();
  return staffing;
}

// Draws 16 random bytes, fixes the version and variant bits, then writes each byte as two digits
// without dashes, so an id is 5 + 32 = 37 characters long.
std::string new_line_id() {
  std::array<unsigned char, 16> uuid{};
  // RAND_bytes returns 1 on success. Carrying on after a failure could give the same id twice,
  // since the array starts as zeros.
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
    throw Error("The system's secure random source failed");
  }
  // Replaces the high half of the byte and keeps the low half random: 0xab becomes 0x0b | 0x40 =
  // 0x4b.
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);  // version 4
  // Sets the top two bits to 10 and keeps the other six: 0xff becomes 0x3f | 0x80 = 0xbf.
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id = "line-";
  for (unsigned char byte : uuid) {
    // The high half goes first, so 0x4b is written "4b".
    id += HEX[byte >> 4];
    id += HEX[byte & 0x0f];
  }
  return id;
}

// ---- Editor ----

Editor::Editor(TreasuryPanel& panel, const QString& title)
    : QDialog(panel.host().main_window()), panel_(panel) {
  // Comes first, so that a busy or locked page, or one without a report, stops the constructor
  // before anything is recorded or built.
  panel.require_report();
  report_digest_ = panel.report_digest();
  // Stays empty when no staffing bytes are loaded, which guard() treats as a state of its own.
  if (panel.staffing_bytes) source_digest_ = digest(*panel.staffing_bytes);
  // Held weakly, so an open editor does not keep a closed workspace alive.
  workspace_ = panel.host().workspace();

  setAttribute(Qt::WA_DeleteOnClose);
  name_widget(this, title);
  setWindowTitle(title);
  setMinimumSize(850, 500);
  QScreen* screen = panel.host().main_window() ? panel.host().main_window()->screen()
                                               : QGuiApplication::primaryScreen();
  // Offsets from the screen's own corner, so the dialog opens on the main window's monitor: a
  // screen starting at (1920, 0) gives (1940, 20).
  if (screen) move(screen->geometry().topLeft() + QPoint(20, 20));
  fit_to_screen(this, QSize(1000, 600));

  setProperty("corvalen_window", true);  // the window background of the theme
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  body_ = new QWidget(this);
  layout->addWidget(body_, 1);
  auto* bar = new QWidget(this);
  layout->addWidget(bar);
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(0, 8, 0, 0);
  PanelHost& host = panel.host();
  QPushButton* apply_button =
      action_button(bar, host, "Apply to staffing draft", [this] { apply(); });
  apply_button->setProperty("primary", true);
  bar_layout->addWidget(apply_button);
  bar_layout->addWidget(action_button(bar, host, "Cancel", [this] { cancel(); }));
  bar_layout->addStretch(1);
}

// Compares content digests, so reloading identical bytes still passes. An editor opened without
// staffing bytes fails once some are loaded, because an empty optional differs from a filled one.
void Editor::guard() const {
  const std::shared_ptr<WorkspaceBase> now = panel_.host().workspace();
  // The expired() test matters when there is no current workspace: a dead weak pointer locks to
  // null and would otherwise compare equal to it.
  const bool same_workspace = !workspace_.expired() && workspace_.lock() == now;
  std::optional<std::string> source;
  if (panel_.staffing_bytes) source = digest(*panel_.staffing_bytes);
  // The null test stands before the digest comparison, so a missing report ends the check there.
  if (!same_workspace || panel_.current_report() == nullptr ||
      panel_.report_digest() != report_digest_ || source != source_digest_) {
    throw Error(EDITOR_CHANGED_MESSAGE);
  }
}

void Editor::cancel() {
  if (panel_.host().dialogs().ask_yes_no(this, "Discard this edit?",
                                         "Close this editor without applying its changes?")) {
    finish();
  }
}

void Editor::show_editor() { open(); }

// Calls the base class's reject() by name to get past the override below, which would ask. The
// dialog's result is therefore Rejected even after a successful apply, so a caller cannot tell the
// two apart by it.
void Editor::finish() {
  finished_ = true;
  QDialog::reject();
}

// Escape and the window manager's close button both land here: they act as Cancel.
void Editor::reject() {
  // Once finish() has begun, a further reject() during closing passes straight through, so the
  // user is not asked again.
  if (finished_) {
    QDialog::reject();
    return;
  }
  // The base reject() is not called here, so the dialog stays open unless cancel() gets a yes.
  panel_.host().handle([this] { cancel(); });
}

// ---- ScopeEditor ----

ScopeEditor::ScopeEditor(TreasuryPanel& panel) : Editor(panel, "OCC contractor and form facts") {
  QVBoxLayout* layout = column(body());
  layout->addWidget(selectable(wrapped_label(
      body(),
      "OCC instrument dated August 6, 2026 \u00b7 The selected report supplies the contract and "
      "period.\n"
      "Check your awarded contract and attachments. If you cannot confirm this revision, leave the "
      "answer blank "
      "and consult your contracting officer or compliance adviser. Word export stays blocked.",
      900)));
  auto* holder = new QWidget(body());
  layout->addWidget(holder, 1);
  QWidget* inner = scroll_area(holder);
  form_ = new FactForm(inner, SCOPE_FIELDS);
  if (inner->layout()) inner->layout()->addWidget(form_);
  // Staffing must already be loaded in the panel when this editor is opened; the base constructor
  // checks the report alone.
  form_->load(*panel.data);
  show_editor();
}

void ScopeEditor::apply() {
  guard();
  // Edits go into a copy, so a failure below leaves the panel's data untouched.
  Json staffing = *panel_.data;
  // A missing contractor passes, but one that is present as null, text or a list is refused, since
  // form keys such as contractor.uei lie beneath it. Testing contains() first keeps operator[]
  // from inserting the key.
  if (staffing.contains("contractor") && !staffing["contractor"].is_object()) {
    throw Error(
        "The imported contractor facts have an unsupported structure; correct the staffing source "
        "file");
  }
  form_->apply(staffing);
  panel_.apply_data(staffing);
  finish();
}

// ---- WorkerEditor ----

WorkerEditor::WorkerEditor(TreasuryPanel& panel, std::optional<std::size_t> index)
    : Editor(panel, "OCC worker facts and hours"), index_(index) {
  if (index_) {
    const Json& workers = member(*panel.data, "workers");
    if (!workers.is_array() || *index_ >= workers.size()) throw Error(UNSUPPORTED_WORKER);
    record_ = workers[*index_];
  } else {
    // The id is made on opening, so it stays the same through repeated attempts to apply and is
    // dropped on cancel.
    record_ = Json{{"line_id", new_line_id()}, {"allocations", Json::array()}};
  }
  // Must come before the key lookup below, which needs an object.
  if (!record_.is_object()) throw Error(UNSUPPORTED_WORKER);
  // A worker without the key starts with an empty list, while a key holding null or another
  // non-list is refused by the next check.
  allocations_ = record_.contains("allocations") ? record_["allocations"] : Json::array();
  if (!allocations_.is_array()) throw Error(UNSUPPORTED_WORKER);

  QVBoxLayout* layout = column(body());
  tabs_ = new QTabWidget(body());
  name_widget(tabs_, "OCC worker facts and hours");
  layout->addWidget(tabs_);

  auto* facts = new QWidget(tabs_);
  column(facts)->setContentsMargins(8, 8, 8, 8);
  QWidget* inner = scroll_area(facts);
  form_ = new FactForm(inner, WORKER_FIELDS);
  if (inner->layout()) inner->layout()->addWidget(form_);
  form_->load(record_);
  tabs_->addTab(facts, "Worker facts");

  auto* hours = new QWidget(tabs_);
  QVBoxLayout* hours_layout = column(hours);
  hours_layout->setContentsMargins(10, 10, 10, 4);
  hours_layout->setSpacing(8);
  hours_layout->addWidget(selectable(
      wrapped_label(hours,
                    "Choose an imported work record and enter this worker\u2019s share of its "
                    "hours. Subcontractor records may be split across workers. No allocation is "
                    "selected automatically.",
                    880)));

  record_choice_ = new QComboBox(hours);
  name_widget(record_choice_, "Source record");
  record_choice_->setEditable(false);
  record_choice_->setMinimumContentsLength(90);
  // Sizes the box from the 90-character minimum, not from its entries, so a long ledger does not
  // have to be measured.
  record_choice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  const Json& report = panel.require_report();
  const Json& period = member(report, "reporting_period");
  const Json& start = member(period, "start");
  const Json& end = member(period, "end");
  const Json& ledger = member(report, "monthly_ledger");
  QStringList entries;
  // If a period end is not text or the ledger is not a list, the chooser stays empty and the
  // editor still opens.
  if (start.is_string() && end.is_string() && ledger.is_array()) {
    const std::string& from = start.get_ref<const std::string&>();
    const std::string& to = end.get_ref<const std::string&>();
    for (const Json& row : ledger) {
      const Json& work_date = member(row, "work_date");
      if (!work_date.is_string()) continue;
      const std::string& date = work_date.get_ref<const std::string&>();
      // Compares as text, which matches date order for YYYY-MM-DD, and includes both ends: for
      // 2026-08-01 to 2026-08-31, the 31st stays and 2026-09-01 is skipped.
      if (date < from || date > to) continue;
      QStringList parts;
      for (const char* key :
           {"kind", "source_system", "record_id", "entity_id", "work_date", "hours"}) {
        parts << plain_text(member(row, key));
      }
      entries << parts.join(" | ") + " imported hours";
      // Pushed in step with entries, so a position in the drop-down is also the position in
      // choices_. add_allocation() relies on this, and a skipped row must add to neither.
      choices_.push_back(
          {member(row, "kind"), member(row, "source_system"), member(row, "record_id")});
    }
  }
  record_choice_->addItems(entries);  // one model insertion, however long the ledger
  // Must follow addItems, because Qt selects the first item when an empty combo box is filled.
  record_choice_->setCurrentIndex(-1);
  hours_layout->addWidget(record_choice_, 0, Qt::AlignLeft);

  auto* entry_row = new QWidget(hours);
  auto* entry_layout = new QHBoxLayout(entry_row);
  entry_layout->setContentsMargins(0, 0, 0, 0);
  const QString hours_label = "Hours allocated to this worker";
  auto* label = new QLabel(hours_label, entry_row);
  entry_layout->addWidget(label);
  hours_entry_ = new QLineEdit(entry_row);
  name_widget(hours_entry_, hours_label);
  label->setBuddy(hours_entry_);
  hours_entry_->setFixedWidth(hours_entry_->fontMetrics().averageCharWidth() * 18 + 12);
  entry_layout->addWidget(hours_entry_);
  PanelHost& host = panel.host();
  entry_layout->addWidget(
      action_button(entry_row, host, "Add allocation", [this] { add_allocation(); }));
  entry_layout->addWidget(action_button(entry_row, host, "Remove selected allocation",
                                        [this] { remove_allocation(); }));
  entry_layout->addStretch(1);
  hours_layout->addWidget(entry_row);

  auto* table_holder = new QWidget(hours);
  column(table_holder);
  hours_layout->addWidget(table_holder, 1);
  allocation_table_ =
      table(table_holder, {"Source type", "Source system", "Record", "Allocated hours"});
  tabs_->addTab(hours, "Source records and hours");

  refresh_allocations();
  show_editor();
}

// Uses each allocation's position as its row id. Positions shift on removal, so the whole table is
// rebuilt after each change. A malformed entry still gets a row, which keeps ids aligned and lets
// the user remove it.
void WorkerEditor::refresh_allocations() {
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (std::size_t i = 0; i < allocations_.size(); ++i) {
    const Json& allocation = allocations_[i];
    ids.push_back(QString::number(i));
    if (allocation.is_object()) {
      rows.push_back(
          {plain_text(member(allocation, "kind")), plain_text(member(allocation, "source_system")),
           plain_text(member(allocation, "record_id")), plain_text(member(allocation, "hours"))});
    } else {
      rows.push_back({"Invalid allocation", "", "", ""});
    }
  }
  allocation_table_->set_rows(std::move(ids), std::move(rows));
}

Json WorkerEditor::records() const {
  Json out = Json::array();
  for (const Choice& c : choices_) {
    out.push_back(
        Json{{"kind", c.kind}, {"source_system", c.source_system}, {"record_id", c.record_id}});
  }
  return out;
}

// Changes this editor's own list; the panel sees nothing until apply().
void WorkerEditor::add_allocation() {
  guard();
  const int chosen = record_choice_->currentIndex();
  // The index is -1 when nothing is chosen, so the sign is tested before the cast to an unsigned
  // type.
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= choices_.size())
    throw Error("Choose a source record first");
  const Choice& choice = choices_[static_cast<std::size_t>(chosen)];
  // A record is identified by kind, source system and record id together. Hours are not compared,
  // and other workers' allocations are not looked at, as a record may be split between them.
  for (const Json& allocation : allocations_) {
    if (allocation.is_object() && member(allocation, "kind") == choice.kind &&
        member(allocation, "source_system") == choice.source_system &&
        member(allocation, "record_id") == choice.record_id) {
      throw Error(
          "That record is already allocated on this worker line. Remove it before replacing its "
          "hours.");
    }
  }
  // Parsed before the list changes, so if money() throws, the list, the typed text and the chosen
  // record all stay as they were.
  const Decimal hours = money(Json(hours_entry_->text().toStdString()), 4);
  allocations_.push_back(Json{{"kind", choice.kind},
                              {"source_system", choice.source_system},
                              {"record_id", choice.record_id},
                              {"hours", hours.plain()}});
  hours_entry_->clear();
  record_choice_->setCurrentIndex(-1);
  refresh_allocations();
}

void WorkerEditor::remove_allocation() {
  guard();
  const QString selected = allocation_table_->selected_id();
  if (selected.isEmpty()) throw Error("Select an allocation to remove");
  // The row id is the position that refresh_allocations() wrote. After removing 1 from 0, 1, 2,
  // the old 2 becomes 1, so the table must be refreshed before another removal.
  const auto position = static_cast<std::size_t>(selected.toULongLong());
  allocations_.erase(allocations_.begin() + static_cast<std::ptrdiff_t>(position));
  refresh_allocations();
}

void WorkerEditor::apply() {
  guard();
  Json staffing = *panel_.data;
  // Starts from the record as opened, so line_id and other keys the form does not cover are
  // carried along.
  Json record = record_;
  form_->apply(record);
  record["allocations"] = allocations_;
  Json& workers = staffing["workers"];
  // The stored position is used without a new bounds check; it relies on guard() having found the
  // staffing bytes unchanged since opening.
  if (index_) {
    workers[*index_] = std::move(record);
  } else {
    workers.push_back(std::move(record));
  }
  panel_.apply_data(staffing);
  finish();
}

}  // namespace corvalen::ui
