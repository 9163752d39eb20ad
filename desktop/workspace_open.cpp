// The window's way into a workspace folder.
#include "desktop/workspace_open.h"

#include "core/errors.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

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

}  // namespace corvalen::desktop
