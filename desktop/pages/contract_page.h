// The "Contract setup" page: the contract form under its notice, a section of the contract draft.
#pragma once

#include "core/json.h"
#include "desktop/contract_draft.h"
#include "desktop/pages/page.h"

class QWidget;

namespace corvalen::ui {
class FactForm;
class PanelHost;
}  // namespace corvalen::ui

namespace corvalen::desktop {

class ContractPage : public Page, public ContractDraft::Section {
 public:
  ContractPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page);

  // "Save local draft": saves the contract as shown as a draft of the workspace.
  void save();

  void load(const Json& config) override;
  void apply(Json& config) const override;

  ui::FactForm* form = nullptr;

 private:
  ui::PanelHost& host_;
  ContractDraft& draft_;
};

}  // namespace corvalen::desktop
