// The Government receipts page: allocated receipts for the full compliance window.
#include "desktop/pages/receipts_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/errors.h"
#include "desktop/contract_draft.h"
#include "desktop/record_editor.h"
#include "desktop/theme.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

// Lists the contract's Government receipts, opens editors on them and removes them from the draft.
// Adding and editing are inherited, as is the table, which calls row_of for its cells. Removal
// lives here and works by list position, so it has to deal with open editors before it changes the
// list.
ReceiptsPage::ReceiptsPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page)
    : RecordsPage(host, draft, "government_payments") {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  host.toolbar(page, {{"Add receipt", [this] { edit_record(std::nullopt); }},
                      {"Edit selected", [this] { edit_selected(); }},
                      {"Remove from draft", [this] { remove_receipt(); }}});
  box->addWidget(
      wrapped_label(page,
                    "Enter allocated Government receipts for the full compliance window. "
                    "Payroll cost is not the Government-payment denominator.",
                    930));
  build_table(page, {"Receipt ID", "Contract", "Date", "Amount", "Materials", "Evidence"});
  table->setObjectName("receipt_tree");
  table->setAccessibleName("Government receipts");
}

// The order of the cells must match the column titles given to build_table.
std::vector<QString> ReceiptsPage::row_of(const Json& receipt) const {
  return {ui::path_text(receipt, "id"),        ui::path_text(receipt, "contract_id"),
          ui::path_text(receipt, "date"),      ui::path_text(receipt, "amount"),
          ui::path_text(receipt, "materials"), ui::path_text(receipt, "evidence")};
}

void ReceiptsPage::remove_receipt() {
  if (host_.busy()) throw Error("Wait for the current report before editing receipts");
  const QString selected = table->selected_id();
  if (selected.isEmpty()) throw Error("Select a receipt first");
  // Nothing has changed before this question, so declining leaves the draft and the open editors
  // as they were.
  if (!host_.dialogs().ask_yes_no(host_.main_window(), "Remove draft receipt",
                                  "Remove this receipt from the current draft? Archived reports "
                                  "remain unchanged.")) {
    return;
  }
  // Row ids are list positions written as text by show_records, so "2" means the third receipt.
  const std::size_t index = selected.toULongLong();
  // The bound is tested after the dialog closes, against the list as it stands then.
  if (index >= draft_.records(kind_).size()) return;
  // Open receipt editors hold positions in this list; they would write over the wrong receipt.
  for (RecordEditor* editor : editors()) editor->discard();
  // With three receipts, removing position 1 moves the one at 2 down to 1, so the editors had to
  // be closed before this call.
  draft_.remove_record(kind_, index);
}

}  // namespace corvalen::desktop
