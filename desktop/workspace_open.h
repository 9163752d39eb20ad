// Opening a workspace folder from the window: the passphrase prompt of a protected folder, asked
// through the dialog interface.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "gui/dialogs.h"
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

}  // namespace corvalen::desktop
