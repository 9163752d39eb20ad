// The window's way into a workspace folder.
#include "desktop/workspace_open.h"

#include "core/errors.h"
#include "gui/local_time.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

// Turns dialog answers into an open workspace, either from an existing folder or from a newly
// created protected one. Both paths take their passphrase from workspace_password, asked once for
// opening and twice for creating. A cancelled prompt travels back as an empty optional or as
// false, while two differing answers throw.
std::optional<Secret> workspace_password(QWidget* parent, ui::Dialogs& dialogs, bool confirm) {
  std::optional<Secret> first =
      dialogs.ask_secret(parent, PASSPHRASE_TITLE, confirm ? NEW_PASSPHRASE_TEXT : PASSPHRASE_TEXT);
  if (!first || !confirm) return first;
  std::optional<Secret> second = dialogs.ask_secret(parent, CONFIRM_TITLE, CONFIRM_TEXT);
  if (!second) return std::nullopt;
  if (second->view() != first->view()) throw Error("Workspace passphrases do not match");
  return first;
}

std::shared_ptr<WorkspaceBase> open_workspace_with_prompts(QWidget* parent, ui::Dialogs& dialogs,
                                                           const std::filesystem::path& folder) {
  return corvalen::open_workspace(
      folder, [&] { return workspace_password(parent, dialogs, false); }, MissingFolder::Create);
}

std::optional<std::filesystem::path> ask_protected_destination(ui::PanelHost& host) {
  const std::optional<QString> parent =
      host.dialogs().choose_folder(host.main_window(), PROTECTED_PARENT_TITLE);
  if (!parent || parent->isEmpty()) return std::nullopt;
  return std::filesystem::path(parent->toStdString()) /
         (PROTECTED_PREFIX + ui::local_stamp(host.local_now(), true));
}

bool open_new_protected_workspace(ui::PanelHost& host) {
  // The questions come first, so a cancel at any of them returns before create_protected_workspace
  // or switch_workspace has run.
  if (!host.confirm_discard()) return false;
  const std::optional<std::filesystem::path> destination = ask_protected_destination(host);
  if (!destination) return false;
  std::optional<Secret> passphrase = workspace_password(host.main_window(), host.dialogs(), true);
  if (!passphrase) return false;
  std::shared_ptr<WorkspaceBase> created = create_protected_workspace(*destination, *passphrase);
  // Drops this copy of the passphrase before the window switches over, instead of holding it until
  // the function returns.
  passphrase.reset();
  host.switch_workspace(std::move(created));
  host.set_status(PROTECTED_CREATED_STATUS);
  return true;
}

}  // namespace corvalen::desktop
