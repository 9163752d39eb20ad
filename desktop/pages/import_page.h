// The "Import & mapping" page: the source profiles, column mappings, coverage and source files
// (a section of the contract draft), the source preview and the background calculation.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desktop/calculation_runner.h"
#include "desktop/contract_draft.h"
#include "desktop/pages/page.h"
#include "gui/widgets.h"

class QLabel;
class QPushButton;
class QWidget;

namespace corvalen::ui {
class PanelHost;
}

namespace corvalen::desktop {

// The profile fields of each source kind, and the coverage fields of each coverage kind.
extern const ui::Schema PROFILE_FIELDS;
extern const ui::Schema COVERAGE_FIELDS;
// One free-text field per required normalized field of the kind, in code point order, labelled
// with the field name in sentence case ("labor_cost" -> "Labor cost").
ui::Schema mapping_fields(const std::string& kind);

class ImportPage : public Page, public ContractDraft::Section {
 public:
  ImportPage(ui::PanelHost& host, ContractDraft& draft, QWidget* page);

  // "Select CSV / XLSX files": the complete source set of one kind.
  void select_sources(const std::string& kind);
  // "Preview first file": the first rows of the kind's first file under the profile shown.
  void preview_source(const std::string& kind);
  // "Import and calculate": nothing while busy; otherwise the calculation starts in the runner.
  void start_calculation();
  // The reaction to a failed calculation; the self-check replaces it with its own.
  std::function<void(const QString& message)> calculation_failed = [this](const QString& message) {
    report_calculation_failure(message);
  };
  // The page's own reaction: idle again, "Calculation could not finish" and the error box.
  void report_calculation_failure(const QString& message);
  CalculationRunner& runner() { return runner_; }
  // Puts the calculated report on display; the shell sets it.
  std::function<void(std::shared_ptr<const ShownReport> report)> display_report;

  void load(const Json& config) override;
  void apply(Json& config) const override;
  void busy_changed(bool busy) override;
  void workspace_locked() override;

  // "payroll", "subcontractors" -> the profile form, the column-mapping form and the file label.
  std::map<std::string, ui::FactForm*> profile_forms;
  std::map<std::string, ui::FactForm*> mapping_forms;
  std::map<std::string, QLabel*> file_labels;
  // "payroll", "subcontractors", "government_payments" -> the coverage form.
  std::map<std::string, ui::FactForm*> coverage_forms;
  // "Import and calculate", disabled while a calculation runs.
  QPushButton* calculate_button = nullptr;

 private:
  void finish_calculation(std::shared_ptr<const ShownReport> report);

  ui::PanelHost& host_;
  ContractDraft& draft_;
  CalculationRunner runner_;
};

}  // namespace corvalen::desktop
