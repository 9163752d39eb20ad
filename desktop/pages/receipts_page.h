// The "Government receipts" page: the receipt table, its editor and removal.
#pragma once

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

class ReceiptsPage {
 public:
  ReceiptsPage(CorvalenApp& app, QWidget* page);
};

}  // namespace corvalen::desktop
