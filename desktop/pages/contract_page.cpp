// The Contract setup page: "Save local draft", the fixed-values notice and the contract form.
#include "desktop/pages/contract_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/app.h"
#include "desktop/forms.h"
#include "desktop/theme.h"

namespace corvalen::desktop {

// Fills the page from top to bottom with a toolbar, a notice and a scrollable form built from
// CONTRACT_FIELDS. The form pointer is stored in app.contract_form, so this object keeps no state
// and other code reaches the form through app. The page must already have a QVBoxLayout, because
// the cast is unchecked.
ContractPage::ContractPage(CorvalenApp& app, QWidget* page) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  app.toolbar(page, {{"Save local draft", [&app] { app.save_config(); }}});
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
  // The stretch factor gives the form area all the spare height, while the notice keeps its own.
  box->addWidget(holder, 1);
  QWidget* inner = ui::scroll_area(holder);
  app.contract_form = new ui::FactForm(inner, CONTRACT_FIELDS);
  app.contract_form->setObjectName("contract_form");
  app.contract_form->layout()->setContentsMargins(4, 0, 4, 0);
  auto* inner_box = static_cast<QVBoxLayout*>(inner->layout());
  inner_box->addWidget(app.contract_form);
  // Keeps the form at the top when the scroll area is taller than it.
  inner_box->addStretch(1);
}

}  // namespace corvalen::desktop
