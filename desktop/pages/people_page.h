// The "People & vendors" page: the entity table and its editor buttons.
#pragma once

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

class PeoplePage {
 public:
  PeoplePage(CorvalenApp& app, QWidget* page);
};

}  // namespace corvalen::desktop
