// The "Import & mapping" page: the source profiles, column mappings, coverage and source files.
// The window's collect_config and load_config read and fill the forms kept here by kind.
#pragma once

#include <map>
#include <string>

class QLabel;
class QWidget;

namespace corvalen::ui {
class FactForm;
}

namespace corvalen::desktop {

class CorvalenApp;

class ImportPage {
 public:
  ImportPage(CorvalenApp& app, QWidget* page);

  // "payroll", "subcontractors" -> the profile form, the column-mapping form and the file label.
  std::map<std::string, ui::FactForm*> profile_forms;
  std::map<std::string, ui::FactForm*> mapping_forms;
  std::map<std::string, QLabel*> file_labels;
  // "payroll", "subcontractors", "government_payments" -> the coverage form.
  std::map<std::string, ui::FactForm*> coverage_forms;
};

}  // namespace corvalen::desktop
