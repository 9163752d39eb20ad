// Start-up: the command line's exit statuses (the built program as a child process) and opening
// the workspace folder before the window (the start-up function the program runs).
#include "desktop/startup.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "desktop/app.h"
#include "desktop/scripted_dialogs.h"
#include "program_run.h"
#include "storage/workspace.h"
#include "support/core_dumps.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

using desktop::ScriptedDialogs;

// Looks for fragments anywhere in the help text, so the layout around them may change. A fragment
// broken by a line wrap would no longer be found.
TEST(DesktopCommandLine, HelpDescribesTheProgramAndItsOptions) {
  const ProgramRun result = run_corvalen({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Corvalen local desktop application"), std::string::npos);
  EXPECT_NE(result.out.find("--workspace"), std::string::npos);
  EXPECT_NE(result.out.find("Open an existing report package"), std::string::npos);
  EXPECT_NE(
      result.out.find("Run the packaged application acceptance check with fictional fixtures"),
      std::string::npos);
  EXPECT_NE(result.out.find("New local folder for acceptance evidence"), std::string::npos);
}

TEST(DesktopCommandLine, VersionPrintsTheProgramVersionWithoutAWindow) {
  // The listed variables are the ones that point Qt at a display or a platform plugin. With the
  // same list, the test for a missing graphical session expects status 1, so status 0 here means
  // the version is answered before a display is needed.
  const ProgramRun result =
      run_corvalen({"--version"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  EXPECT_EQ(result.status, 0);
  // The whole output is compared, newline included, so a new version number has to be changed here
  // too.
  EXPECT_EQ(result.out, "Corvalen 0.7.1\n");
  EXPECT_EQ(result.err, "");
}

TEST(DesktopCommandLine, UsageErrorsEndWithStatusTwoWithoutAWindow) {
  TempDir dir;
  const std::string folder = (dir / "x").string();
  // Each acceptance option is given without the other. The third case adds --workspace, which must
  // not count as the missing --acceptance-output.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--acceptance-output", folder},
           {"--acceptance-fixtures", folder},
           {"--acceptance-fixtures", folder, "--workspace", folder}}) {
    const ProgramRun result = run_corvalen(args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_NE(result.err.find("Both acceptance options are required"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Usage: corvalen"), std::string::npos) << result.err;
  }
  // An unknown option is kept out of the loop because it shares the status and the usage text, but
  // not the message about the acceptance options.
  const ProgramRun unknown = run_corvalen({"--no-such-option"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("Usage: corvalen"), std::string::npos);
  // The folder was only named, never created by the test, so its absence after all four runs shows
  // that a rejected command line leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(DesktopCommandLine, WithoutAGraphicalSessionItSaysSoAndEndsWithStatusOne) {
  TempDir dir;
  // The workspace option is valid, which leaves the missing display as the reason to stop. Status
  // 1 keeps this apart from the usage errors, which end with 2.
  const ProgramRun result = run_corvalen({"--workspace", (dir / "w").string()},
                                         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no graphical session"), std::string::npos) << result.err;
  // The display has to be checked before the workspace is opened, or a failed start would leave a
  // new folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "w"));
}

TEST(DesktopCommandLine, TurnsCoreDumpsOffAtStart) {
  TempDir dir;
  // The window waits on the offscreen platform until the program is ended.
  const std::string line = core_limit_seen(CORVALEN_DESKTOP, {"--workspace", (dir / "w").string()});
  // An empty line means that no limit could be read from the child, so the test is skipped rather
  // than failed.
  if (line.empty()) GTEST_SKIP() << "core dumps cannot be allowed for a child here";
  // Searching backwards from position 0 is a prefix test: the result is 0 when the line begins
  // with the expected text and npos otherwise.
  EXPECT_EQ(line.rfind(CORE_DUMPS_OFF, 0), 0u) << line;
}

TEST(DesktopStartUp, AMissingFolderBecomesAPlainWorkspace) {
  TempDir dir;
  ScriptedDialogs dialogs;
  // Neither "new" nor the folder inside it exists yet, so the start has to create both levels.
  const auto folder = dir / "new" / "Corvalen-local";
  desktop::Started started = desktop::start_window(folder, std::nullopt, dialogs);
  // This has to be an ASSERT, because the lines below go through started.app, which is of use only
  // when a window was made.
  ASSERT_TRUE(started.root);
  EXPECT_EQ(started.status, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / DEFAULT_DATABASE_NAME));
  EXPECT_FALSE(started.app->workspace()->is_protected());
  // A plain workspace opens without a single dialog, neither a passphrase question nor a notice.
  EXPECT_TRUE(dialogs.calls().empty());
  EXPECT_EQ(started.app->status(), desktop::READY_STATUS);
  EXPECT_EQ(started.app->current_page(), "Overview");
}

TEST(DesktopStartUp, AProtectedFolderAsksForThePassphraseFirst) {
  TempDir dir;
  const auto folder = dir / "vault";
  // The three blocks open this same folder in turn. The right passphrase comes last, so it also
  // shows that a cancelled and a failed attempt leave the workspace usable.
  make_protected_workspace(folder);
  {
    // Each block has its own dialogs, so its list of calls starts empty. They are declared before
    // the started window and therefore outlive it.
    ScriptedDialogs dialogs;
    // An empty optional plays the user cancelling the passphrase prompt.
    dialogs.answer_secret(std::nullopt);
    desktop::Started cancelled = desktop::start_window(folder, std::nullopt, dialogs);
    EXPECT_FALSE(cancelled.root);
    // Cancelling is a choice and not a failure: no window is made, yet the status stays 0. The
    // wrong passphrase below gives 1.
    EXPECT_EQ(cancelled.status, 0);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title, "Protected workspace");
    EXPECT_EQ(dialogs.calls()[0].text, "Enter the workspace passphrase.");
  }
  {
    ScriptedDialogs dialogs;
    dialogs.answer_secret(std::string("not the passphrase at all"));
    desktop::Started wrong = desktop::start_window(folder, std::nullopt, dialogs);
    EXPECT_FALSE(wrong.root);
    EXPECT_EQ(wrong.status, 1);
    // The passphrase prompt is recorded as well, so the calls are filtered by kind before the
    // errors are counted.
    const auto errors = dialogs.calls_of(ScriptedDialogs::Kind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Corvalen");
    // Only the presence of a message is required, which leaves its wording free to change.
    EXPECT_FALSE(errors[0].text.isEmpty());
  }
  {
    ScriptedDialogs dialogs;
    dialogs.answer_secret(std::string(PASSPHRASE));
    desktop::Started opened = desktop::start_window(folder, std::nullopt, dialogs);
    ASSERT_TRUE(opened.root);
    EXPECT_TRUE(opened.app->workspace()->is_protected());
    EXPECT_EQ(opened.app->protection_status(), "Protected workspace unlocked");
    EXPECT_TRUE(dialogs.errors().isEmpty());
  }
}

}  // namespace
}  // namespace corvalen::testing
