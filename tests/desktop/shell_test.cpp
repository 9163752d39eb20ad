// The window frame: size rule, pages and sidebar, the error convention, the unsaved-draft question,
// closing, and locking, unlocking and choosing workspaces.
#include <gtest/gtest.h>

#include <new>

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "core/config.h"
#include "core/version.h"
#include "desktop/app.h"
#include "desktop/pages/overview_page.h"
#include "desktop/record_editor.h"
#include "storage/workspace.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

using desktop::CorvalenApp;
using desktop::ScriptedDialogs;
using Kind = Window::Kind;

// The cases fit a rule of screen size less 80 by 100, held between 1000x600 and 1320x850. 1280x720
// gives 1200x620 with no bound reached, 1024 less 80 is 944 and is raised to 1000, 1920x1080 meets
// both upper bounds, and 800x600 meets both lower ones, so the window may be wider than the
// screen.
TEST(DesktopFrame, SizeRuleOnSmallAndLargeScreens) {
  struct Case {
    QSize screen;
    QSize window;
  };
  for (const Case& c : {Case{{1280, 720}, {1200, 620}}, Case{{1024, 768}, {1000, 668}},
                        Case{{1920, 1080}, {1320, 850}}, Case{{800, 600}, {1000, 600}}}) {
    EXPECT_EQ(desktop::initial_window_size(c.screen), c.window) << c.screen.width();
  }
  // The real window is measured against the same function with its own screen, so these checks
  // hold whatever screen the test platform reports.
  Window window;
  EXPECT_EQ(window.root->minimumSize(), QSize(1000, 600));
  EXPECT_EQ(window.root->size(), desktop::initial_window_size(window.root->screen()->size()));
  EXPECT_EQ(window.root->windowTitle(),
            QString("Corvalen %1 · Local workforce reporting").arg(VERSION));
}

// The expected labels serve three purposes: they fix the order of the sidebar, they are the keys
// into sidebar_buttons and pages, and they are the title each page must show. Renaming a page
// therefore means changing the label, the key and the title together.
TEST(DesktopFrame, SidebarHasTheTenPagesInOrderAndEveryButtonIsNamed) {
  Window window;
  const QStringList expected{
      "Overview",         "Contract setup",  "People & vendors",     "Government receipts",
      "Import & mapping", "Results",         "OCC workforce report", "Exceptions",
      "History",          "Backup & restore"};
  QStringList sidebar;
  // findChildren walks children in the order they were added, so this list also proves the order
  // of the buttons and that the sidebar holds no button beyond the ten.
  for (QAbstractButton* button : window->sidebar->findChildren<QAbstractButton*>()) {
    sidebar << button->accessibleName();
  }
  EXPECT_EQ(sidebar, expected);
  EXPECT_EQ(window->sidebar->width(), 210);
  for (const QString& label : expected) {
    window->sidebar_buttons.at(label)->click();
    EXPECT_TRUE(window->pages.at(label)->isVisible()) << label.toStdString();
    EXPECT_EQ(window->pages.at(label)->findChild<QLabel*>("page_title")->text(), label);
  }
  // This covers buttons on all pages, not just the sidebar. Buttons without text are passed over,
  // because there is no visible text to compare their accessible name with.
  for (QAbstractButton* button : window.root->findChildren<QAbstractButton*>()) {
    if (button->text().isEmpty()) continue;
    QString text = button->text();
    // Qt reads a single ampersand in button text as a shortcut mark, so a literal one is written
    // doubled. The accessible name carries the plain form: "People && vendors" on the button is
    // "People & vendors" when read out.
    text.replace("&&", "&");
    EXPECT_EQ(button->accessibleName(), text) << text.toStdString();
  }
}

// Outside a dialog Qt does not make push buttons auto-default, so Return on a focused button is
// behaviour worth holding down. The saved draft is the evidence that the press reached the
// button's action.
TEST(DesktopFrame, EnterPressesTheFocusedButton) {
  Window window;
  window->show("Contract setup");
  window->contract_page->form->set_variable("contract_id", "C-1");
  QPushButton* save = window.button("Contract setup", "Save local draft");
  save->setFocus();
  QTest::keyClick(save, Qt::Key_Return);
  settle();
  // The event loop runs for another 200 ms before the count is read, which gives work that the key
  // press put off time to finish.
  QTest::qWait(200);
  EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
}

// The default window has an unprotected workspace, so asking for a lock must fail. The failure has
// to appear in both places, the status line and one error box, and leave the workspace open.
TEST(DesktopFrame, AFailedActionSetsTheStatusAndShowsTheErrorBox) {
  Window window;
  window.button("Overview", "Lock / unlock workspace")->click();
  EXPECT_EQ(window->status(), "Action needs attention");
  const auto errors = window.dialogs.calls_of(ScriptedDialogs::Kind::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Corvalen");
  EXPECT_EQ(errors[0].text, "Create a protected workspace before using lock");
  EXPECT_FALSE(window->workspace()->locked());

  // Running out of memory is said in plain words, never as the bare exception name.
  EXPECT_FALSE(window->handle([] { throw std::bad_alloc(); }));
  // The scripted dialogs keep every call until they are cleared, so the first error is still at
  // index 0 and the new one is at index 1.
  const auto all = window.dialogs.calls_of(ScriptedDialogs::Kind::Error);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].text, "There was not enough memory to finish this action; nothing was changed");
}

TEST(DesktopFrame, UnsavedDraftQuestionAndItsNo) {
  Window window;
  window->contract_page->form->set_variable("contract_id", "C-1");
  // Scripted answers have to be given before the click, since the question is asked and answered
  // while the click is being handled.
  window.dialogs.answer_yes_no(false);
  window.button("Overview", "New contract")->click();
  const auto questions = window.dialogs.calls_of(ScriptedDialogs::Kind::YesNo);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Unsaved draft");
  EXPECT_EQ(questions[0].text, "Leave this draft without saving the changes?");
  // After a No the typed contract ID is still in the form, so the question comes before the form
  // is replaced.
  EXPECT_EQ(window->contract_page->form->variable("contract_id"), "C-1");
  // Untouched forms ask nothing; an unreadable form counts as changed.
  window->load_config(blank_contract());
  // The earlier question is cleared first, so the empty call list below speaks only for
  // confirm_discard. It must return true without opening a dialog of any kind.
  window.dialogs.clear();
  EXPECT_TRUE(window->confirm_discard());
  EXPECT_TRUE(window.dialogs.calls().empty());
}

// Three attempts to close go through in turn: refused while busy, refused by a No, and accepted
// after a Yes. Each refusal must leave the window visible, because a close that had gone through
// would end the test's later steps.
TEST(DesktopFrame, ClosingRespectsBusyAndTheDraftQuestion) {
  Window window;
  window->set_busy(true);
  window.root->close();
  EXPECT_TRUE(window.root->isVisible());
  EXPECT_EQ(window->status(), "Please wait for the local archive write to finish before closing.");
  // Being busy is reported in the status line alone. The form is still untouched here, so this
  // refusal comes from the busy flag and not from the draft question.
  EXPECT_EQ(window.dialogs.calls().size(), 0u);
  window->set_busy(false);
  window->contract_page->form->set_variable("contract_id", "C-1");
  window.dialogs.answer_yes_no(false);
  window.root->close();
  EXPECT_TRUE(window.root->isVisible());
  // Visibility and closed() are checked separately: a refused close must change neither, and an
  // accepted one must change both.
  EXPECT_FALSE(window->closed());
  window.dialogs.answer_yes_no(true);
  window.root->close();
  EXPECT_TRUE(window->closed());
  EXPECT_FALSE(window.root->isVisible());
}

// Choosing a workspace goes through the same busy check as discarding a draft. No folder answer is
// prepared, and the one expected error is the refusal itself.
TEST(DesktopFrame, ConfirmDiscardRefusesDuringACalculation) {
  Window window;
  window->set_busy(true);
  window.button("Overview", "Choose workspace")->click();
  EXPECT_EQ(window.dialogs.errors(), QStringList{"Wait for the current report to finish"});
}

TEST(DesktopLock, LockingClearsEveryRecordFromTheWindow) {
  Window window(Kind::Protected);
  window->contract_page->form->set_variable("contract_id", "C-1");
  // Saving leaves the form without unsaved edits, so the lock further down can go ahead without a
  // prepared answer to the draft question.
  window->save_config();
  window->edit_record("entities", std::nullopt);
  window->detail_window("Detail", {{QString("A")}, {QString("1")}});
  ASSERT_EQ(window->draft().saved_drafts().size(), 1u);
  ASSERT_EQ(window.open_windows(), 1);  // the record editor; scripted detail windows show none
  // The queue is remembered and given a finished result, standing for a calculation that ends just
  // before the lock. That result holds report data and must not reach the window afterwards.
  const auto queue_before = window->calculation_results();
  queue_before->put({true, Json::object(), ""});

  window.button("Overview", "Lock / unlock workspace")->click();
  settle();
  EXPECT_TRUE(window->workspace()->locked());
  // The open record editor has to go as well, since it could still show record fields after the
  // workspace is locked.
  EXPECT_EQ(window.open_windows(), 0);
  EXPECT_EQ(window->draft().saved_drafts().size(), 0u);
  EXPECT_EQ(window->overview_page->draft_tree->row_count(), 0);
  EXPECT_EQ(window->package(), nullptr);
  EXPECT_EQ(window->contract_page->form->variable("contract_id"), "");
  // Locking swaps in a new queue instead of emptying the old one. A worker that still holds the
  // old queue can then deliver late without its result being shown, and the new queue starts with
  // nothing to take.
  EXPECT_NE(window->calculation_results(), queue_before);
  EXPECT_FALSE(window->calculation_results()->take().has_value());
  EXPECT_EQ(window->protection_status(), "Protected workspace locked");
  EXPECT_EQ(window->overview_page->protection_label->text(), "Protected workspace locked");
  EXPECT_EQ(window->status(), "Workspace locked. Unlock to view records.");
  // While locked, each sidebar button must lead to the lock page and leave its own page hidden, so
  // navigation cannot bring records back into view.
  for (const QString& label : desktop::page_labels()) {
    window->sidebar_buttons.at(label)->click();
    EXPECT_TRUE(window->lock_page_shown()) << label.toStdString();
    EXPECT_FALSE(window->pages.at(label)->isVisible());
  }
  // Checked last so that it covers the sidebar clicks as well as the lock itself.
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
}

// The contract ID is typed but not saved, which is what makes the lock ask. A No must stop the
// lock before anything is cleared, so both the open workspace and the typed text remain.
TEST(DesktopLock, LockingWithUnsavedEditsAsksAndNoKeepsEverything) {
  Window window(Kind::Protected);
  window->contract_page->form->set_variable("contract_id", "C-1");
  window.dialogs.answer_yes_no(false);
  window->toggle_workspace_lock();
  EXPECT_FALSE(window->workspace()->locked());
  EXPECT_EQ(window->contract_page->form->variable("contract_id"), "C-1");
  EXPECT_EQ(window.dialogs.calls_of(ScriptedDialogs::Kind::YesNo).size(), 1u);
}

// One locked window takes three attempts: a wrong passphrase, a prompt that is dismissed and the
// right passphrase. The first two must leave it in a state from which the next attempt can still
// succeed.
TEST(DesktopLock, UnlockWithAWrongPassphraseStaysLockedAndTheRightOneReopens) {
  Window window(Kind::Protected);
  window->contract_page->form->set_variable("contract_id", "C-1");
  window->save_config();
  window->toggle_workspace_lock();
  ASSERT_TRUE(window->workspace()->locked());

  window.dialogs.answer_secret(std::string("wrong passphrase here"));
  window.button("lock", "Unlock")->click();
  EXPECT_TRUE(window->workspace()->locked());
  EXPECT_TRUE(window->lock_page_shown());
  EXPECT_EQ(window.dialogs.errors().size(), 1);
  EXPECT_EQ(window->status(), "Action needs attention");

  // An empty optional stands for a prompt that was dismissed, which is different from an empty
  // passphrase. The workspace simply stays locked.
  window.dialogs.answer_secret(std::nullopt);
  window.button("lock", "Unlock")->click();
  EXPECT_TRUE(window->workspace()->locked());

  window.dialogs.answer_secret(std::string(PASSPHRASE));
  window.button("lock", "Unlock")->click();
  EXPECT_FALSE(window->workspace()->locked());
  EXPECT_FALSE(window->lock_page_shown());
  EXPECT_EQ(window->current_page(), "Overview");
  EXPECT_EQ(window->status(), "Protected workspace unlocked.");
  EXPECT_EQ(window->protection_status(), "Protected workspace unlocked");
  // The draft saved before the lock is listed again, so locking removes records from the window
  // but not from the stored workspace.
  EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
}

// Picking the folder that is already open is treated as a fresh opening: the passphrase is asked
// again, the form is emptied and the Overview page returns, while the stored draft survives.
TEST(DesktopWorkspaces, ChoosingTheOpenFolderAgainResetsTheWindow) {
  Window window(Kind::Protected);
  window->contract_page->form->set_variable("contract_id", "C-1");
  window->save_config();
  // Another page is shown first so that the return to Overview can be seen. The button is still
  // pressed from code, which works although its page is not the one showing.
  window->show("People & vendors");
  window.dialogs.answer_folder(QString::fromStdString(window.folder.string()));
  window.dialogs.answer_secret(std::string(PASSPHRASE));
  window.button("Overview", "Choose workspace")->click();
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
  EXPECT_EQ(window.dialogs.calls_of(ScriptedDialogs::Kind::AskSecret).size(), 1u);
  EXPECT_EQ(window->current_page(), "Overview");
  EXPECT_EQ(window->contract_page->form->variable("contract_id"), "");
  EXPECT_EQ(window->draft().saved_drafts().size(), 1u);
  EXPECT_FALSE(window->workspace()->locked());
}

// The new workspace has to be opened before the current one is given up. With a wrong passphrase
// the window must still hold the very same workspace object, which is why the handles are
// compared.
TEST(DesktopWorkspaces, AWrongPassphraseWhenChoosingKeepsTheCurrentWorkspace) {
  Window window;
  const auto before = window->workspace();
  TempDir other;
  make_protected_workspace(other / "vault");
  window.dialogs.answer_folder(QString::fromStdString((other / "vault").string()));
  window.dialogs.answer_secret(std::string("definitely the wrong one"));
  window.button("Overview", "Choose workspace")->click();
  EXPECT_EQ(window->workspace(), before);
  EXPECT_EQ(window.dialogs.errors().size(), 1);

  // A new folder becomes a plain workspace and the protected one is locked on the way out.
  window.dialogs.answer_folder(QString::fromStdString((other / "vault").string()));
  window.dialogs.answer_secret(std::string(PASSPHRASE));
  window.button("Overview", "Choose workspace")->click();
  // This handle outlives the window's own use of the vault, so its lock state can still be read
  // after the window has moved to another folder.
  const auto vault = window->workspace();
  ASSERT_TRUE(vault->is_protected());
  // The folder does not exist as a workspace yet and is not protected, so no passphrase answer is
  // prepared for it.
  window.dialogs.answer_folder(QString::fromStdString((other / "plain").string()));
  window.button("Overview", "Choose workspace")->click();
  EXPECT_TRUE(vault->locked());
  EXPECT_FALSE(window->workspace()->is_protected());
  EXPECT_TRUE(std::filesystem::exists(other / "plain" / DEFAULT_DATABASE_NAME));
  EXPECT_EQ(window->protection_status().toStdString(), desktop::LEGACY_WORKSPACE);
  // The label shows an absolute, normalised path. The expected text is built the same way, so a
  // relative or dotted temporary path cannot make the comparison fail.
  EXPECT_EQ(window->workspace_label_text().toStdString(),
            "Legacy workspace (unencrypted): " +
                std::filesystem::absolute(other / "plain").lexically_normal().string());
}

// Locking, unlocking and choosing a workspace close the windows the program opened, and nothing
// else: every drop-down keeps its own pop-up list and still opens and closes afterwards.
TEST(DesktopWorkspaces, LockUnlockAndChooseTwiceLeaveEveryDropDownWorking) {
  Window window(Kind::Protected);
  window->contract_page->form->set_variable("contract_id", "C-1");
  window->save_config();
  // Each page is shown before its drop-downs are opened, and events are settled after each step so
  // that a pop-up has really opened or closed before the next one is touched.
  const auto use_every_drop_down = [&] {
    for (const auto& [name, page] : window->pages) {
      window->show(name);
      settle();
      for (QComboBox* box : page->findChildren<QComboBox*>()) {
        // Visibility is asked relative to the page, so boxes that the page itself keeps hidden are
        // passed over.
        if (!box->isVisibleTo(page)) continue;
        box->showPopup();
        settle();
        box->hidePopup();
        settle();
      }
    }
  };
  // The second round works on a window that has already been locked, unlocked and re-chosen once,
  // which catches damage that shows only when the same steps are repeated.
  for (int round = 0; round < 2; ++round) {
    use_every_drop_down();
    window->toggle_workspace_lock();
    settle();
    ASSERT_TRUE(window->workspace()->locked());
    window.dialogs.answer_secret(std::string(PASSPHRASE));
    window.button("lock", "Unlock")->click();
    settle();
    ASSERT_FALSE(window->workspace()->locked());
    use_every_drop_down();
    window.dialogs.answer_folder(QString::fromStdString(window.folder.string()));
    // Choosing the protected folder asks for the passphrase again, so the answer used for
    // unlocking does not serve here.
    window.dialogs.answer_secret(std::string(PASSPHRASE));
    window.button("Overview", "Choose workspace")->click();
    settle();
    ASSERT_TRUE(window.dialogs.errors().isEmpty());
  }
  use_every_drop_down();
  EXPECT_TRUE(window.dialogs.errors().isEmpty());
}

}  // namespace
}  // namespace corvalen::testing
