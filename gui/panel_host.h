// What the pages (the desktop's and the OCC page) need of the window's shell: the parent of
// dialogs, the open workspace, the displayed report, the status line and busy state, the one
// error convention, page switching and workspace switching. Pages talk to each other only through
// it: the shell tells every page when a package is shown.
#pragma once

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "gui/dialogs.h"

class QWidget;

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::ui {

using Action = std::function<void()>;
using ActionList = std::vector<std::pair<QString, Action>>;

class PanelHost {
 public:
  virtual ~PanelHost() = default;

  // Parent of every dialog and editor window.
  virtual QWidget* main_window() = 0;
  virtual Dialogs& dialogs() = 0;
  // The displayed report package, or null. For an archived run the whole package is read from
  // the workspace when first asked for: pages that only show the report use shown_head.
  virtual const Json* package() const = 0;
  // What the pages show of the displayed package without its long lists, or null: the package
  // with compliance_summary (its counted_non_sse_contributions empty), exceptions, and
  // monthly_report's contract_id, reporting_period, workforce_totals and reconciliation.row_counts.
  virtual const Json* shown_head() const = 0;
  // The open workspace (never null while the window lives).
  virtual std::shared_ptr<WorkspaceBase> workspace() const = 0;
  // True while a background calculation runs.
  virtual bool busy() const = 0;
  virtual void set_busy(bool busy) = 0;
  virtual void set_status(const QString& text) = 0;
  // Runs the action; a failure sets "Action needs attention" and shows the message in an error
  // box titled "Corvalen". Returns true when the action finished.
  virtual bool handle(const Action& action) = 0;
  // One row of buttons across `parent`, each running its action through handle.
  virtual QWidget* toolbar(QWidget* parent, const ActionList& actions) = 0;
  // A detail window parented to the main window.
  virtual void detail_window(const QString& title, const std::vector<DetailRow>& rows) = 0;

  // Shows the page with that sidebar label (the lock page stands in while the workspace is locked).
  virtual void show_page(const QString& label) = 0;
  // Puts a report package on display: every page is told, and the Results page is shown.
  virtual void display_package(Json package) = 0;
  // display_package for an archived run of the workspace, read from its stored text: only what
  // the pages show of it is read.
  virtual void display_run(const std::string& run_id) = 0;
  // display_package for a report package folder, verified and read as it is verified; the
  // reviewer outputs of the report are then made from that folder.
  virtual void open_report_folder(const std::filesystem::path& folder) = 0;
  // Opens the editor of the edited contract's entity with that identifier (the People & vendors
  // page owns the editors); Error when the contract has no such entity.
  virtual void edit_entity(const std::string& entity_id) = 0;
  // False when the user keeps unsaved staffing of the displayed report instead of replacing it.
  virtual bool confirm_report_change() = 0;
  // False when the user keeps unsaved work instead of leaving it; throws while a calculation runs.
  virtual bool confirm_discard() = 0;

  // The workspace protection line ("Protected workspace unlocked", ...).
  virtual QString protection_status() const = 0;
  // "Protected workspace: " or "Legacy workspace (unencrypted): " and the absolute folder.
  virtual QString workspace_label_text() const = 0;
  // "Choose workspace": asks for a folder and opens it.
  virtual void choose_workspace() = 0;
  // Shows another workspace in the window.
  virtual void switch_workspace(std::shared_ptr<WorkspaceBase> workspace) = 0;
  // Locks the protected workspace, or unlocks it after the passphrase prompt.
  virtual void toggle_workspace_lock() = 0;
  // The local wall-clock moment that names new folders.
  virtual std::chrono::system_clock::time_point local_now() const = 0;
};

}  // namespace corvalen::ui
