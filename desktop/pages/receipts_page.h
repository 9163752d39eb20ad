// The "Government receipts" page: the contract's receipts, their editors and removal.
#pragma once

#include "desktop/pages/records_page.h"

namespace corvalen::desktop {

class ReceiptsPage : public RecordsPage {
 public:
  ReceiptsPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page);

  // "Remove from draft": removes the selected receipt after asking.
  void remove_receipt();

 protected:
  std::vector<QString> row_of(const Json& receipt) const override;
};

}  // namespace corvalen::desktop
