// The "Overview" page: the workspace's protection line, the entry buttons and the saved contracts.
#pragma once

class QLabel;
class QString;
class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

class OverviewPage {
 public:
  OverviewPage(CorvalenApp& app, QWidget* page);

  void show_protection_status(const QString& text);
  QLabel* protection_label = nullptr;
};

}  // namespace corvalen::desktop
