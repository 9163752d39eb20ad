// The History page: the workspace's runs, newest first, with their run ids as row ids.
#include "desktop/pages/history_page.h"

#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/pages/next_steps.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

HistoryPage::HistoryPage(ui::PanelHost& host, QWidget* page) : host_(host) {
  host.toolbar(page, {{"Refresh", [this] { refresh(); }},
                      {"Open selected run", [this] { open_history(); }},
                      {"Record submission reference", [this] { record_submission(); }}});
  history_tree = ui::table(page, {"Contract", "Month", "Status", "Created", "Run ID"});
  history_tree->setObjectName("history_tree");
  history_tree->setAccessibleName("History");
  QObject::connect(history_tree, &ui::Table::row_activated, page,
                   [this](const QString&) { host_.handle([this] { open_history(); }); });
}

void HistoryPage::refresh() {
  history_tree->clear_rows();
  const Json runs = host_.workspace()->history();
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (const Json& run : runs) {
    auto cell = [&](const char* key) { return ui::plain_text(member(run, key)); };
    ids.push_back(cell("run_id"));
    rows.push_back(
        {cell("contract_id"), cell("month"), cell("status"), cell("created_at"), cell("run_id")});
  }
  history_tree->set_rows(std::move(ids), std::move(rows));
}

void HistoryPage::open_history() {
  const QString run_id = history_tree->selected_id();
  if (run_id.isEmpty()) return;
  if (!host_.confirm_report_change()) return;
  host_.display_package(host_.workspace()->package(run_id.toStdString()));
  host_.set_status(REPORT_OPENED_STATUS);
}

void HistoryPage::record_submission() {
  const QString run_id = history_tree->selected_id();
  if (run_id.isEmpty()) throw Error("Select a historical run first");
  const std::optional<QString> reference = host_.dialogs().ask_text(
      host_.main_window(), "Customer submission reference",
      "Enter the reference from your completed filing. This does not sign or submit the report.");
  if (!reference) return;
  host_.workspace()->record_submission(run_id.toStdString(), reference->toStdString());
  host_.set_status("Customer submission reference recorded locally.");
}

void HistoryPage::shown() {
  host_.handle([this] { refresh(); });
}

void HistoryPage::workspace_locked() { history_tree->clear_rows(); }

}  // namespace corvalen::desktop
