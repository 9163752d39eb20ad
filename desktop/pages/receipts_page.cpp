// The Government receipts page. Its table binds no double-click: "Edit selected" opens a receipt.
#include "desktop/pages/receipts_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/app.h"
#include "desktop/theme.h"

namespace corvalen::desktop {

// Builds the receipts page in the layout the page already has: three buttons, a hint and the
// receipt table, whose pointer goes to app.receipt_tree. The buttons forward to the application
// object, which owns the steps.
ReceiptsPage::ReceiptsPage(CorvalenApp& app, QWidget* page) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  // "government_payments" must match the configuration key, because RecordEditor uses its kind to
  // find the list it writes to.
  app.toolbar(page,
              {{"Add receipt", [&app] { app.edit_record("government_payments", std::nullopt); }},
               {"Edit selected", [&app] { app.edit_selected("government_payments"); }},
               {"Remove from draft", [&app] { app.remove_receipt(); }}});
  box->addWidget(
      wrapped_label(page,
                    "Enter allocated Government receipts for the full compliance window. "
                    "Payroll cost is not the Government-payment denominator.",
                    930));
  app.receipt_tree =
      ui::table(page, {"Receipt ID", "Contract", "Date", "Amount", "Materials", "Evidence"});
  app.receipt_tree->setObjectName("receipt_tree");
  app.receipt_tree->setAccessibleName("Government receipts");
}

}  // namespace corvalen::desktop
