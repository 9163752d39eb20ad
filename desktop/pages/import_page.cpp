// The Import & mapping page: one group per source kind (buttons, file label, profile form and
// column mapping), then one group per coverage kind.
#include "desktop/pages/import_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/import_profile_fields.h"
#include "desktop/app.h"
#include "desktop/theme.h"
#include "engine/source.h"

namespace corvalen::desktop {

const ui::Schema PROFILE_FIELDS = [] {
  ui::Schema fields;
  for (const ImportProfileField& field : IMPORT_PROFILE_FIELDS)
    fields.push_back(
        {std::string(field.key), std::string(field.label), {}, std::string(field.default_text)});
  return fields;
}();

const ui::Schema COVERAGE_FIELDS = {
    {"start", "Complete from (YYYY-MM-DD)", {}, ""},
    {"end", "Complete through (YYYY-MM-DD)", {}, ""},
    {"complete", "Complete source coverage confirmed", {"", "Yes", "No"}, ""},
    {"evidence", "Reconciliation / coverage evidence", {}, ""},
};

ui::Schema mapping_fields(const std::string& kind) {
  std::vector<std::string> names = REQUIRED.at(kind);
  std::sort(names.begin(), names.end());
  ui::Schema fields;
  for (const std::string& name : names) {
    std::string label = name;
    for (char& c : label) {
      if (c == '_')
        c = ' ';
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z')
      label[0] = static_cast<char>(label[0] - 'a' + 'A');
    fields.push_back({name, label, {}, ""});
  }
  return fields;
}

namespace {

QGroupBox* group(QWidget* parent, const QString& title) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(title);
  box->setAccessibleName(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(0);
  static_cast<QVBoxLayout*>(parent->layout())->addSpacing(8);
  static_cast<QVBoxLayout*>(parent->layout())->addWidget(box);
  static_cast<QVBoxLayout*>(parent->layout())->addSpacing(8);
  return box;
}

const std::map<std::string, QString> SOURCE_TITLES = {
    {"payroll", "Payroll / timekeeping"}, {"subcontractors", "Subcontractor payments / time"}};
const std::map<std::string, QString> COVERAGE_TITLES = {
    {"payroll", "Payroll work coverage"},
    {"subcontractors", "Subcontractor payment coverage"},
    {"government_payments", "Government receipt coverage"}};

}  // namespace

ImportPage::ImportPage(CorvalenApp& app, QWidget* page) {
  QWidget* buttons =
      app.toolbar(page, {{"Save draft", [&app] { app.save_config(); }},
                         {"Import and calculate", [&app] { app.start_calculation(); }}});
  calculate_button = buttons->findChild<QPushButton*>("Import and calculate");
  QWidget* inner = ui::scroll_area(page);
  for (const std::string& kind : SOURCE_KINDS) {
    QGroupBox* box = group(inner, SOURCE_TITLES.at(kind));
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    app.toolbar(box, {{"Select CSV / XLSX files", [&app, kind] { app.select_sources(kind); }},
                      {"Preview first file", [&app, kind] { app.preview_source(kind); }}});
    QLabel* files = wrapped_label(box, "No files selected", 890);
    files->setObjectName(QString::fromStdString(kind) + " files");
    files->setAccessibleName(files->objectName());
    files->setTextFormat(Qt::PlainText);
    layout->addWidget(files);
    file_labels[kind] = files;
    auto* profile = new ui::FactForm(box, PROFILE_FIELDS);
    profile->setObjectName(QString::fromStdString(kind) + " profile");
    layout->addWidget(profile);
    profile_forms[kind] = profile;
    auto* heading = new QLabel("Map each required field to its exact source-column heading", box);
    heading->setObjectName(QString::fromStdString(kind) + " mapping heading");
    set_text_style(heading, 10, true);
    set_padding(heading, 0, 12, 0, 4);
    layout->addWidget(heading);
    auto* mapping = new ui::FactForm(box, mapping_fields(kind));
    mapping->setObjectName(QString::fromStdString(kind) + " mapping");
    layout->addWidget(mapping);
    mapping_forms[kind] = mapping;
  }
  for (const std::string& kind : COVERAGE_KINDS) {
    QGroupBox* box = group(inner, COVERAGE_TITLES.at(kind));
    auto* form = new ui::FactForm(box, COVERAGE_FIELDS);
    form->setObjectName(QString::fromStdString(kind) + " coverage");
    box->layout()->addWidget(form);
    coverage_forms[kind] = form;
  }
  static_cast<QVBoxLayout*>(inner->layout())->addStretch(1);
}

}  // namespace corvalen::desktop
