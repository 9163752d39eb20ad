// The "History" page: every archived run of the workspace.
#pragma once

class QWidget;

namespace corvalen::ui {
class Table;
}

namespace corvalen::desktop {

class CorvalenApp;

class HistoryPage {
 public:
  HistoryPage(CorvalenApp& app, QWidget* page);

  // Reloads the history table from the workspace (refresh_history).
  void refresh();
  // Removes every row (the workspace was locked).
  void clear();

  ui::Table* history_tree = nullptr;

 private:
  CorvalenApp& app_;
};

}  // namespace corvalen::desktop
