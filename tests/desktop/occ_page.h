// The OCC page in the real window: a real workspace, reports calculated by it and displayed as
// the window displays them, every dialog answered by the scripted dialogs, and small helpers that
// press buttons as a user would.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/app.h"
#include "desktop/scripted_dialogs.h"
#include "occ/ui/occ_page.h"
#include "occ/ui/staffing_editors.h"
#include "storage/archive_fixtures.h"
#include "storage/workspace.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace corvalen::ui_testing {

using namespace corvalen::ui;

namespace fs = std::filesystem;

inline const char* const NO_REPORT = "Unlock the workspace and open or calculate a report first";

// The contract of the fixture reports: every fact verified, so only staffing can need attention.
inline Json verified_contract() {
  Json config = testing::archive_contract();
  config["coverage"]["payroll"]["start"] = "2026-08-01";
  return config;
}

// August payroll of employee E-1 (P-1 8 hours, P-2 `p2_hours`), subcontractor S-1's August record
// A-1 (10 hours) and its July record A-0 (4 hours, paid in August: outside the form's month).
struct Sources {
  std::string p2_hours = "7.5";
};

inline fs::path write_file(const fs::path& path, const std::string& text) {
  testing::write_bytes(path, text);
  return path;
}

using Kind = desktop::ScriptedDialogs::Kind;

struct OccPage {
  testing::Window window;
  TreasuryPanel* panel;
  QWidget* page;
  int runs = 0;
  std::size_t errors_seen = 0;

  explicit OccPage(testing::Window::Kind kind = testing::Window::Kind::Plain)
      : window(kind),
        panel(window->treasury.get()),
        page(window->pages.at("OCC workforce report")) {}

  desktop::CorvalenApp& app() { return window.app(); }
  desktop::ScriptedDialogs& dialogs() { return window.dialogs; }
  const fs::path& dir() const { return window.dir.path(); }
  QString status() { return app().status(); }
  const Json& package() { return *app().package(); }
  const Json& report() { return package().at("monthly_report"); }

  // A package calculated by the open workspace from the fixture sources.
  Json calculate(const Sources& sources = {}) {
    const std::string tag = std::to_string(++runs);
    const fs::path payroll = write_file(dir() / ("payroll-" + tag + ".csv"),
                                        "Record,Contract,Date,Employee,Hours,Cost\n"
                                        "P-1,W912-TEST-01,2026-08-03,1001,8,400.00\n"
                                        "P-2,W912-TEST-01,2026-08-04,1001," +
                                            sources.p2_hours + ",375.00\n");
    const fs::path subcontractors =
        write_file(dir() / ("subcontractors-" + tag + ".csv"),
                   "Record,Contract,Paid,Worked,Vendor,Hours,Amount,Materials,Further\n"
                   "A-1,W912-TEST-01,2026-08-10,2026-08-05,V-9,10,2000.00,0.00,0.00\n"
                   "A-0,W912-TEST-01,2026-08-12,2026-07-28,V-9,4,800.00,0.00,0.00\n");
    return app().workspace()->calculate(verified_contract(), {payroll}, {subcontractors});
  }

  // Displays a package as a finished calculation does.
  void display(const Json& shown) {
    const Json copy = shown;
    app().display_package(copy);
  }
  Json display_calculated(const Sources& sources = {}) {
    Json calculated = calculate(sources);
    display(calculated);
    return calculated;
  }

  void answer(std::initializer_list<bool> answers) {
    for (bool yes : answers) dialogs().answer_yes_no(yes);
  }
  void answer_file(const fs::path& path) {
    dialogs().answer_file(QString::fromStdString(path.string()));
  }
  void answer_folder(const fs::path& path) {
    dialogs().answer_folder(QString::fromStdString(path.string()));
  }
  // The yes/no questions asked so far.
  std::vector<desktop::ScriptedDialogs::Call> questions() {
    return dialogs().calls_of(Kind::YesNo);
  }

  // Presses the button labelled `label` inside `root` (the page by default).
  void click(const QString& label, QWidget* root = nullptr) {
    auto* button = (root ? root : page)->findChild<QPushButton*>(label);
    ASSERT_NE(button, nullptr) << label.toStdString();
    ASSERT_TRUE(button->isEnabled()) << label.toStdString();
    button->click();
  }

  // The newest error box shown since the last call, or "<no error>".
  QString last_error() {
    const QStringList errors = dialogs().errors();
    if (static_cast<std::size_t>(errors.size()) == errors_seen) return "<no error>";
    errors_seen = static_cast<std::size_t>(errors.size());
    return errors.back();
  }

  // Rows of a table as text cells.
  static std::vector<std::vector<std::string>> rows(const Table* table) {
    std::vector<std::vector<std::string>> out;
    for (int r = 0; r < table->row_count(); ++r) {
      std::vector<std::string> row;
      for (const QString& cell : table->row_values(r)) row.push_back(cell.toStdString());
      out.push_back(row);
    }
    return out;
  }
  // The Field cells of the items table.
  std::vector<std::string> item_fields() const {
    std::vector<std::string> out;
    for (const auto& row : rows(panel->items_table())) out.push_back(row.at(1));
    return out;
  }

  Json staffing() const { return load_json(*panel->staffing_bytes); }

  template <typename E>
  E* editor() const {
    return dynamic_cast<E*>(panel->editor());
  }
};

// Chooses the drop-down entry that starts with `prefix` ("payroll | PAY | P-1").
inline void choose_record(WorkerEditor* editor, const QString& prefix) {
  QComboBox* choice = editor->record_choice();
  for (int i = 0; i < choice->count(); ++i) {
    if (choice->itemText(i).startsWith(prefix)) {
      choice->setCurrentIndex(i);
      return;
    }
  }
  ADD_FAILURE() << "no record " << prefix.toStdString();
}

// Adds one allocation in the worker editor through its buttons.
inline void allocate(OccPage& page, WorkerEditor* editor, const QString& record,
                     const QString& hours) {
  choose_record(editor, record);
  editor->hours_entry()->setText(hours);
  page.click("Add allocation", editor);
}

struct WorkerFacts {
  std::string worker_id, employer_id, first_name, last_name, piv;
};

inline void fill_worker(WorkerEditor* editor, const WorkerFacts& facts) {
  FactForm* form = editor->form();
  form->set_variable("worker_id", QString::fromStdString(facts.worker_id));
  form->set_variable("employer_id", QString::fromStdString(facts.employer_id));
  form->set_variable("first_name", QString::fromStdString(facts.first_name));
  form->set_variable("last_name", QString::fromStdString(facts.last_name));
  form->set_variable("piv_number", QString::fromStdString(facts.piv));
  form->set_variable("labor_category", "Program Analyst");
  form->set_variable("labor_type", "Technical");
  form->set_variable("work_status", "Full-Time");
  form->set_variable("work_location", "Onsite");
  form->set_variable("contract_start", "2026-01-01");
  form->set_variable("contract_end", "2026-12-31");
  form->set_variable("work_email", QString::fromStdString(facts.first_name) + "@example.com");
  form->set_variable("work_phone", "(202) 555-0100");
  form->set_variable("work_address", "1 Main Street, Washington, DC 20001");
  form->set_variable("evidence", "EV-W");
}

// Enters every contractor fact and both confirmations through the scope editor.
inline void enter_scope(OccPage& page) {
  page.click("Contractor facts");
  auto* scope = page.editor<ScopeEditor>();
  ASSERT_NE(scope, nullptr);
  FactForm* form = scope->form();
  form->set_variable("contractor.uei", "ABCDEFGH1234");
  form->set_variable("contractor.company_name", "Northwind Federal");
  form->set_variable("contractor.piid", "W912-TEST-01");
  form->set_variable("contractor.evidence", "EV-SAM");
  form->set_variable("applicability_confirmed", "Yes");
  form->set_variable("applicability_evidence", "EV-APP");
  form->set_variable("coverage_confirmed", "Yes");
  form->set_variable("coverage_evidence", "EV-COV");
  page.click("Apply to staffing draft", scope);
}

// The full entry: contractor facts, the employee with both payroll days, and one subcontractor
// worker with the August subcontract record.
inline void enter_complete_staffing(OccPage& page) {
  page.click("New staffing");
  enter_scope(page);
  page.click("Add worker");
  auto* ada = page.editor<WorkerEditor>();
  ASSERT_NE(ada, nullptr);
  fill_worker(ada, {"E-1", "PRIME", "Ada", "Lovelace", "PIV-1"});
  allocate(page, ada, "payroll | PAY | P-1", "8");
  allocate(page, ada, "payroll | PAY | P-2", "7.5");
  page.click("Apply to staffing draft", ada);
  page.click("Add worker");
  auto* sub = page.editor<WorkerEditor>();
  ASSERT_NE(sub, nullptr);
  fill_worker(sub, {"W-77", "S-1", "Grace", "Hopper", "PIV-2"});
  allocate(page, sub, "subcontractors | AP | A-1", "10");
  page.click("Apply to staffing draft", sub);
}

}  // namespace corvalen::ui_testing
