// The "Contract setup" page: the contract form under its notice.
#pragma once

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

class ContractPage {
 public:
  ContractPage(CorvalenApp& app, QWidget* page);
};

}  // namespace corvalen::desktop
