// The "Results" page: the displayed report package, its figures and counted payments.
#pragma once

#include <QString>
#include <map>
#include <string>

#include "core/json.h"

class QLabel;
class QWidget;

namespace corvalen::ui {
class Table;
}

namespace corvalen::desktop {

class CorvalenApp;
class ResultGauge;

class ResultsPage {
 public:
  ResultsPage(CorvalenApp& app, QWidget* page);

  // Resets the Results and Exceptions pages to "No report selected".
  void clear();
  // Fills the Results and Exceptions pages from a package (the window keeps the package).
  void show_package(const Json& package);

  QLabel* result_status = nullptr;
  QLabel* result_scope = nullptr;
  // "percentage", "counted_non_sse", "denominator" -> the figure card's text.
  std::map<std::string, QLabel*> metrics;
  QLabel* workforce = nullptr;
  // The reconciliation's row counts in words, and the warning shown when no row was included.
  QLabel* row_counts = nullptr;
  QLabel* empty_month_warning = nullptr;
  ResultGauge* gauge = nullptr;
  QLabel* capacity = nullptr;
  ui::Table* contribution_tree = nullptr;

 private:
  CorvalenApp& app_;
};

}  // namespace corvalen::desktop
