// The "History" page: every archived run of the workspace, the compliance trend of one contract's
// runs, opening a run and recording its submission reference.
#pragma once

#include <QString>
#include <map>

#include "desktop/pages/page.h"

class QLabel;
class QWidget;

namespace corvalen::ui {
class PanelHost;
class Table;
}  // namespace corvalen::ui

namespace corvalen::desktop {

class TrendChart;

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
  // The trend of the selected run's contract, or of the only contract; its heading names it.
  QLabel* trend_heading = nullptr;
  TrendChart* trend_chart = nullptr;
  // The contract the chart shows; empty when it shows none.
  QString trend_contract() const { return trend_contract_; }

 private:
  // Shows the trend of the selected run's contract, or of the only contract of the table.
  void update_trend();

  ui::PanelHost& host_;
  // Run id -> contract id of the rows in the table.
  std::map<QString, QString> contracts_;
  QString trend_contract_;
};

}  // namespace corvalen::desktop
