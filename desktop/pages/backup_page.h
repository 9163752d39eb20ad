// The "Backup & restore" page: backups, restores, new protected workspaces and protection.
#pragma once

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

class BackupPage {
 public:
  BackupPage(CorvalenApp& app, QWidget* page);

  // Shows the open workspace's kind and folder (workspace_label).
  void refresh_workspace_label();
  // "Create protected workspace".
  void new_protected_workspace();
};

}  // namespace corvalen::desktop
