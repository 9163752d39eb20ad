// What the OCC page and the staffing editors need of the application window.
#pragma once

#include <QString>
#include <functional>
#include <memory>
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
  // The displayed report package, or null.
  virtual const Json* package() const = 0;
  // The open workspace (never null while the window lives).
  virtual std::shared_ptr<WorkspaceBase> workspace() const = 0;
  // True while a background calculation runs.
  virtual bool busy() const = 0;
  virtual void set_status(const QString& text) = 0;
  // Runs the action; a failure sets "Action needs attention" and shows the message in an error
  // box titled "Corvalen". Returns true when the action finished.
  virtual bool handle(const Action& action) = 0;
  // One row of buttons across `parent`, each running its action through handle.
  virtual QWidget* toolbar(QWidget* parent, const ActionList& actions) = 0;
  // A detail window parented to the main window.
  virtual void detail_window(const QString& title, const std::vector<DetailRow>& rows) = 0;
};

}  // namespace corvalen::ui
