// The entity and receipt editor window and its apply step.
#include "desktop/record_editor.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/contract_draft.h"
#include "desktop/forms.h"
#include "desktop/theme.h"
#include "gui/panel_host.h"

namespace corvalen::desktop {

namespace {

// Edits a copy of one record in a non-modal window and writes it to the draft only after the
// checks here have passed. The constructor fills a form and, for entities, a text box holding one
// alias per line; apply() reads both back, compares the id with the other records of the list,
// stores the record and closes the window. Two free functions convert between the alias lines and
// their JSON array. The editor lives as long as its window, and the discarded flag stops an
// apply() once closing has begun.
constexpr const char* MAPPING_MESSAGE = "Each mapping needs source system | external key";

}  // namespace

Json parse_identity_mappings(const QString& text) {
  Json aliases = Json::array();
  // Trimming the whole text first keeps a final line break from counting as a faulty blank line.
  const QString whole = text.trimmed();
  if (whole.isEmpty()) return aliases;
  for (const QString& line : whole.split('\n')) {
    const QStringList parts = line.split('|');
    // split() keeps empty parts, so "erp | V-12" gives two, while a blank line between mappings
    // gives one and "a | b | c" three; both of those are refused.
    if (parts.size() != 2) throw Error(MAPPING_MESSAGE);
    const QString system = parts[0].trimmed();
    const QString key = parts[1].trimmed();
    if (system.isEmpty() || key.isEmpty()) throw Error(MAPPING_MESSAGE);
    aliases.push_back(Json::object(
        {{"source_system", system.toStdString()}, {"external_key", key.toStdString()}}));
  }
  return aliases;
}

QString identity_mapping_text(const Json& aliases) {
  QStringList lines;
  // Anything but an array, such as the null of a record without aliases, gives an empty text.
  if (aliases.is_array()) {
    for (const Json& alias : aliases) {
      lines << ui::plain_text(get_path(alias, "source_system", Json())) + " | " +
                   ui::plain_text(get_path(alias, "external_key", Json()));
    }
  }
  return lines.join('\n');
}

// The host and the draft are held by reference and must outlive the editor, which is a child of
// the main window. No index means a new record.
RecordEditor::RecordEditor(ui::PanelHost& host, ContractDraft& draft, std::string kind,
                           std::optional<std::size_t> index, Json record)
    : QObject(host.main_window()),
      host_(host),
      draft_(draft),
      kind_(std::move(kind)),
      index_(index),
      record_(std::move(record)) {
  const bool entity = kind_ == "entities";
  window_ = new QWidget(host.main_window(), Qt::Window);
  window_->setObjectName(entity ? "entity_editor" : "receipt_editor");
  window_->setWindowTitle(entity ? "Entity details" : "Government receipt");
  window_->setWindowModality(Qt::NonModal);
  window_->setAttribute(Qt::WA_DeleteOnClose);
  ui::fit_to_screen(window_, QSize(810, 750));
  style_window(window_);
  // Runs however the window goes away. Clearing the pointer keeps discard() off a dead window, and
  // the flag keeps apply() off the form and text box that died with it.
  connect(window_, &QObject::destroyed, this, [this] {
    window_ = nullptr;
    discarded_ = true;
    deleteLater();
  });

  auto* box = new QVBoxLayout(window_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* holder = new QWidget(window_);
  box->addWidget(holder, 1);
  QWidget* inner = ui::scroll_area(holder);
  auto* inner_box = static_cast<QVBoxLayout*>(inner->layout());

  form_ = new ui::FactForm(inner, entity ? ENTITY_FIELDS : PAYMENT_FIELDS);
  form_->layout()->setContentsMargins(18, 15, 18, 15);
  form_->load(record_);
  inner_box->addWidget(form_);
  // Tracks the last input so that Tab runs from the form through the mappings, if there are any,
  // to Apply and then Close.
  QWidget* last = form_->input(form_->fields().back().path);

  if (entity) {
    auto* label =
        new QLabel("Exact identity mappings: source system | external key (one per line)", inner);
    set_padding(label, 18, 0, 18, 0);
    inner_box->addWidget(label);
    mappings_ = new QPlainTextEdit(inner);
    mappings_->setObjectName("Exact identity mappings");
    mappings_->setAccessibleName("Exact identity mappings: source system | external key");
    // Tab moves on to the next control instead of typing a tab character into the mappings.
    mappings_->setTabChangesFocus(true);
    mappings_->setPlainText(identity_mapping_text(get_path(record_, "aliases", Json())));
    const QFontMetrics metrics(ui::ui_font(10));
    mappings_->setMinimumWidth(metrics.averageCharWidth() * 60);
    mappings_->setFixedHeight(metrics.lineSpacing() * 4 + 18);
    label->setBuddy(mappings_);
    auto* mapping_holder = new QWidget(inner);
    auto* mapping_box = new QVBoxLayout(mapping_holder);
    mapping_box->setContentsMargins(18, 8, 18, 8);
    mapping_box->addWidget(mappings_);
    inner_box->addWidget(mapping_holder);
    QWidget::setTabOrder(last, mappings_);
    last = mappings_;
  }
  inner_box->addStretch(1);

  auto* bottom = new QWidget(window_);
  auto* bottom_box = new QHBoxLayout(bottom);
  bottom_box->setContentsMargins(18, 12, 18, 12);
  apply_button_ = make_button(bottom, "Apply to draft", true);
  bottom_box->addWidget(apply_button_);
  bottom_box->addStretch(1);
  QPushButton* close = ui::close_button(bottom, window_);
  bottom_box->addWidget(close);
  box->addWidget(bottom);
  ui::set_default_button(window_, apply_button_);
  QWidget::setTabOrder(last, apply_button_);
  QWidget::setTabOrder(apply_button_, close);
  connect(apply_button_, &QPushButton::clicked, this,
          [this] { host_.handle([this] { apply(); }); });
  form_->input(form_->fields().front().path)->setFocus();
}

void RecordEditor::apply() {
  if (discarded_) return;
  if (host_.busy()) throw Error("Wait for the current report before applying edits");
  // The form writes into a copy, so a refusal further down leaves record_ as it was and the user
  // can correct the input and apply again.
  Json changed = record_;
  form_->apply(changed);
  const Json id = get_path(changed, "id", Json());
  if (id.is_null() || (id.is_string() && id.get<std::string>().empty())) {
    throw Error("A persistent record ID is required");
  }
  const Json& list = member(draft_.config(), kind_);
  if (!list.is_null() && !list.is_array())
    throw Error("The " + kind_ + " of this configuration are not a list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The record's own place is skipped, or saving it with its id unchanged would count as a
    // duplicate. A new record has no index and is compared with the whole list.
    if (index_ && i == *index_) continue;
    if (list[i].is_object() && list[i].contains("id") && json_equal(list[i]["id"], id)) {
      throw Error("That record ID already exists");
    }
  }
  if (kind_ == "entities") {
    // The text box replaces the aliases as a whole. A faulty line throws here, still before the
    // draft is touched.
    changed["aliases"] = parse_identity_mappings(mappings_->toPlainText());
    if (json_equal(get_path(changed, "kind", Json()), Json("employee")))
      changed.erase("sse_verification");
  }
  // Comes after every check because it is the step that changes the draft.
  draft_.put_record(kind_, index_, std::move(changed));
  discard();
  host_.set_status("Record updated in draft. Save the contract or calculate to retain it.");
}

void RecordEditor::discard() {
  discarded_ = true;
  // Hiding takes effect at once, but deletion waits for the event loop, since apply() can get here
  // from a click on a button inside this very window.
  if (window_ != nullptr) {
    window_->hide();
    window_->deleteLater();
  }
}

}  // namespace corvalen::desktop
