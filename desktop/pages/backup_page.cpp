// The backup page's dialogs in their order, the folder names it chooses, and its status texts.
#include "desktop/pages/backup_page.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "core/errors.h"
#include "desktop/theme.h"
#include "desktop/workspace_open.h"
#include "gui/panel_host.h"
#include "storage/envelope.h"
#include "storage/secret.h"
#include "storage/workspace.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;

// Runs each backup or workspace action as a chain of dialogs, where a cancelled answer returns
// before the call that writes anything and a refusal is thrown as an Error. Restoring and
// protecting both end the same way: the new workspace is handed to the host, which switches to it,
// and then the status is set. Passphrases live in optional Secrets, where an empty optional means
// that the user cancelled or that none was needed. The workspace line is filled at construction
// and again whenever the workspace changes.
constexpr const char* PAGE_TEXT =
    "Backups need a passphrase you keep safely. Corvalen cannot recover a forgotten password.\n\n"
    "Protected workspaces encrypt drafts, archived sources, and retained reports. Legacy "
    "workspaces "
    "remain unencrypted until you create a protected copy.\n\n"
    "Original input files and explicit report exports remain outside this protection. Restore "
    "always "
    "creates a new folder.";

fs::path to_path(const QString& text) { return fs::path(text.toStdString()); }

}  // namespace

// The page must already have a QVBoxLayout, since the cast is unchecked. The toolbar actions
// capture this object, so it has to live as long as their buttons can be clicked. The workspace
// label is created empty and must exist before the refresh at the end.
BackupPage::BackupPage(ui::PanelHost& host, QWidget* page) : host_(host) {
  auto* box = static_cast<QVBoxLayout*>(page->layout());
  QLabel* text = wrapped_label(page, PAGE_TEXT, 920);
  text->setObjectName("backup_text");
  set_padding(text, 0, 16, 0, 16);
  box->addWidget(text);
  host_.toolbar(page, {{"Create local backup", [this] { backup(); }},
                       {"Restore into a new folder", [this] { restore(); }}});
  host_.toolbar(page, {{"New protected workspace", [this] { new_protected_workspace(); }},
                       {"Protect this workspace", [this] { protect_workspace(); }},
                       {"Lock / unlock", [this] { host_.toggle_workspace_lock(); }}});
  workspace_label = wrapped_label(page, QString(), 920);
  workspace_label->setObjectName("workspace_label");
  set_padding(workspace_label, 0, 16, 0, 16);
  box->addWidget(workspace_label);
  box->addStretch(1);
  refresh_workspace_label();
}

void BackupPage::refresh_workspace_label() {
  workspace_label->setText(host_.workspace_label_text());
  // The accessible name is set along with the text, or a screen reader would go on announcing the
  // previous workspace.
  workspace_label->setAccessibleName(workspace_label->text());
}

void BackupPage::backup() {
  if (host_.busy()) throw Error("Wait for the report to finish before creating a backup");
  // Holding a shared pointer keeps this workspace alive through the dialogs, so the suggested
  // extension and the backup itself come from the same one.
  const std::shared_ptr<WorkspaceBase> workspace = host_.workspace();
  // The extension serves both the suggested name and the filter: .cvbackup would give "Corvalen
  // backup (*.cvbackup)".
  const QString extension = QString::fromStdString(workspace->backup_extension());
  const std::optional<QString> file = host_.dialogs().save_file(
      host_.main_window(), "Create local backup",
      QString::fromStdString("Corvalen-backup-" + ui::local_stamp(host_.local_now(), false)) +
          extension,
      {QString(BACKUP_FILE_TYPE) + " (*" + extension + ")"});
  if (!file || file->isEmpty()) return;
  const std::optional<Secret> passphrase = host_.dialogs().ask_secret(
      host_.main_window(), BACKUP_PASSPHRASE_TITLE, BACKUP_PASSPHRASE_TEXT);
  if (!passphrase) return;
  const std::optional<Secret> again =
      host_.dialogs().ask_secret(host_.main_window(), BACKUP_CONFIRM_TITLE, BACKUP_CONFIRM_TEXT);
  if (!again) return;
  // Compared before the workspace is asked to write, so a typing slip leaves no backup that the
  // user cannot open.
  if (passphrase->view() != again->view()) throw Error("Backup passphrases do not match");
  workspace->backup(to_path(*file), &*passphrase);
  host_.set_status(BACKUP_CREATED_STATUS);
}

void BackupPage::restore() {
  // Checked before the discard question, so nobody is asked to give up edits for a restore that is
  // then refused.
  if (host_.busy()) throw Error("Wait for the report to finish before switching workspaces");
  if (!host_.confirm_discard()) return;
  const std::optional<QString> file =
      host_.dialogs().open_file(host_.main_window(), "Restore into a new folder",
                                {QString(BACKUP_FILE_TYPE) + " (*.cvbackup *.cvvault)"});
  if (!file || file->isEmpty()) return;
  const fs::path archive = to_path(*file);
  const bool protected_backup = is_protected_backup(archive);
  std::optional<Secret> passphrase;
  // Three cases follow. A protected backup needs a passphrase and restores as Protected; another
  // encrypted backup needs one too but restores as Plain; an unencrypted one skips the prompt and
  // passes a null passphrase.
  if (protected_backup || envelope::is_encrypted_backup(archive)) {
    passphrase =
        host_.dialogs().ask_secret(host_.main_window(), UNLOCK_BACKUP_TITLE, UNLOCK_BACKUP_TEXT);
    if (!passphrase) return;
  }
  const std::optional<QString> parent =
      host_.dialogs().choose_folder(host_.main_window(), RESTORE_PARENT_TITLE);
  if (!parent || parent->isEmpty()) return;
  // The chosen folder is only the parent: picking /data restores into /data/Corvalen-restored-
  // followed by the local time stamp.
  const fs::path destination =
      to_path(*parent) / (RESTORED_PREFIX + ui::local_stamp(host_.local_now(), false));
  std::shared_ptr<WorkspaceBase> restored = restore_workspace(
      archive, destination, protected_backup ? BackupKind::Protected : BackupKind::Plain,
      passphrase ? &*passphrase : nullptr);
  // Ends the passphrase's life here, so it is not held while the window switches workspaces.
  passphrase.reset();
  host_.switch_workspace(std::move(restored));
  host_.set_status(QString(RESTORED_STATUS) + QString::fromStdString(destination.string()));
}

void BackupPage::new_protected_workspace() { open_new_protected_workspace(host_); }

void BackupPage::protect_workspace() {
  if (!host_.confirm_discard()) return;
  const std::shared_ptr<WorkspaceBase> workspace = host_.workspace();
  // Refused before the destination and passphrase dialogs, as there is nothing to convert.
  if (workspace->is_protected()) throw Error("This workspace is already protected");
  const std::optional<fs::path> destination = ask_protected_destination(host_);
  if (!destination) return;
  std::optional<Secret> passphrase = workspace_password(host_.main_window(), host_.dialogs(), true);
  if (!passphrase) return;
  // The source is given as a folder, so edits that exist only in the forms are not handed over;
  // the discard question above deals with those first.
  std::shared_ptr<WorkspaceBase> copy =
      migrate_workspace(workspace->directory(), *destination, *passphrase);
  passphrase.reset();
  host_.switch_workspace(std::move(copy));
  host_.set_status(PROTECTED_COPY_STATUS);
}

}  // namespace corvalen::desktop
