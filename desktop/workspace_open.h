// Opening a workspace folder from the window: the passphrase prompt of a protected folder, asked
// through the dialog interface.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "gui/dialogs.h"
#include "gui/panel_host.h"
#include "storage/secret.h"

class QWidget;

namespace corvalen {
class WorkspaceBase;
}

namespace corvalen::desktop {

inline constexpr const char* PASSPHRASE_TITLE = "Protected workspace";
inline constexpr const char* PASSPHRASE_TEXT = "Enter the workspace passphrase.";
inline constexpr const char* NEW_PASSPHRASE_TEXT =
    "Choose a passphrase of at least 12 characters. Keep it safely; it cannot be recovered.";
inline constexpr const char* CONFIRM_TITLE = "Confirm workspace passphrase";
inline constexpr const char* CONFIRM_TEXT = "Enter the passphrase again.";

// Asks for a workspace passphrase (twice, when `confirm`); nothing when a prompt is cancelled.
// Throws Error("Workspace passphrases do not match") when the two answers differ.
std::optional<Secret> workspace_password(QWidget* parent, ui::Dialogs& dialogs, bool confirm);

// Opens `folder`: a folder holding the protected database after the passphrase prompt (nothing
// when it is cancelled; a wrong passphrase throws), any other folder as a plain workspace,
// created when missing.
std::shared_ptr<WorkspaceBase> open_workspace_with_prompts(QWidget* parent, ui::Dialogs& dialogs,
                                                           const std::filesystem::path& folder);

inline constexpr const char* PROTECTED_PREFIX = "Corvalen-protected-";
inline constexpr const char* PROTECTED_PARENT_TITLE =
    "Choose a parent folder for a NEW protected workspace";
inline constexpr const char* PROTECTED_CREATED_STATUS =
    "Protected workspace created. Keep its passphrase safely.";

// The folder of a new protected workspace, "Corvalen-protected-" and the local time, inside a
// parent the user chooses; nothing on cancel.
std::optional<std::filesystem::path> ask_protected_destination(ui::PanelHost& host);
// "New protected workspace": after the unsaved-work question, creates an empty protected
// workspace in a new folder with a new passphrase and shows it. False when the user cancelled.
bool open_new_protected_workspace(ui::PanelHost& host);

}  // namespace corvalen::desktop
