// What the two record pages (People & vendors, Government receipts) share: a table of one list of
// the contract draft, kept current with the draft, and the record editors of that list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "core/json.h"
#include "desktop/pages/page.h"

class QWidget;

namespace corvalen::ui {
class PanelHost;
class Table;
}  // namespace corvalen::ui

namespace corvalen::desktop {

class ContractDraft;
class RecordEditor;

class RecordsPage : public Page {
 public:
  // The records of `kind` ("entities" or "government_payments") of the draft.
  RecordsPage(ui::PanelHost& host, ContractDraft& draft, std::string kind);

  // Opens an editor on record `index`, or on a new record when there is none.
  RecordEditor* edit_record(std::optional<std::size_t> index);
  // "Edit selected": the selected row's record (Error "Select a record first" when none).
  void edit_selected();
  // The open editors of this page's records.
  std::vector<RecordEditor*> editors() const;

  ui::Table* table = nullptr;

 protected:
  // Builds the table under `page` and keeps it current with the draft.
  void build_table(QWidget* page, const std::vector<QString>& columns);
  // The cells of one record's row.
  virtual std::vector<QString> row_of(const Json& record) const = 0;
  void show_records();

  ui::PanelHost& host_;
  ContractDraft& draft_;
  const std::string kind_;
};

}  // namespace corvalen::desktop
