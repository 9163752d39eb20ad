// The History page: the workspace's runs, newest first, with their run ids as row ids, under the
// compliance trend of one contract; clicking a point of the trend selects its run in the table.
#include "desktop/pages/history_page.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QVBoxLayout>
#include <set>

#include "core/errors.h"
#include "core/json_access.h"
#include "desktop/pages/next_steps.h"
#include "desktop/theme.h"
#include "desktop/trend_chart.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

// Keeps a table of the workspace's runs and a trend chart in step with each other. refresh() is
// where rows arrive: it fills the table and contracts_, the map from run to contract that
// update_trend() uses to choose what to plot. A change of the table's selection leads to
// update_trend(), and a click on a chart point selects a row, which comes back through that same
// signal. Opening a run and recording a submission reference both act on the selected row id.
HistoryPage::HistoryPage(ui::PanelHost& host, QWidget* page) : host_(host) {
  host.toolbar(page, {{"Refresh", [this] { refresh(); }},
                      {"Open selected run", [this] { open_history(); }},
                      {"Record submission reference", [this] { record_submission(); }}});
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  trend_heading = new QLabel(page);
  trend_heading->setObjectName("trend_heading");
  trend_heading->setTextFormat(Qt::PlainText);
  set_text_style(trend_heading, 12, true);
  box->addWidget(trend_heading);
  trend_chart = new TrendChart(page);
  box->addWidget(trend_chart);
  history_tree = ui::table(page, {"Contract", "Month", "Status", "Created", "Run ID"});
  history_tree->setObjectName("history_tree");
  history_tree->setAccessibleName("History");
  QObject::connect(history_tree, &ui::Table::row_activated, page,
                   [this](const QString&) { host_.handle([this] { open_history(); }); });
  QObject::connect(history_tree->selectionModel(), &QItemSelectionModel::selectionChanged, page,
                   [this] { host_.handle([this] { update_trend(); }); });
  QObject::connect(trend_chart, &TrendChart::run_selected, page,
                   [this](const QString& run_id) { history_tree->select_id(run_id); });
  // There are no rows yet, so this call puts the empty chart and the plain heading in place.
  update_trend();
}

void HistoryPage::refresh() {
  // The selection survives a refresh when its run is still listed.
  const QString selected = history_tree->selected_id();
  history_tree->clear_rows();
  contracts_.clear();
  // Forgetting the shown contract gets past the early return in update_trend(), so the chart is
  // read again even if the same contract comes up and a newly added run can appear.
  trend_contract_.clear();
  const Json runs = host_.workspace()->history();
  std::vector<QString> ids;
  std::vector<std::vector<QString>> rows;
  for (const Json& run : runs) {
    auto cell = [&](const char* key) { return ui::plain_text(member(run, key)); };
    ids.push_back(cell("run_id"));
    rows.push_back(
        {cell("contract_id"), cell("month"), cell("status"), cell("created_at"), cell("run_id")});
    // The map must be complete before a row is selected below, because the selection signal makes
    // update_trend() look up the run here.
    contracts_[cell("run_id")] = cell("contract_id");
  }
  history_tree->set_rows(std::move(ids), std::move(rows));
  // Restoring the selection updates the chart through the selection signal. With nothing to
  // restore, or a run that is no longer listed, the update has to be made directly.
  if (selected.isEmpty() || !history_tree->select_id(selected)) update_trend();
}

void HistoryPage::update_trend() {
  QString contract;
  const auto selected = contracts_.find(history_tree->selected_id());
  if (selected != contracts_.end()) {
    contract = selected->second;
  } else {
    // The set folds repeated contracts together. Three runs of contract A leave one entry, so A is
    // shown without a selection; runs of A and B leave two, and contract stays empty.
    std::set<QString> all;
    for (const auto& [run, id] : contracts_) all.insert(id);
    if (all.size() == 1) contract = *all.begin();
  }
  // Moving between runs of one contract needs no new read. An empty contract goes on, since its
  // heading still depends on whether the table has runs.
  if (contract == trend_contract_ && !contract.isEmpty()) return;
  trend_contract_ = contract;
  if (contract.isEmpty()) {
    trend_chart->set_trend(Json::array());
    trend_heading->setText(contracts_.empty()
                               ? QString("Compliance trend")
                               : QString("Compliance trend \u00B7 select a run to see its "
                                         "contract's months"));
    return;
  }
  trend_heading->setText("Compliance trend \u00B7 " + contract);
  trend_chart->set_trend(host_.workspace()->trend(contract.toStdString()));
}

void HistoryPage::open_history() {
  const QString run_id = history_tree->selected_id();
  if (run_id.isEmpty()) return;
  if (!host_.confirm_report_change()) return;
  host_.display_run(run_id.toStdString());
  host_.set_status(REPORT_OPENED_STATUS);
}

void HistoryPage::record_submission() {
  const QString run_id = history_tree->selected_id();
  // Unlike open_history(), which returns quietly, a missing selection is reported here as an
  // error.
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

void HistoryPage::workspace_locked() {
  history_tree->clear_rows();
  // With the map empty, update_trend() finds no contract, clears the chart and returns before it
  // would ask the workspace for a trend.
  contracts_.clear();
  trend_contract_.clear();
  update_trend();
}

}  // namespace corvalen::desktop
