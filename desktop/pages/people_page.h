// The "People & vendors" page: the contract's entities and their editors.
#pragma once

#include "desktop/pages/records_page.h"

namespace corvalen::desktop {

class ExpiringEvidenceList;

class PeoplePage : public RecordsPage {
 public:
  PeoplePage(ui::PanelHost& host, ContractDraft& draft, QWidget* page);

  // Opens the editor of the entity with that identifier; Error when there is none.
  RecordEditor* edit_entity(const std::string& entity_id);

  // The SSE evidence of the contract's subcontractors that is about to run out.
  ExpiringEvidenceList* expiring = nullptr;

 protected:
  std::vector<QString> row_of(const Json& entity) const override;
};

}  // namespace corvalen::desktop
