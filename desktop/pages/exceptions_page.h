// The "Exceptions" page: every flagged issue of the displayed package.
#pragma once

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

class ExceptionsPage {
 public:
  ExceptionsPage(CorvalenApp& app, QWidget* page);
};

}  // namespace corvalen::desktop
