// A real window on a real workspace in a temporary folder, answered through scripted dialogs.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/app.h"
#include "desktop/pages/backup_page.h"
#include "desktop/pages/contract_page.h"
#include "desktop/pages/exceptions_page.h"
#include "desktop/pages/history_page.h"
#include "desktop/pages/import_page.h"
#include "desktop/pages/overview_page.h"
#include "desktop/pages/people_page.h"
#include "desktop/pages/receipts_page.h"
#include "desktop/pages/results_page.h"
#include "desktop/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace corvalen::testing {

inline constexpr const char* PASSPHRASE = "correct horse battery staple";

// Processes pending events, deferred deletions included.
void settle();

// A new protected workspace in `folder`, locked again at once (only the folder is wanted).
void make_protected_workspace(const std::filesystem::path& folder);

struct Window {
  enum class Kind { Plain, Protected };
  explicit Window(Kind kind = Kind::Plain);
  ~Window();

  desktop::CorvalenApp& app() { return *app_; }
  desktop::CorvalenApp* operator->() { return app_; }
  // The button with that label on a page (or the lock page with "lock").
  QPushButton* button(const QString& page, const QString& label);
  // Visible top-level windows the main window owns.
  int open_windows();

  TempDir dir;
  std::filesystem::path folder;
  desktop::ScriptedDialogs dialogs;
  std::unique_ptr<QWidget> root;

 private:
  desktop::CorvalenApp* app_ = nullptr;
};

}  // namespace corvalen::testing
