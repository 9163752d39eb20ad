// CorvalenApp: the one main window. It holds one open workspace and the contract being edited,
// switches between the ten pages, runs every action under one error convention, and offers the
// OCC page what it needs of the window. The window holds no business rules: facts go through the
// core and storage functions.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/calculation.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::ui {
class TreasuryPanel;
}

namespace corvalen::desktop {

// The ten page labels, in sidebar order.
const std::vector<QString>& page_labels();

inline constexpr const char* READY_STATUS = "Ready · Select a contract or open a saved report.";
inline constexpr const char* ATTENTION_STATUS = "Action needs attention";
inline constexpr const char* PROTECTED_UNLOCKED = "Protected workspace unlocked";
inline constexpr const char* PROTECTED_LOCKED = "Protected workspace locked";
inline constexpr const char* LEGACY_WORKSPACE =
    "Legacy workspace: active files are unencrypted. Use Backup & restore to create a protected "
    "copy.";

// The two source kinds, in the order the forms show them.
inline const std::vector<std::string> SOURCE_KINDS{"payroll", "subcontractors"};
// The coverage kinds, in the order the forms show them.
inline const std::vector<std::string> COVERAGE_KINDS{"payroll", "subcontractors",
                                                     "government_payments"};

// The window's size on a screen of `screen` pixels: min(1320, width - 80) by min(850, height -
// 100), never below the minimum of 1000 by 600.
QSize initial_window_size(const QSize& screen);

// A header row text as a whole number: decimal digits with an optional sign, surrounding white
// space ignored. Throws Error for any other text, the empty text included.
long long header_row_number(const QString& text);

class OverviewPage;
class ContractPage;
class PeoplePage;
class ReceiptsPage;
class ImportPage;
class ResultsPage;
class ExceptionsPage;
class HistoryPage;
class BackupPage;
class RecordEditor;

class CorvalenApp : public QObject, public ui::PanelHost {
  Q_OBJECT

 public:
  // Builds the window inside `root` on the given workspace; when none is given, a plain workspace
  // is opened on `folder`. `dialogs` answers every chooser, prompt and box and must outlive the
  // window.
  CorvalenApp(QWidget* root, const std::filesystem::path& folder,
              std::shared_ptr<WorkspaceBase> workspace, ui::Dialogs& dialogs);
  ~CorvalenApp() override;
  CorvalenApp(const CorvalenApp&) = delete;
  CorvalenApp& operator=(const CorvalenApp&) = delete;

  // What the OCC page and the editors need of the window.
  QWidget* main_window() override { return root; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  const Json* package() const override { return package_.get(); }
  std::shared_ptr<WorkspaceBase> workspace() const override { return workspace_; }
  bool busy() const override { return busy_; }
  void set_status(const QString& text) override;
  bool handle(const ui::Action& action) override;
  QWidget* toolbar(QWidget* parent, const ui::ActionList& actions) override;
  void detail_window(const QString& title, const std::vector<ui::DetailRow>& rows) override;

  // Application state.
  QWidget* const root;
  Json config;
  Json draft_baseline;
  // "payroll" and "subcontractors" -> the selected source files.
  std::map<std::string, std::vector<std::filesystem::path>> input_paths;
  std::shared_ptr<CalculationQueue> calculation_results;
  // The drafts last read from the workspace; saved-contracts row ids index into it.
  Json saved_drafts = Json::array();
  // Page label -> page frame; the lock page stands in for any page while the workspace is locked.
  std::map<QString, QWidget*> pages;
  QWidget* lock_page = nullptr;

  QString status() const;
  QString protection_status() const;
  void set_protection_status(const QString& text);
  void set_busy(bool busy);
  // Sets or clears the package on display (display and reset belong to the Results page).
  void set_package(std::optional<Json> package);
  // "Protected workspace: " or "Legacy workspace (unencrypted): " and the absolute folder.
  QString workspace_label_text() const;

  // Frame operations.
  void show(const QString& label);
  // The label of the page last asked for by show.
  QString current_page() const { return current_page_; }
  bool lock_page_shown() const;
  bool confirm_discard();
  void close();
  // True once the window accepted its close request.
  bool closed() const { return closed_; }
  void choose_workspace();
  void switch_workspace(std::shared_ptr<WorkspaceBase> workspace);
  void toggle_workspace_lock();
  // Destroys every open top-level window the main window owns (editors, detail windows, helpers).
  void close_windows();

  // Contract operations.
  Json collect_config() const;
  void load_config(const Json& configuration);
  void new_contract();
  void open_configuration();
  void save_config();
  void refresh_drafts();
  void open_draft();
  void refresh_records();
  void edit_selected(const std::string& kind);
  RecordEditor* edit_record(const std::string& kind, std::optional<std::size_t> index);
  void remove_receipt();
  // The record editors open now.
  std::vector<RecordEditor*> record_editors() const;

  // Import & mapping and the background calculation.
  void select_sources(const std::string& kind);
  void preview_source(const std::string& kind);
  // "Import and calculate": nothing while busy; otherwise starts the worker and the poll timer.
  void start_calculation();
  // One timer step: takes at most one outcome from calculation_results, else polls again in 50 ms.
  void poll_calculation();
  void finish_calculation(Json package);
  // The reaction to a failed calculation; the self-check replaces it with its own.
  std::function<void(const QString& message)> calculation_failed = [this](const QString& message) {
    report_calculation_failure(message);
  };
  // The window's own reaction: idle again, "Calculation could not finish" and the error box.
  void report_calculation_failure(const QString& message);

  // Results, exceptions and history.
  void display_package(Json package);
  // Lists the imported source cells of the dispositions of `sources` (all of them when empty).
  void source_detail(const Json& sources, const QString& title);
  void contribution_detail();
  void exception_detail();
  void show_sources();
  // "Open report package": verifies and shows a package folder.
  void open_report();
  // Verifies a package folder and shows its three report files (start-up's --report).
  void open_report_folder(const std::filesystem::path& folder);
  void export_report();
  void refresh_history();
  void open_history();
  void record_submission();

  // The OCC page (absent until it is built on its page).
  std::unique_ptr<ui::TreasuryPanel> treasury;

  // The pages.
  std::unique_ptr<OverviewPage> overview_page;
  std::unique_ptr<ContractPage> contract_page;
  std::unique_ptr<PeoplePage> people_page;
  std::unique_ptr<ReceiptsPage> receipts_page;
  std::unique_ptr<ImportPage> import_page;
  std::unique_ptr<ResultsPage> results_page;
  std::unique_ptr<ExceptionsPage> exceptions_page;
  std::unique_ptr<HistoryPage> history_page;
  std::unique_ptr<BackupPage> backup_page;

  // Widgets of the contract pages.
  ui::FactForm* contract_form = nullptr;
  ui::Table* draft_tree = nullptr;
  ui::Table* entity_tree = nullptr;
  ui::Table* receipt_tree = nullptr;

  // Widgets of the frame.
  QLabel* status_label = nullptr;
  // Shown beside the status line while a calculation runs.
  QProgressBar* busy_indicator = nullptr;
  QWidget* sidebar = nullptr;
  QStackedWidget* body_stack = nullptr;
  std::map<QString, QPushButton*> sidebar_buttons;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_frame();
  void build_lock_page();
  void update_protection_status();
  // The OCC page's hooks; true / nothing while the page is not built.
  void treasury_reset();
  bool treasury_confirm_discard();

  ui::Dialogs& dialogs_;
  std::shared_ptr<WorkspaceBase> workspace_;
  std::shared_ptr<const Json> package_;
  bool busy_ = false;
  bool closed_ = false;
  bool closing_ = false;
  bool in_close_event_ = false;
  QString protection_status_;
  QString current_page_;
};

}  // namespace corvalen::desktop
