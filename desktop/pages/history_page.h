// The "History" page: every archived run of the workspace, opening one and recording its
// submission reference.
#pragma once

#include "desktop/pages/page.h"

class QWidget;

namespace corvalen::ui {
class PanelHost;
class Table;
}  // namespace corvalen::ui

namespace corvalen::desktop {

class HistoryPage : public Page {
 public:
  HistoryPage(ui::PanelHost& host, QWidget* page);

  // "Refresh": reloads the history table from the workspace.
  void refresh();
  // "Open selected run": shows the selected run's stored package.
  void open_history();
  // "Record submission reference" of the selected run.
  void record_submission();

  // Read again whenever the page is shown (a history that cannot be read must not escape a click).
  void shown() override;
  // Removes every row.
  void workspace_locked() override;

  ui::Table* history_tree = nullptr;

 private:
  ui::PanelHost& host_;
};

}  // namespace corvalen::desktop
