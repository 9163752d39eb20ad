// The expiring-evidence list: the library gives the items and their sentences; this widget only
// lays them out and hands a button's entity to the shell.
#include "desktop/evidence_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/errors.h"
#include "core/evidence_expiry.h"
#include "core/json_access.h"
#include "desktop/contract_draft.h"
#include "desktop/theme.h"
#include "gui/panel_host.h"

namespace corvalen::desktop {

ExpiringEvidenceList::ExpiringEvidenceList(ui::PanelHost& host, ContractDraft& draft,
                                           QWidget* parent)
    : QWidget(parent), host_(host), draft_(draft) {
  setObjectName("expiring_evidence");
  setAccessibleName("SSE evidence to renew");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(4);
  heading_ = new QLabel("SSE evidence to renew", this);
  heading_->setObjectName("expiring_heading");
  set_text_style(heading_, 12, true);
  set_padding(heading_, 0, 10, 0, 0);
  box->addWidget(heading_);
  items_ = new QWidget(this);
  items_box_ = new QVBoxLayout(items_);
  items_box_->setContentsMargins(0, 0, 0, 0);
  items_box_->setSpacing(4);
  box->addWidget(items_);
  connect(&draft_, &ContractDraft::loaded, this, [this] { refresh(); });
  connect(&draft_, &ContractDraft::records_changed, this, [this] { refresh(); });
  refresh();
}

void ExpiringEvidenceList::showEvent(QShowEvent* event) {
  refresh();
  QWidget::showEvent(event);
}

void ExpiringEvidenceList::refresh() {
  for (QLabel* label : labels_) {
    label->parentWidget()->hide();
    label->parentWidget()->deleteLater();
  }
  labels_.clear();
  buttons_.clear();

  // A contract without entities has no evidence to check (and a blank one has no month yet).
  if (draft_.records("entities").empty()) {
    heading_->hide();
    return;
  }
  // What the forms show, the reporting month included; the last applied values when a form holds
  // a value that cannot be stored yet.
  Json config;
  try {
    config = draft_.collect();
  } catch (const Error&) {
    config = draft_.config();
  }
  Json items = Json::array();
  QString problem;
  try {
    items = expiring_evidence(config, std::nullopt);
  } catch (const Error& error) {
    problem = QString::fromUtf8(error.what());
  }
  heading_->setVisible(!items.empty() || !problem.isEmpty());

  auto add_row = [this](const QString& text) {
    auto* row = new QWidget(items_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    QLabel* label = wrapped_label(row, text, 760);
    // One line where it fits; a long name wraps within the width.
    label->setMinimumWidth(std::min(760, label->fontMetrics().horizontalAdvance(text) + 4));
    line->addWidget(label, 0, Qt::AlignVCenter);
    items_box_->addWidget(row);
    labels_.push_back(label);
    return std::make_pair(row, line);
  };
  if (!problem.isEmpty()) {
    add_row(problem).second->addStretch(1);
    return;
  }
  for (const Json& item : items) {
    const QString sentence = q(string_or(item, "sentence"));
    const std::string entity_id = string_or(item, "entity_id");
    auto [row, line] = add_row(sentence);
    QPushButton* button = make_button(row, "Open entity");
    button->setAccessibleName("Open entity " + q(string_or(item, "name")));
    button->setAccessibleDescription(sentence);
    connect(button, &QPushButton::clicked, this, [this, entity_id] {
      host_.handle([this, entity_id] { host_.edit_entity(entity_id); });
    });
    line->addWidget(button, 0, Qt::AlignVCenter);
    line->addStretch(1);
    buttons_.push_back(button);
  }
}

std::vector<QString> ExpiringEvidenceList::sentences() const {
  std::vector<QString> texts;
  for (const QLabel* label : labels_) texts.push_back(label->text());
  return texts;
}

QPushButton* ExpiringEvidenceList::open_button(std::size_t index) const {
  return index < buttons_.size() ? buttons_[index] : nullptr;
}

}  // namespace corvalen::desktop
