// The History page: the workspace's runs, newest first, with their run ids as row ids.
#include "desktop/pages/history_page.h"

#include "desktop/app.h"
#include "gui/widgets.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

HistoryPage::HistoryPage(CorvalenApp& app, QWidget* page) : app_(app) {
  app.toolbar(page, {{"Refresh", [&app] { app.refresh_history(); }},
                     {"Open selected run", [&app] { app.open_history(); }},
                     {"Record submission reference", [&app] { app.record_submission(); }}});
  history_tree = ui::table(page, {"Contract", "Month", "Status", "Created", "Run ID"});
  history_tree->setObjectName("history_tree");
  history_tree->setAccessibleName("History");
  QObject::connect(history_tree, &ui::Table::row_activated, &app,
                   [&app](const QString&) { app.handle([&app] { app.open_history(); }); });
}

void HistoryPage::refresh() {
  history_tree->clear_rows();
  const Json runs = app_.workspace()->history();
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (const Json& run : runs) {
    auto cell = [&](const char* key) {
      auto it = run.find(key);
      return it == run.end() ? QString() : ui::plain_text(*it);
    };
    ids.push_back(cell("run_id"));
    rows.push_back(
        {cell("contract_id"), cell("month"), cell("status"), cell("created_at"), cell("run_id")});
  }
  history_tree->set_rows(std::move(ids), std::move(rows));
}

void HistoryPage::clear() { history_tree->clear_rows(); }

}  // namespace corvalen::desktop
