// The Contract setup page: "Save local draft", the fixed-values notice and the contract form.
#include "desktop/pages/contract_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/forms.h"
#include "desktop/theme.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

// Builds the contract form in a scroll area and joins it to the shared draft as one of its
// sections. The draft exchanges data with the form through load and apply, and saving goes through
// the draft, not the form. Registration comes last because both overrides use the form pointer
// unchecked.
ContractPage::ContractPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page)
    : host_(host), draft_(draft) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  host.toolbar(page, {{"Save local draft", [this] { save(); }}});
  QLabel* notice = wrapped_label(
      page,
      "USD · FAR clause Oct 2022 · Payment basis. Confirm FAR 52.219-14 against your contract. If "
      "unsure, leave the answer blank and consult your contracting officer or compliance adviser. "
      "OCC form applicability is confirmed separately under Contractor facts in OCC preparation.",
      940);
  notice->setObjectName("contract_notice");
  set_padding(notice, 0, 0, 0, 8);
  box->addWidget(notice);
  auto* holder = new QWidget(page);
  box->addWidget(holder, 1);
  QWidget* inner = ui::scroll_area(holder);
  form = new ui::FactForm(inner, CONTRACT_FIELDS);
  form->setObjectName("contract_form");
  form->layout()->setContentsMargins(4, 0, 4, 0);
  auto* inner_box = static_cast<QVBoxLayout*>(inner->layout());
  inner_box->addWidget(form);
  inner_box->addStretch(1);
  draft.add_section(this);
}

// The workspace is looked up at each save, so a switch made since construction is respected. If
// saving throws, the saved status is not set.
void ContractPage::save() {
  draft_.save(*host_.workspace());
  host_.set_status(DRAFT_SAVED_STATUS);
}

void ContractPage::load(const Json& config) { form->load(config); }

// Writes the form's values into the caller's config, the reverse of load.
void ContractPage::apply(Json& config) const { form->apply(config); }

}  // namespace corvalen::desktop
