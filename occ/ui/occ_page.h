// The "OCC workforce report" page: staffing facts for the displayed report, their preparation
// after every change, the staffing draft in the workspace, and verified review exports.
#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "gui/local_time.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"
#include "occ/ui/staffing_editors.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace corvalen::ui {

// "Corvalen-OCC-YYYYMMDD-HHMMSS-ffffff" for a moment, in local time.
std::string export_folder_name(std::chrono::system_clock::time_point moment);

// TreasuryPanel is the "OCC workforce report" page (its name is the one the window's members and
// tests use).
class TreasuryPanel {
 public:
  // Fills `page` (below its title) and resets.
  TreasuryPanel(PanelHost& host, QWidget* page);
  TreasuryPanel(const TreasuryPanel&) = delete;
  TreasuryPanel& operator=(const TreasuryPanel&) = delete;

  // Panel state.
  std::optional<std::string> staffing_bytes;
  std::optional<Json> prepared;
  std::optional<Json> data;
  bool dirty = false;
  std::optional<std::string> saved_etag;
  bool exportable = false;

  QString context_text() const;
  QString summary_text() const;
  // The hint beside the export buttons: what the page needs next, from its state.
  QString next_step_text() const;
  QLabel* next_step_label() const { return next_step_label_; }

  void reset();
  // The displayed package's monthly report; fails while busy, locked or without a report.
  const Json& require_report() const;
  // The one way staffing enters the page; a failure leaves the page as it was.
  void receive(const std::string& bytes, bool dirty = false,
               const std::optional<std::string>& etag = std::nullopt);
  bool confirm_discard();
  // require_report, and a staffing object must be loaded; returns the report.
  const Json& ensure_data() const;
  void load_file();
  void load_path(const std::filesystem::path& path);
  void new_staffing();
  void apply_data(const Json& staffing);
  void save_draft();
  void load_saved();
  void edit_scope();
  void correct_issue();
  void add_worker();
  std::size_t selected_index() const;
  void edit_worker();
  void remove_worker();
  void worker_detail();
  void choose_export(bool include_docx);
  Json export_to(const std::filesystem::path& output, bool include_docx = true);

  PanelHost& host() const { return host_; }
  // The displayed monthly report without the busy and lock checks, or null.
  const Json* current_report() const;
  // The displayed monthly report's contract and reporting period alone, or null: what the page
  // tells before staffing is started, without reading the whole report.
  const Json* report_head() const;
  // Digest of current_report (empty without one), computed once per displayed report.
  const std::string& report_digest() const;

  Table* workers_table() const { return workers_table_; }
  Table* items_table() const { return items_table_; }
  QTabWidget* tabs() const { return tabs_; }
  QPushButton* word_button() const { return word_button_; }
  QPushButton* review_button() const { return review_button_; }
  // The editor opened last, while it is open.
  Editor* editor() const { return editor_; }

  // Source of the export folder names; the system clock unless a test fixes it.
  LocalClock clock = [] { return std::chrono::system_clock::now(); };

 private:
  void clear();
  void look_up_draft();
  template <typename E, typename... Args>
  void open_editor(Args&&... args);

  PanelHost& host_;
  QWidget* page_;
  QLabel* context_label_ = nullptr;
  QLabel* summary_label_ = nullptr;
  QLabel* next_step_label_ = nullptr;
  // Whether the displayed report has a saved staffing draft; unknown until the page is seen with
  // it, and without a readable archive.
  std::optional<bool> saved_draft_;
  bool draft_looked_up_ = false;
  QPushButton* word_button_ = nullptr;
  QPushButton* review_button_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  Table* workers_table_ = nullptr;
  Table* items_table_ = nullptr;
  QPointer<Editor> editor_;

  mutable const Json* digest_of_ = nullptr;
  mutable std::string report_digest_;
};

}  // namespace corvalen::ui
