// The "Overview" page: the workspace's protection line, the entry buttons and the saved contracts.
#pragma once

#include "desktop/pages/page.h"

class QLabel;
class QWidget;

namespace corvalen::ui {
class PanelHost;
class Table;
}  // namespace corvalen::ui

namespace corvalen::desktop {

class ContractDraft;
class ExpiringEvidenceList;

class OverviewPage : public Page {
 public:
  OverviewPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page);

  // "New contract": the blank contract, after the unsaved-draft question.
  void new_contract();
  // "Open configuration": a contract file the user chooses.
  void open_configuration();
  // "Open selected contract": the saved draft selected in the table.
  void open_draft();
  // "Open report package": verifies and shows a package folder the user chooses.
  void open_report();

  void workspace_changed() override;

  QLabel* protection_label = nullptr;
  // The saved local contracts; row ids index the draft's saved drafts.
  ui::Table* draft_tree = nullptr;
  // The SSE evidence of the edited contract's subcontractors that is about to run out.
  ExpiringEvidenceList* expiring = nullptr;

 private:
  void show_drafts();

  ui::PanelHost& host_;
  ContractDraft& draft_;
};

}  // namespace corvalen::desktop
