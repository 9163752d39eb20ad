// The desktop program's command line and start-up.
#include "desktop/startup.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>
#include <QWidget>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "core/errors.h"
#include "core/version.h"
#include "desktop/acceptance/self_check.h"
#include "desktop/app.h"
#include "desktop/pages/results_page.h"
#include "desktop/qt_dialogs.h"
#include "desktop/theme.h"
#include "desktop/workspace_open.h"
#include "storage/workspace.h"

namespace corvalen::desktop {

namespace {

constexpr const char* USAGE =
    "Usage: corvalen [--workspace DIR] [--report DIR] "
    "[--acceptance-fixtures DIR --acceptance-output DIR]";

// Returns the exit status for a bad command line, so that callers can report and leave in one
// statement.
int usage_error(const std::string& message) {
  std::cerr << USAGE << "\n"
            << "corvalen: error: " << message << "\n";
  return 2;
}

// Qt cannot open a window without a display; say so plainly instead of aborting in the platform
// plugin.
bool display_available() {
  // A variable that is set but empty counts as missing. QT_QPA_PLATFORM is accepted as well, since
  // it can pick a platform that needs no display server.
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// The offscreen platform says on every editor it opens that it cannot raise windows or pass on
// size hints; the self-check's hidden windows need neither, so those lines would only be noise.
void quiet_offscreen_platform(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
  if (type == QtWarningMsg && message.startsWith("This plugin does not support")) return;
  std::cerr << qFormatLogMessage(type, context, message).toStdString() << "\n";
}

}  // namespace

Started start_window(const std::filesystem::path& folder,
                     const std::optional<std::filesystem::path>& report, ui::Dialogs& dialogs,
                     bool show_window) {
  Started started;
  try {
    // The root exists before the workspace is opened because the prompts need a parent widget.
    // Until it is moved into the result it belongs to this block, so a cancelled prompt or an
    // exception destroys it.
    auto root = std::make_unique<QWidget>();
    std::shared_ptr<WorkspaceBase> workspace =
        open_workspace_with_prompts(root.get(), dialogs, folder);
    if (!workspace) return started;
    auto* app = new CorvalenApp(root.get(), folder, std::move(workspace), dialogs);
    started.root = std::move(root);
    started.app = app;
  } catch (const std::exception& failure) {
    // Unwinding has already destroyed the root widget here, so the error box gets no parent.
    dialogs.show_error(
        nullptr, "Corvalen",
        QString::fromUtf8(failure_message(failure, "opening the workspace").c_str()));
    started.status = 1;
    return started;
  }
  if (show_window) started.root->show();
  if (report) {
    CorvalenApp* app = started.app;
    app->handle([app, folder = *report] { app->open_report_folder(folder); });
  }
  return started;
}

// Control takes one of three paths after parsing: an early exit, the hidden acceptance run, or the
// normal window with its event loop.
int run_program(int argc, char** argv) {
  CLI::App cli{PROGRAM_DESCRIPTION, "corvalen"};
  // Set before parsing, so the home folder default stays when --workspace is not given.
  std::string workspace =
      (std::filesystem::path(QDir::homePath().toStdString()) / DEFAULT_WORKSPACE).string();
  std::string report;
  std::string fixtures;
  std::string output;
  cli.add_option("--workspace", workspace);
  cli.add_option("--report", report, "Open an existing report package");
  cli.add_option("--acceptance-fixtures", fixtures,
                 "Run the packaged application acceptance check with fictional fixtures");
  cli.add_option("--acceptance-output", output, "New local folder for acceptance evidence");
  cli.set_version_flag("--version", std::string("Corvalen ") + VERSION,
                       "Print the version and exit");
  try {
    // CLI11 reports version and help requests as exceptions derived from ParseError, so their
    // handlers must stand before the general one; otherwise both would end as usage errors.
    cli.parse(argc, argv);
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    return 0;
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help();
    return 0;
  } catch (const CLI::ParseError& failure) {
    return usage_error(failure.what());
  }
  const bool has_fixtures = cli.count("--acceptance-fixtures") > 0;
  const bool has_output = cli.count("--acceptance-output") > 0;
  if (has_fixtures != has_output) return usage_error("Both acceptance options are required");
  if (has_fixtures) {
    // The self-check never needs a graphical session: its window stays hidden, and on the
    // offscreen platform no editor it opens can appear on a screen either.
    std::vector<char*> qt_argv{argv[0], const_cast<char*>("-platform"),
                               const_cast<char*>("offscreen"), nullptr};
    // The count leaves out the closing null pointer. QApplication keeps a reference to the count
    // and uses the argument array, so both are declared before it and outlive it.
    int qt_argc = 3;
    // Installed before the application object, so that messages from the platform's own start are
    // filtered too.
    qInstallMessageHandler(quiet_offscreen_platform);
    QApplication application(qt_argc, qt_argv.data());
    QApplication::setApplicationName("Corvalen");
    QApplication::setApplicationVersion(VERSION);
    prepare_application(application);
    return run_acceptance(fixtures, output);
  }
  // Tested only now, so that --help, --version, usage errors and the acceptance run work without a
  // display.
  if (!display_available()) {
    std::cerr << "corvalen: no graphical session found (neither DISPLAY nor WAYLAND_DISPLAY is "
                 "set). Start Corvalen from a desktop session.\n";
    return 1;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName("Corvalen");
  QApplication::setApplicationVersion(VERSION);
  prepare_application(application);
  QtDialogs dialogs;
  std::optional<std::filesystem::path> report_folder;
  if (cli.count("--report") > 0) report_folder = report;
  Started started = start_window(workspace, report_folder, dialogs, true);
  // No window means a cancelled prompt (status 0) or a failure already shown to the user (status
  // 1).
  if (!started.root) return started.status;
  const int status = application.exec();
  // Widgets must be gone before QApplication is destroyed, so the window is released as soon as
  // the loop ends.
  started.root.reset();
  // Any other loop result becomes 1, which keeps 2 for usage errors.
  return status == 0 ? 0 : 1;
}

}  // namespace corvalen::desktop
