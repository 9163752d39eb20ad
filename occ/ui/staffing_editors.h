// The OCC staffing editors: contractor and form facts, and one worker line with its hour
// allocations. They check only what their widgets need; the page prepares every applied edit.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "gui/widgets.h"

class QComboBox;
class QLineEdit;
class QTabWidget;

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::ui {

class TreasuryPanel;

// New staffing facts for a monthly report: its contract and period, everything else unknown.
Json blank(const Json& report);

// Contractor facts and the two confirmations, in form order. A row with choices is a read-only
// drop-down whose first choice is the empty text; every row starts empty.
inline const Schema SCOPE_FIELDS = {
    {"contractor.uei", "Contractor UEI", {}, ""},
    {"contractor.company_name", "Company name", {}, ""},
    {"contractor.piid", "Contract PIID", {}, ""},
    {"contractor.evidence", "Contractor facts evidence reference", {}, ""},
    {"applicability_confirmed",
     "Does your contract require this OCC revision (Aug 6, 2026)?",
     {"", "Yes", "No"},
     ""},
    {"applicability_evidence", "Form applicability evidence reference", {}, ""},
    {"coverage_confirmed",
     "Are all prime and subcontractor workers included?",
     {"", "Yes", "No"},
     ""},
    {"coverage_evidence", "Complete workforce evidence reference", {}, ""},
};

// The fifteen form facts of one worker object, in form order (`line_id` and `allocations` are
// kept by the worker editor itself).
inline const Schema WORKER_FIELDS = {
    {"worker_id", "Worker ID (exact payroll ID for prime employees)", {}, ""},
    {"employer_id", "Employer ID (PRIME or exact subcontractor ID)", {}, ""},
    {"first_name", "First name", {}, ""},
    {"last_name", "Last name", {}, ""},
    {"piv_number", "PIV unique ID", {}, ""},
    {"labor_category", "Labor category", {}, ""},
    {"labor_type", "Labor type", {"", "Technical", "Non-Technical"}, ""},
    {"work_status", "Work status", {"", "Full-Time", "Part-Time"}, ""},
    {"work_location", "Work location", {"", "Onsite", "Offsite"}, ""},
    {"contract_start", "Contract start (YYYY-MM-DD)", {}, ""},
    {"contract_end", "Contract end (YYYY-MM-DD)", {}, ""},
    {"work_email", "Work email", {}, ""},
    {"work_phone", "Work phone", {}, ""},
    {"work_address", "Complete work address including ZIP", {}, ""},
    {"evidence", "Worker facts evidence reference", {}, ""},
};

// "line-" and the 32 lowercase hexadecimal digits of a random version-4 UUID.
std::string new_line_id();

inline constexpr const char* EDITOR_CHANGED_MESSAGE =
    "The report or staffing draft changed. Reopen this editor before applying edits.";

// The dialog both editors share: opened over the main window with window modality (open(), never
// a blocking exec), an "Apply to staffing draft" / "Cancel" bar at the bottom, and the state the
// editor was opened on, so that its edits never land on a report or draft that changed since.
// Closing it by the window manager (or Escape) asks as Cancel does. It deletes itself on closing.
class Editor : public QDialog {
 public:
  Editor(TreasuryPanel& panel, const QString& title);

  // Fails unless the workspace, the report and the staffing bytes are those of the opening.
  void guard() const;
  // Asks "Discard this edit?"; closes the dialog on yes.
  void cancel();
  virtual void apply() = 0;

  // The area between the top of the dialog and its button bar.
  QWidget* body() const { return body_; }

 protected:
  // Shows the dialog; called by the subclass once its widgets exist.
  void show_editor();
  // Closes the dialog without asking.
  void finish();
  void reject() override;

  TreasuryPanel& panel_;

 private:
  std::string report_digest_;
  std::optional<std::string> source_digest_;
  std::weak_ptr<WorkspaceBase> workspace_;
  QWidget* body_ = nullptr;
  bool finished_ = false;
};

class ScopeEditor : public Editor {
 public:
  explicit ScopeEditor(TreasuryPanel& panel);

  void apply() override;
  FactForm* form() const { return form_; }

 private:
  FactForm* form_ = nullptr;
};

class WorkerEditor : public Editor {
 public:
  // `index` is the worker's position in the staffing roster, or absent for a new worker.
  WorkerEditor(TreasuryPanel& panel, std::optional<std::size_t> index);

  void refresh_allocations();
  void add_allocation();
  void remove_allocation();
  void apply() override;

  std::optional<std::size_t> index() const { return index_; }
  const Json& record() const { return record_; }
  const Json& allocations() const { return allocations_; }
  FactForm* form() const { return form_; }
  QTabWidget* tabs() const { return tabs_; }
  QComboBox* record_choice() const { return record_choice_; }
  // The imported work records the record chooser lists, in its order: objects with kind,
  // source_system and record_id.
  Json records() const;
  QLineEdit* hours_entry() const { return hours_entry_; }
  Table* allocation_table() const { return allocation_table_; }

 private:
  struct Choice {
    Json kind, source_system, record_id;
  };

  std::optional<std::size_t> index_;
  Json record_;
  Json allocations_;
  std::vector<Choice> choices_;
  FactForm* form_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QComboBox* record_choice_ = nullptr;
  QLineEdit* hours_entry_ = nullptr;
  Table* allocation_table_ = nullptr;
};

}  // namespace corvalen::ui
