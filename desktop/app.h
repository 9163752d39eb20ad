// CorvalenApp: the shell of the one main window. It holds the frame (sidebar, page stack, status
// line and busy indicator), the open workspace, the displayed package and the contract being
// edited, runs every action under one error convention, switches, locks and unlocks workspaces,
// and tells the pages what they need to know. Each page owns its widgets and actions
// (desktop/pages/); the shell holds no business rules.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/calculation.h"
#include "desktop/contract_draft.h"
#include "gui/local_time.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"

class QAction;
class QLabel;
class QMenuBar;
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

// The window's size on a screen of `screen` pixels: min(1320, width - 80) by min(850, height -
// 100), never below the minimum of 1000 by 600.
QSize initial_window_size(const QSize& screen);

class Page;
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
class ShownReport;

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

  // The host interface of the pages.
  QWidget* main_window() override { return root; }
  ui::Dialogs& dialogs() override { return dialogs_; }
  const Json* package() const override;
  const Json* shown_head() const override;
  std::shared_ptr<WorkspaceBase> workspace() const override { return workspace_; }
  bool busy() const override { return busy_; }
  void set_busy(bool busy) override;
  void set_status(const QString& text) override;
  bool handle(const ui::Action& action) override;
  QWidget* toolbar(QWidget* parent, const ui::ActionList& actions) override;
  void detail_window(const QString& title, const std::vector<ui::DetailRow>& rows) override;
  void show_page(const QString& label) override { show(label); }
  void display_package(Json package) override;
  void display_run(const std::string& run_id) override;
  // Puts a shown report on display (null clears it), then shows the Results page.
  void display_report(std::shared_ptr<const ShownReport> report);
  // The report on display, or null.
  const std::shared_ptr<const ShownReport>& shown_report() const { return shown_; }
  void edit_entity(const std::string& entity_id) override;
  bool confirm_report_change() override;
  bool confirm_discard() override;
  QString protection_status() const override { return protection_status_; }
  QString workspace_label_text() const override;
  void choose_workspace() override;
  void switch_workspace(std::shared_ptr<WorkspaceBase> workspace) override;
  void toggle_workspace_lock() override;
  std::chrono::system_clock::time_point local_now() const override { return clock(); }

  QWidget* const root;
  // The local time that names new folders.
  ui::LocalClock clock = [] { return std::chrono::system_clock::now(); };

  // The frame.
  QString status() const;
  void set_protection_status(const QString& text);
  // Page label -> page frame; the lock page stands in for any page while the workspace is locked.
  std::map<QString, QWidget*> pages;
  QWidget* lock_page = nullptr;
  void show(const QString& label);
  // The label of the page last asked for by show.
  QString current_page() const { return current_page_; }
  bool lock_page_shown() const;
  void close();
  // True once the window accepted its close request.
  bool closed() const { return closed_; }
  // Destroys every open top-level window the main window owns (editors, detail windows, helpers).
  void close_windows();

  // The contract being edited.
  ContractDraft& draft() { return draft_; }
  const ContractDraft& draft() const { return draft_; }
  // Loads a configuration into the pages (refused while a calculation runs); shows Contract setup.
  void load_config(const Json& configuration);

  // The pages; the OCC page is the "OCC workforce report" page.
  std::unique_ptr<OverviewPage> overview_page;
  std::unique_ptr<ContractPage> contract_page;
  std::unique_ptr<PeoplePage> people_page;
  std::unique_ptr<ReceiptsPage> receipts_page;
  std::unique_ptr<ImportPage> import_page;
  std::unique_ptr<ResultsPage> results_page;
  std::unique_ptr<ui::TreasuryPanel> treasury;
  std::unique_ptr<ExceptionsPage> exceptions_page;
  std::unique_ptr<HistoryPage> history_page;
  std::unique_ptr<BackupPage> backup_page;

  // Thin accessors of page operations that tests and the release self-check drive by name.
  Json collect_config() const { return draft_.collect(); }
  void save_config();
  void new_contract();
  RecordEditor* edit_record(const std::string& kind, std::optional<std::size_t> index);
  // The record editors open now.
  std::vector<RecordEditor*> record_editors() const;
  void start_calculation();
  const std::shared_ptr<CalculationQueue>& calculation_results() const;
  void open_report_folder(const std::filesystem::path& folder) override;
  void refresh_history();

  // Widgets of the frame.
  QLabel* status_label = nullptr;
  // Shown beside the status line while a calculation runs.
  QProgressBar* busy_indicator = nullptr;
  QWidget* sidebar = nullptr;
  QStackedWidget* body_stack = nullptr;
  std::map<QString, QPushButton*> sidebar_buttons;
  // The menu bar above the frame, and its actions by their plain text ("Open configuration").
  QMenuBar* menu_bar = nullptr;
  std::map<QString, QAction*> menu_actions;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_frame();
  // The File, Workspace, Go and Help menus; every item runs a page's own action through handle.
  void build_menus();
  void build_lock_page();
  void update_protection_status();
  // Every desktop page, in sidebar order, as the shell tells them of changes.
  std::vector<Page*> all_pages() const;
  // The report on display changed (cleared when null).
  void set_package(std::shared_ptr<const ShownReport> report);

  ui::Dialogs& dialogs_;
  std::shared_ptr<WorkspaceBase> workspace_;
  std::shared_ptr<const ShownReport> shown_;
  ContractDraft draft_;
  bool busy_ = false;
  bool closed_ = false;
  bool closing_ = false;
  bool in_close_event_ = false;
  QString protection_status_;
  QString current_page_;
  // Page label -> the scrolling frame in the stack that holds the page.
  std::map<QString, QWidget*> page_frames_;
};

}  // namespace corvalen::desktop
