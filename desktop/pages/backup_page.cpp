// The Backup & restore page.
#include "desktop/pages/backup_page.h"

#include "core/errors.h"
#include "desktop/app.h"

namespace corvalen::desktop {

BackupPage::BackupPage(CorvalenApp&, QWidget*) {}

void BackupPage::refresh_workspace_label() {}

void BackupPage::new_protected_workspace() {
  throw Error("Create protected workspace is not available yet");
}

}  // namespace corvalen::desktop
