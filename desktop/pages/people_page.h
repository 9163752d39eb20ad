// The "People & vendors" page: the contract's entities and their editors.
#pragma once

#include "desktop/pages/records_page.h"

namespace corvalen::desktop {

class PeoplePage : public RecordsPage {
 public:
  PeoplePage(ui::PanelHost& host, ContractDraft& draft, QWidget* page);

 protected:
  std::vector<QString> row_of(const Json& entity) const override;
};

}  // namespace corvalen::desktop
