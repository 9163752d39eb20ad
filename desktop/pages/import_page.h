// The "Import & mapping" page: the source profiles, column mappings, coverage and source files.
// The window's collect_config and load_config read and fill the forms kept here by kind.
#pragma once

#include <map>
#include <string>

#include "gui/widgets.h"

class QLabel;
class QPushButton;
class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

// The profile fields of each source kind, and the coverage fields of each coverage kind.
extern const ui::Schema PROFILE_FIELDS;
extern const ui::Schema COVERAGE_FIELDS;
// One free-text field per required normalized field of the kind, in code point order, labelled
// with the field name in sentence case ("labor_cost" -> "Labor cost").
ui::Schema mapping_fields(const std::string& kind);

class ImportPage {
 public:
  ImportPage(CorvalenApp& app, QWidget* page);

  // "payroll", "subcontractors" -> the profile form, the column-mapping form and the file label.
  std::map<std::string, ui::FactForm*> profile_forms;
  std::map<std::string, ui::FactForm*> mapping_forms;
  std::map<std::string, QLabel*> file_labels;
  // "payroll", "subcontractors", "government_payments" -> the coverage form.
  std::map<std::string, ui::FactForm*> coverage_forms;
  // "Import and calculate", disabled while a calculation runs.
  QPushButton* calculate_button = nullptr;
};

}  // namespace corvalen::desktop
