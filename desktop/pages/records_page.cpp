// The record pages' shared table and editors.
#include "desktop/pages/records_page.h"

#include "core/errors.h"
#include "desktop/contract_draft.h"
#include "desktop/record_editor.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

// Keeps a table in step with one list of the draft and opens editors on its records. A record is
// identified by its position in that list: show_records writes the position as the row id,
// edit_selected reads it back and edit_record uses it. The subclass supplies the cells through
// row_of and must call build_table before anything uses the table.
RecordsPage::RecordsPage(ui::PanelHost& host, ContractDraft& draft, std::string kind)
    : host_(host), draft_(draft), kind_(std::move(kind)) {}

void RecordsPage::build_table(QWidget* page, const std::vector<QString>& columns) {
  table = ui::table(page, columns);
  QObject::connect(&draft_, &ContractDraft::records_changed, page, [this] { show_records(); });
  QObject::connect(&draft_, &ContractDraft::loaded, page, [this] {
    // Editors of the records of the contract being left would write into the new one.
    for (RecordEditor* editor : editors()) editor->discard();
    show_records();
  });
}

// Rebuilds the whole table, so the row ids match the positions again after a record is added or
// removed.
void RecordsPage::show_records() {
  const Json& records = draft_.records(kind_);
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (std::size_t i = 0; i < records.size(); ++i) {
    ids.push_back(QString::number(i));
    rows.push_back(row_of(records[i]));
  }
  table->set_rows(std::move(ids), std::move(rows));
}

void RecordsPage::edit_selected() {
  const QString selected = table->selected_id();
  if (selected.isEmpty()) throw Error("Select a record first");
  edit_record(static_cast<std::size_t>(selected.toULongLong()));
}

// Without an index the editor starts from an empty object.
RecordEditor* RecordsPage::edit_record(std::optional<std::size_t> index) {
  if (host_.busy()) throw Error("Wait for the current report before editing records");
  Json record = Json::object();
  if (index) {
    const Json& list = draft_.config().at(kind_);
    // A position can outlive its record, so it is checked again here: with two records, index 2 is
    // refused.
    if (!list.is_array() || *index >= list.size()) throw Error("Select a record first");
    // This is a copy, so the editor does not hold a reference into the draft's list.
    record = list[*index];
  }
  auto* editor = new RecordEditor(host_, draft_, kind_, index, std::move(record));
  editor->window()->show();
  editor->window()->raise();
  return editor;
}

std::vector<RecordEditor*> RecordsPage::editors() const {
  std::vector<RecordEditor*> open;
  // Editors are found through Qt's object tree, so the page keeps no list of its own. Discarded
  // ones may still be in the tree and are skipped.
  for (RecordEditor* editor : host_.main_window()->findChildren<RecordEditor*>()) {
    if (!editor->discarded() && editor->kind() == kind_) open.push_back(editor);
  }
  return open;
}

}  // namespace corvalen::desktop
