// The "Results" page: the displayed report package, its figures and counted payments, and the
// report operations on it (export, source detail).
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "desktop/pages/page.h"
#include "desktop/report_display.h"
#include "desktop/shown_report.h"

class QLabel;
class QWidget;

namespace corvalen::ui {
class PanelHost;
class Table;
}  // namespace corvalen::ui

namespace corvalen::desktop {

class PlanAheadBox;
class ResultGauge;
class TrendChart;

// One figure card of the Results page: its key (the object name of its value), its title and the
// text of the package that it shows.
struct ResultFigure {
  const char* key;
  const char* title;
  std::string ResultTexts::*text;
};
// The figure cards, left to right.
const std::vector<ResultFigure>& result_figures();

class ResultsPage : public Page {
 public:
  ResultsPage(ui::PanelHost& host, QWidget* page);

  // "Export package": writes the displayed package into a folder and verifies it.
  void export_report();
  // "View all source rows".
  void show_sources();
  // The source cells of the selected counted payment.
  void contribution_detail();
  // "Save summary as PDF" and "Export review workbook": the shown run's reviewer output, written
  // where the user chooses (never inside a protected workspace's folder).
  void save_summary();
  void export_workbook();

  void package_shown(const std::shared_ptr<const ShownReport>& report) override;
  void workspace_changed() override;

  QLabel* result_status = nullptr;
  QLabel* result_scope = nullptr;
  // Figure key ("percentage", "counted_non_sse", "denominator") -> the figure card's text.
  std::map<std::string, QLabel*> metrics;
  QLabel* workforce = nullptr;
  // The reconciliation's row counts in words, and the warning shown when no row was included.
  QLabel* row_counts = nullptr;
  QLabel* empty_month_warning = nullptr;
  ResultGauge* gauge = nullptr;
  QLabel* capacity = nullptr;
  ui::Table* contribution_tree = nullptr;
  // Shown for a protected workspace: the reviewer outputs are not encrypted.
  QLabel* unencrypted_note = nullptr;
  // The plan from the shown run's figures, and the small trend of its contract.
  PlanAheadBox* plan_box = nullptr;
  TrendChart* trend_chart = nullptr;

 private:
  // Writes one reviewer output of the shown run to a file the user chooses.
  void save_output(bool pdf);
  // The plan basis and the trend of the shown package's run and contract, from the workspace.
  void show_insights(const Json& package);

  // Resets the page to "No report selected".
  void clear();
  void show_report(const ShownReport& report);

  ui::PanelHost& host_;
  std::shared_ptr<const ShownReport> report_;
};

}  // namespace corvalen::desktop
