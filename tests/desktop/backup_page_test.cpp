// The "Backup & restore" page through the scripted dialogs with real workspaces: plain and
// protected backups restored into new folders and opened, the refusals that write nothing, the
// folder names taken from the local clock, and protecting a plain workspace while leaving it as it
// was.
#include <gtest/gtest.h>

#include <QLabel>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "core/config.h"
#include "core/json.h"
#include "desktop/app.h"
#include "desktop/pages/backup_page.h"
#include "io/data_folder.h"
#include "storage/workspace.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

namespace fs = std::filesystem;
using desktop::ScriptedDialogs;
using Call = ScriptedDialogs::Call;
using DialogKind = ScriptedDialogs::Kind;

// A backup passphrase different from the fixture's workspace passphrase.
const std::string BACKUP_PASSPHRASE = "backup passphrase 2026";
// 2026-09-02 14:15:30.000042 in the machine's local time zone, whatever it is.
std::chrono::system_clock::time_point moment() {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so the 8 below is September.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 8;
  local.tm_mday = 2;
  local.tm_hour = 14;
  local.tm_min = 15;
  local.tm_sec = 30;
  // A value of -1 lets mktime work out whether daylight saving time holds on that date. A fixed 0
  // or 1 could move the hour on machines in some time zones, and the folder names below would no
  // longer match.
  local.tm_isdst = -1;
  // mktime reads the fields as local time and yields whole seconds, so the 42 microseconds are
  // added afterwards. They become the last group, 000042, of PROTECTED.
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
         std::chrono::microseconds(42);
}
// Both names are moment() written out as text, so a change of the time there has to be repeated
// here. Only the protected name carries the microseconds.
const std::string RESTORED = "Corvalen-restored-20260902-141530";
const std::string PROTECTED = "Corvalen-protected-20260902-141530-000042";

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

Json contract(const std::string& id) {
  Json c = blank_contract();
  c["contract_id"] = id;
  c["reporting_month"] = "2026-08";
  return c;
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
  // Keys are paths relative to the folder, so two snapshots are equal only when the same files
  // hold the same bytes. Directories are not recorded: an added empty folder would go unnoticed.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), folder).string()] = read_bytes(entry.path());
  }
  return out;
}

// A window whose clock stands still at moment(), with one folder for backup files and one as the
// parent of new workspaces, both outside the active workspace. The helpers queue the answers for
// the dialogs first and then run the page's action through handle(), which turns a refusal into a
// false result and a recorded error message.
struct BackupWindow : Window {
  explicit BackupWindow(Kind kind = Kind::Plain) : Window(kind) {
    // The function itself becomes the clock, so each reading gives the same instant and the names
    // of new folders are known in advance.
    app().clock = moment;
    fs::create_directories(dir / "backups");
    fs::create_directories(dir / "restores");
  }
  desktop::BackupPage& page() { return *app().backup_page; }
  QString label() { return page().workspace_label->text(); }
  // "Create local backup" answered with a file and two passphrases; true when it finished.
  bool backup(const fs::path& file, const std::string& first, const std::string& second) {
    // Answers are queued before the action runs, because the page asks for them while it is
    // working: the destination first, then the passphrase, then its confirmation.
    dialogs.answer_save(q(file));
    dialogs.answer_secret(first);
    dialogs.answer_secret(second);
    // A cancelled dialog also counts as finished, so true alone does not prove that a file was
    // written. Tests that depend on the file look for it or restore from it.
    return app().handle([this] { page().backup(); });
  }
  // "Restore into a new folder" of `file` into dir/restores, with a passphrase when given.
  bool restore(const fs::path& file, const std::optional<std::string>& passphrase) {
    dialogs.answer_file(q(file));
    // Without a passphrase nothing is queued here, which fits an archive that asks for none.
    if (passphrase) dialogs.answer_secret(*passphrase);
    dialogs.answer_folder(q(dir / "restores"));
    return app().handle([this] { page().restore(); });
  }
  // The empty string stands for "no error yet", so a comparison with an expected message simply
  // fails instead of calling back() on an empty list.
  QString last_error() { return dialogs.errors().isEmpty() ? QString() : dialogs.errors().back(); }
};

TEST(BackupPage, ShowsItsTextButtonsAndWorkspaceLine) {
  BackupWindow window;
  auto* text = window->pages.at("Backup & restore")->findChild<QLabel*>("backup_text");
  // findChild returns null when no label has that object name; stopping here keeps the next check
  // from dereferencing it.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(
      text->text(),
      "Backups need a passphrase you keep safely. Corvalen cannot recover a forgotten password.\n\n"
      "Protected workspaces encrypt drafts, archived sources, and retained reports. Legacy "
      "workspaces "
      "remain unencrypted until you create a protected copy.\n\n"
      "Original input files and explicit report exports remain outside this protection. Restore "
      "always creates a new folder.");
  for (const char* label : {"Create local backup", "Restore into a new folder",
                            "New protected workspace", "Protect this workspace", "Lock / unlock"}) {
    EXPECT_NE(window.button("Backup & restore", label), nullptr) << label;
  }
  EXPECT_EQ(window.label(), "Legacy workspace (unencrypted): " + q(fs::absolute(window.folder)));
}

// Both kinds: the offered extension, the prompts in order, and the restore into a new folder that
// the window then opens, with the saved contract in it.
TEST(BackupPage, BackupOfEachKindRestoresIntoANewFolderAndOpens) {
  for (const Window::Kind kind : {Window::Kind::Plain, Window::Kind::Protected}) {
    const bool is_protected = kind == Window::Kind::Protected;
    SCOPED_TRACE(is_protected ? "protected" : "plain");
    BackupWindow window(kind);
    // This single draft is what the restored workspace is later recognised by: its list of saved
    // drafts must hold exactly one entry.
    window->workspace()->save_draft(contract("PRACTICE-26-C-0815"));
    const std::string extension = is_protected ? ".cvvault" : ".cvbackup";
    const fs::path file = window.dir / "backups" / ("monthly" + extension);

    ASSERT_TRUE(window.backup(file, BACKUP_PASSPHRASE, BACKUP_PASSPHRASE))
        << window.last_error().toStdString();
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(window->status(), desktop::BACKUP_CREATED_STATUS);
    const std::vector<Call> saves = window.dialogs.calls_of(DialogKind::SaveFile);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].text.endsWith(QString::fromStdString(extension)));
    EXPECT_EQ(saves[0].filters,
              QStringList{QString::fromStdString("Corvalen backup (*" + extension + ")")});
    const std::vector<Call> prompts = window.dialogs.calls_of(DialogKind::AskSecret);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].title, desktop::BACKUP_PASSPHRASE_TITLE);
    EXPECT_EQ(prompts[0].text, desktop::BACKUP_PASSPHRASE_TEXT);
    EXPECT_EQ(prompts[1].title, desktop::BACKUP_CONFIRM_TITLE);
    EXPECT_EQ(prompts[1].text, desktop::BACKUP_CONFIRM_TEXT);

    // Forgets the calls made during the backup, so that at(0) in the checks below means the first
    // dialog of the restore.
    window.dialogs.clear();
    // An edit that was never saved makes the restore ask before it switches workspaces; exactly
    // one such question is expected further down.
    window->contract_page->form->set_variable("contract_id", "UNSAVED-EDIT");
    window.dialogs.answer_yes_no(true);  // leave the unsaved edit
    ASSERT_TRUE(window.restore(file, BACKUP_PASSPHRASE)) << window.last_error().toStdString();
    const fs::path restored = window.dir / "restores" / RESTORED;
    EXPECT_EQ(window.dialogs.calls_of(DialogKind::YesNo).size(), 1u);
    EXPECT_EQ(window.dialogs.calls_of(DialogKind::OpenFile).at(0).text,
              "Corvalen backup (*.cvbackup *.cvvault)");
    EXPECT_EQ(window.dialogs.calls_of(DialogKind::AskSecret).at(0).title,
              desktop::UNLOCK_BACKUP_TITLE);
    EXPECT_EQ(window.dialogs.calls_of(DialogKind::AskSecret).at(0).text,
              desktop::UNLOCK_BACKUP_TEXT);
    EXPECT_EQ(window.dialogs.calls_of(DialogKind::ChooseFolder).at(0).title,
              desktop::RESTORE_PARENT_TITLE);
    // equivalent() asks the file system whether both paths lead to the same folder, so a different
    // spelling of the path does not matter.
    EXPECT_TRUE(fs::equivalent(window->workspace()->directory(), restored));
    EXPECT_EQ(window->workspace()->is_protected(), is_protected);
    EXPECT_EQ(window->status(), "Backup restored to " + q(restored));
    EXPECT_EQ(window.label(),
              QString(is_protected ? "Protected workspace: " : "Legacy workspace (unencrypted): ") +
                  q(fs::absolute(restored)));
    EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
    EXPECT_EQ(window->current_page(), "Overview");
    // The form is empty after the switch: the unsaved edit is gone, and the restored draft is
    // listed but not loaded into the form.
    EXPECT_EQ(window->contract_page->form->variable("contract_id"), "");

    if (is_protected) {
      // The restored protected workspace took the backup passphrase as its own.
      ASSERT_TRUE(window->handle([&] { window->toggle_workspace_lock(); }));
      EXPECT_TRUE(window->workspace()->locked());
      window.dialogs.answer_secret(BACKUP_PASSPHRASE);
      ASSERT_TRUE(window->handle([&] { window->toggle_workspace_lock(); }))
          << window.last_error().toStdString();
      EXPECT_FALSE(window->workspace()->locked());
      EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
    }
  }
}

TEST(BackupPage, RefusedBackupsWriteNoFile) {
  struct Case {
    const char* name;
    Window::Kind kind;
    std::string first, second;
    // Chooses the destination: the active workspace folder when true, the separate backups folder
    // when false.
    bool inside_workspace;
    const char* message;
  };
  // "eleven char" has 11 characters with its space, one below the minimum of 12, and is given
  // twice so that the mismatch check cannot be what refuses it. Plain and protected workspaces
  // word the length rule differently, so each kind has its own expected message.
  const Case cases[] = {
      {"mismatch", Window::Kind::Plain, BACKUP_PASSPHRASE, BACKUP_PASSPHRASE + "!", false,
       "Backup passphrases do not match"},
      {"mismatch protected", Window::Kind::Protected, BACKUP_PASSPHRASE, "another passphrase",
       false, "Backup passphrases do not match"},
      {"short", Window::Kind::Plain, "eleven char", "eleven char", false,
       "Use a backup passphrase of at least 12 characters"},
      {"short protected", Window::Kind::Protected, "eleven char", "eleven char", false,
       "Use an archive passphrase of 12 to 4096 characters"},
      {"inside", Window::Kind::Plain, BACKUP_PASSPHRASE, BACKUP_PASSPHRASE, true,
       "Choose a backup destination outside the active workspace"},
      {"inside protected", Window::Kind::Protected, BACKUP_PASSPHRASE, BACKUP_PASSPHRASE, true,
       "Choose a backup destination outside the active workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupWindow window(c.kind);
    // Taken once the workspace exists and before the attempt, so that any difference found later
    // comes from the refused backup.
    const std::map<std::string, std::string> before = contents(window.folder);
    const fs::path file =
        (c.inside_workspace ? window.folder : window.dir / "backups") / "refused.cvbackup";
    EXPECT_FALSE(window.backup(file, c.first, c.second));
    EXPECT_EQ(window.last_error(), c.message);
    EXPECT_EQ(window->status(), desktop::ATTENTION_STATUS);
    EXPECT_FALSE(fs::exists(file));
    // Looks at the whole folder, not just the chosen name, so a partial or temporary file left
    // behind would fail the test too.
    EXPECT_TRUE(fs::is_empty(window.dir / "backups"));
    EXPECT_EQ(contents(window.folder), before);
  }
}

TEST(BackupPage, CancellingAnyStepChangesNothing) {
  BackupWindow window;
  const fs::path file = window.dir / "backups" / "cancelled.cvbackup";
  // Backup: the chooser, the first and the second prompt.
  for (int cancelled = 0; cancelled < 3; ++cancelled) {
    window.dialogs.clear();
    window->set_status("before");
    if (cancelled > 0) window.dialogs.answer_save(q(file));
    if (cancelled > 1) window.dialogs.answer_secret(BACKUP_PASSPHRASE);
    // Cancelling is not an error, so handle() returns true and the status line keeps the text set
    // above.
    EXPECT_TRUE(window->handle([&] { window.page().backup(); }));
    EXPECT_FALSE(fs::exists(file)) << cancelled;
    EXPECT_EQ(window->status(), "before");
  }
  // Restore: the chooser, the passphrase and the parent folder.
  ASSERT_TRUE(window.backup(file, BACKUP_PASSPHRASE, BACKUP_PASSPHRASE));
  // The same counting for the restore: 0 cancels the file chooser, 1 the passphrase and 2 the
  // choice of the parent folder.
  for (int cancelled = 0; cancelled < 3; ++cancelled) {
    window.dialogs.clear();
    if (cancelled > 0) window.dialogs.answer_file(q(file));
    if (cancelled > 1) window.dialogs.answer_secret(BACKUP_PASSPHRASE);
    EXPECT_TRUE(window->handle([&] { window.page().restore(); }));
    EXPECT_TRUE(fs::equivalent(window->workspace()->directory(), window.folder)) << cancelled;
    EXPECT_TRUE(fs::is_empty(window.dir / "restores"));
  }
}

// An unencrypted plain backup archive asks no passphrase; an encrypted ".cvbackup" and every
// ".cvvault" do (the latter two are covered above).
TEST(BackupPage, UnencryptedPlainBackupRestoresWithoutAPassphrase) {
  BackupWindow window;
  window->workspace()->save_draft(contract("PRACTICE-26-C-0815"));
  const fs::path file = window.dir / "backups" / "plain.cvbackup";
  // Goes straight to the workspace with a null passphrase, which writes an unencrypted archive;
  // the page's own backup action asks for a passphrase.
  window->workspace()->backup(file, nullptr);
  ASSERT_TRUE(window.restore(file, std::nullopt)) << window.last_error().toStdString();
  EXPECT_TRUE(window.dialogs.calls_of(DialogKind::AskSecret).empty());
  EXPECT_TRUE(fs::equivalent(window->workspace()->directory(), window.dir / "restores" / RESTORED));
  EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
}

TEST(BackupPage, SecondRestoreIntoTheSameParentWithinOneSecondFails) {
  BackupWindow window;
  const fs::path file = window.dir / "backups" / "monthly.cvbackup";
  ASSERT_TRUE(window.backup(file, BACKUP_PASSPHRASE, BACKUP_PASSPHRASE));
  ASSERT_TRUE(window.restore(file, BACKUP_PASSPHRASE));
  const fs::path first = window->workspace()->directory();
  // The clock has not moved, so this restore arrives at the same folder name as the first one and
  // is refused because that folder exists.
  EXPECT_FALSE(window.restore(file, BACKUP_PASSPHRASE));
  EXPECT_EQ(window.last_error(), "Restore requires a new, nonexistent workspace folder");
  EXPECT_EQ(window->workspace()->directory(), first);
  EXPECT_EQ(window->status(), desktop::ATTENTION_STATUS);
  // Counting the entries shows that the failed attempt left no second folder under another name.
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(window.dir / "restores"))
    ++folders;
  EXPECT_EQ(folders, 1u);
}

TEST(BackupPage, WrongBackupPassphraseLeavesTheWorkspaceOpen) {
  for (const Window::Kind kind : {Window::Kind::Plain, Window::Kind::Protected}) {
    BackupWindow window(kind);
    const fs::path file =
        window.dir / "backups" / (kind == Window::Kind::Plain ? "b.cvbackup" : "b.cvvault");
    ASSERT_TRUE(window.backup(file, BACKUP_PASSPHRASE, BACKUP_PASSPHRASE));
    EXPECT_FALSE(window.restore(file, "not the backup passphrase"));
    EXPECT_EQ(window.last_error(),
              kind == Window::Kind::Plain
                  ? "Incorrect backup password or damaged encrypted backup"
                  : "Incorrect archive passphrase or damaged encrypted archive");
    EXPECT_TRUE(fs::equivalent(window->workspace()->directory(), window.folder));
    // The parent folder was answered as well, yet a wrong passphrase must not leave even an empty
    // workspace folder in it.
    EXPECT_TRUE(fs::is_empty(window.dir / "restores"));
  }
}

TEST(BackupPage, ProtectingAPlainWorkspaceOpensAVerifiedCopyAndLeavesTheOriginal) {
  BackupWindow window;
  const fs::path samples = data_folder() / "samples" / "practice";
  const Json practice = load_json(read_bytes(samples / "contract.json"));
  // Gives the workspace a report and a draft, so the copy has something to carry over: one saved
  // draft and one history entry are expected in it.
  window->workspace()->calculate(practice, {samples / "payroll.xlsx"},
                                 {samples / "subcontractors.xlsx"});
  // Taken after the calculation, whose own writes would otherwise look like changes made by
  // protecting the workspace.
  const std::map<std::string, std::string> before = contents(window.folder);
  const fs::path original = window.folder;

  window.dialogs.answer_folder(q(window.dir / "restores"));
  window.dialogs.answer_secret(std::string(PASSPHRASE));
  window.dialogs.answer_secret(std::string(PASSPHRASE));
  ASSERT_TRUE(window->handle([&] { window.page().protect_workspace(); }))
      << window.last_error().toStdString();
  const fs::path copy = window.dir / "restores" / PROTECTED;
  EXPECT_EQ(window.dialogs.calls_of(DialogKind::ChooseFolder).at(0).title,
            desktop::PROTECTED_PARENT_TITLE);
  EXPECT_TRUE(fs::equivalent(window->workspace()->directory(), copy));
  EXPECT_TRUE(window->workspace()->is_protected());
  EXPECT_EQ(window->status(), desktop::PROTECTED_COPY_STATUS);
  EXPECT_EQ(window.label(), "Protected workspace: " + q(fs::absolute(copy)));
  EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
  EXPECT_EQ(window->workspace()->history().size(), 1u);
  // The original must stay the same byte for byte, with no file added or removed.
  EXPECT_EQ(contents(original), before);
}

TEST(BackupPage, ProtectThisWorkspaceOnAProtectedOneAsksFirstThenRefuses) {
  BackupWindow window(Window::Kind::Protected);
  window->contract_page->form->set_variable("contract_id", "UNSAVED-EDIT");
  window.dialogs.answer_yes_no(true);
  // The question about the unsaved draft comes before the check of the workspace kind, so the
  // refusal appears only after a Yes.
  EXPECT_FALSE(window->handle([&] { window.page().protect_workspace(); }));
  ASSERT_EQ(window.dialogs.calls_of(DialogKind::YesNo).size(), 1u);
  EXPECT_EQ(window.dialogs.calls_of(DialogKind::YesNo)[0].title, "Unsaved draft");
  EXPECT_EQ(window.last_error(), "This workspace is already protected");
  EXPECT_TRUE(window.dialogs.calls_of(DialogKind::ChooseFolder).empty());
  // Answering No stops before the refusal.
  window.dialogs.clear();
  window->contract_page->form->set_variable("contract_id", "ANOTHER-EDIT");
  window.dialogs.answer_yes_no(false);
  // Answering No is a cancelled action, not a failure, hence true here where the same call gave
  // false above.
  EXPECT_TRUE(window->handle([&] { window.page().protect_workspace(); }));
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
}

TEST(BackupPage, NewProtectedWorkspaceIsCreatedAndOpened) {
  BackupWindow window;
  window.dialogs.answer_folder(q(window.dir / "restores"));
  window.dialogs.answer_secret(std::string(PASSPHRASE));
  // The added question mark makes the confirmation differ from the first passphrase.
  window.dialogs.answer_secret(std::string(PASSPHRASE) + "?");
  EXPECT_FALSE(window->handle([&] { window.page().new_protected_workspace(); }));
  EXPECT_EQ(window.last_error(), "Workspace passphrases do not match");
  // The clock stands still, so a folder left by this failed attempt would already occupy the name
  // that the next attempt needs.
  EXPECT_TRUE(fs::is_empty(window.dir / "restores"));

  window.dialogs.answer_folder(q(window.dir / "restores"));
  window.dialogs.answer_secret(std::string(PASSPHRASE));
  window.dialogs.answer_secret(std::string(PASSPHRASE));
  ASSERT_TRUE(window->handle([&] { window.page().new_protected_workspace(); }));
  const fs::path created = window.dir / "restores" / PROTECTED;
  EXPECT_TRUE(fs::equivalent(window->workspace()->directory(), created));
  EXPECT_TRUE(window->workspace()->is_protected());
  EXPECT_TRUE(fs::is_regular_file(created / PROTECTED_DATABASE));
  EXPECT_EQ(window->status(), desktop::PROTECTED_CREATED_STATUS);
  EXPECT_EQ(window->protection_status(), desktop::PROTECTED_UNLOCKED);
}

TEST(BackupPage, BackupAndRestoreWaitForACalculation) {
  BackupWindow window;
  window->set_busy(true);
  // No answers are queued, and a cancelled dialog would give true; false therefore shows that the
  // refusal came from the busy state. The empty call lists below confirm that no file chooser was
  // opened.
  EXPECT_FALSE(window->handle([&] { window.page().backup(); }));
  EXPECT_EQ(window.last_error(), "Wait for the report to finish before creating a backup");
  EXPECT_FALSE(window->handle([&] { window.page().restore(); }));
  EXPECT_EQ(window.last_error(), "Wait for the report to finish before switching workspaces");
  EXPECT_TRUE(window.dialogs.calls_of(DialogKind::SaveFile).empty());
  EXPECT_TRUE(window.dialogs.calls_of(DialogKind::OpenFile).empty());
  window->set_busy(false);
}

TEST(BackupPage, FolderNamesFollowTheLocalClock) {
  EXPECT_EQ(ui::local_stamp(moment(), false), "20260902-141530");
  EXPECT_EQ(ui::local_stamp(moment(), true), "20260902-141530-000042");
  // Taking 43 microseconds from a time that has only 42 past the second lands one microsecond
  // before 14:15:30. The stamp must borrow from the seconds, giving second 29 with the fraction
  // 999999.
  EXPECT_EQ(ui::local_stamp(moment() - std::chrono::microseconds(43), true),
            "20260902-141529-999999");
}

}  // namespace
}  // namespace corvalen::testing
