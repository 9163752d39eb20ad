// The "Backup & restore" page: encrypted backups of the open workspace, restores into new
// folders, new protected workspaces and protected copies of a plain one. The formats and checks
// belong to the workspaces; this page asks, names the new folders and switches the window.
#pragma once

#include <filesystem>
#include <optional>

#include "desktop/pages/page.h"
#include "desktop/workspace_open.h"
#include "gui/local_time.h"

class QLabel;
class QWidget;

namespace corvalen::ui {
class PanelHost;
}

namespace corvalen::desktop {

inline constexpr const char* BACKUP_FILE_TYPE = "Corvalen backup";
inline constexpr const char* RESTORED_PREFIX = "Corvalen-restored-";

inline constexpr const char* BACKUP_PASSPHRASE_TITLE = "Protect backup";
inline constexpr const char* BACKUP_PASSPHRASE_TEXT =
    "Choose a passphrase of at least 12 characters. A forgotten passphrase cannot be recovered.";
inline constexpr const char* BACKUP_CONFIRM_TITLE = "Confirm backup passphrase";
inline constexpr const char* BACKUP_CONFIRM_TEXT = "Enter the passphrase again.";
inline constexpr const char* UNLOCK_BACKUP_TITLE = "Unlock backup";
inline constexpr const char* UNLOCK_BACKUP_TEXT = "Enter the backup passphrase.";
inline constexpr const char* RESTORE_PARENT_TITLE =
    "Choose parent folder for a NEW restored workspace";

inline constexpr const char* BACKUP_CREATED_STATUS =
    "Encrypted local backup created. Keep its passphrase separately.";
inline constexpr const char* RESTORED_STATUS = "Backup restored to ";
inline constexpr const char* PROTECTED_COPY_STATUS =
    "Protected copy verified. The original workspace and its plaintext files still exist "
    "unchanged.";

class BackupPage : public Page {
 public:
  // Fills `page` (which already carries its title) and keeps the workspace line current.
  BackupPage(ui::PanelHost& host, QWidget* page);

  // "Create local backup": writes an encrypted backup of the open workspace.
  void backup();
  // "Restore into a new folder": restores a backup into a new folder and opens it.
  void restore();
  // "New protected workspace": creates and opens an empty protected workspace.
  void new_protected_workspace();
  // "Protect this workspace": copies the plain workspace into a new protected one and opens it.
  void protect_workspace();

  // Sets the workspace line from the open workspace.
  void refresh_workspace_label();
  void workspace_changed() override { refresh_workspace_label(); }

  // The line at the bottom: the workspace kind and its absolute folder.
  QLabel* workspace_label = nullptr;

 private:
  ui::PanelHost& host_;
};

}  // namespace corvalen::desktop
