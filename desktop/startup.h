// Start-up of the desktop program: the command line, opening the workspace and the window.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "gui/dialogs.h"

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

inline constexpr const char* PROGRAM_DESCRIPTION = "Corvalen local desktop application";
inline constexpr const char* DEFAULT_WORKSPACE = "Corvalen-local";

// The parsed command line.
struct StartOptions {
  std::filesystem::path workspace;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> acceptance_fixtures;
  std::optional<std::filesystem::path> acceptance_output;
};

// The window start-up made, or the exit status to end with at once.
struct Started {
  int status = 0;
  std::unique_ptr<QWidget> root;
  CorvalenApp* app = nullptr;
};

// Opens the workspace folder (asking for the passphrase of a protected one) and builds the
// window on it; with `report`, shows that package folder through the error convention. A
// cancelled prompt gives status 0 and no window; a failure shows the error box titled "Corvalen"
// and gives status 1. The window is shown (before the report opens) when `show_window`.
Started start_window(const std::filesystem::path& folder,
                     const std::optional<std::filesystem::path>& report, ui::Dialogs& dialogs,
                     bool show_window = false);

// The whole program: parses the command line (usage errors end with status 2), then runs the
// window until it is closed. Returns the exit status.
int run_program(int argc, char** argv);

}  // namespace corvalen::desktop
