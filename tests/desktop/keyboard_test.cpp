// The window driven from the keyboard: the menu bar and its shortcuts, Escape, Close and Return in
// the windows it opens, the About window, and where file choosers start.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <fstream>
#include <tuple>

#include "core/config.h"
#include "core/json.h"
#include "core/licences.h"
#include "core/version.h"
#include "desktop/help_windows.h"
#include "desktop/record_editor.h"
#include "desktop/theme.h"
#include "storage/fingerprint.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

using Kind = desktop::ScriptedDialogs::Kind;

// Makes the main window the active one, as a click on it would: shortcuts reach active windows.
void activate(QWidget* window) {
  // Shown first, because a hidden window cannot become the active one, and the wait below would
  // then run out.
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  // A failed ASSERT leaves this helper but not the test that called it, so the test goes on with
  // an inactive window and its later key checks fail as well.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// A new top-level window of the main window that is visible, or null.
QWidget* visible_window(Window& window, const QString& object_name) {
  // The search goes through all descendants, since a top-level window with a parent is still a
  // child object of it. isWindow() drops embedded widgets of the same name, and isVisible() drops
  // a window that was closed but not yet deleted. Tests therefore also read null as "closed".
  for (QWidget* child : window.root->findChildren<QWidget*>(object_name)) {
    if (child->isWindow() && child->isVisible()) return child;
  }
  return nullptr;
}

TEST(DesktopMenus, EveryMenuHasItsItemsWithMnemonicsAndTheStandardKeys) {
  Window window;
  ASSERT_NE(window->menu_bar, nullptr);
  QStringList menus;
  for (QAction* menu : window->menu_bar->actions()) menus << menu->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Workspace", "&Go", "&Help"}));

  struct Item {
    const char* text;
    QKeySequence keys;
  };
  // An empty key sequence is a check too: that item must have no shortcut. Open, Save and
  // HelpContents are Qt's standard keys and follow the platform, while the others are fixed.
  const std::vector<Item> items{
      {"Open configuration", QKeySequence(QKeySequence::Open)},
      {"Open report package", {}},
      {"Choose workspace", {}},
      {"Save local draft", QKeySequence(QKeySequence::Save)},
      {"Create local backup", {}},
      {"Restore into a new folder", {}},
      {"Quit", QKeySequence("Ctrl+Q")},
      {"Lock / unlock", QKeySequence("Ctrl+L")},
      {"Create protected workspace", {}},
      {"Overview", QKeySequence("Ctrl+1")},
      {"Contract setup", QKeySequence("Ctrl+2")},
      {"People & vendors", QKeySequence("Ctrl+3")},
      {"Government receipts", QKeySequence("Ctrl+4")},
      {"Import & mapping", QKeySequence("Ctrl+5")},
      {"Results", QKeySequence("Ctrl+6")},
      {"OCC workforce report", QKeySequence("Ctrl+7")},
      {"Exceptions", QKeySequence("Ctrl+8")},
      {"History", QKeySequence("Ctrl+9")},
      {"Backup & restore", QKeySequence("Ctrl+0")},
      {"Customer guide", QKeySequence(QKeySequence::HelpContents)},
      {"First report checklist", {}},
      {"About Corvalen", {}},
  };
  // Compared before the lookups below, because indexing a map with an unknown key can add a null
  // entry and change the count. With the loop it pins the exact set: a new menu item needs a row
  // in the table.
  EXPECT_EQ(window->menu_actions.size(), items.size());
  for (const Item& item : items) {
    QAction* action = window->menu_actions[item.text];
    ASSERT_NE(action, nullptr) << item.text;
    EXPECT_EQ(action->shortcut(), item.keys) << item.text;
    // A mnemonic: one "&" before a letter, not the "&&" of a plain ampersand.
    const QString text = QString(action->text()).replace("&&", "");
    EXPECT_TRUE(text.contains(QRegularExpression("&[A-Za-z]"))) << item.text;
  }
  // The mnemonics of one menu differ.
  for (QAction* menu_action : window->menu_bar->actions()) {
    // Letters are gathered in lower case because mnemonics ignore case. Two items marked "&S" and
    // "&s" leave one letter against a count of 2, and the comparison after the loop fails.
    QSet<QChar> letters;
    int count = 0;
    for (QAction* action : menu_action->menu()->actions()) {
      if (action->isSeparator()) continue;
      const QString text = QString(action->text()).replace("&&", "");
      // Without a "&" indexOf gives -1, so the first character, at 0, is taken. The mnemonic check
      // above is what reports such an item.
      letters.insert(text.at(text.indexOf('&') + 1).toLower());
      ++count;
    }
    EXPECT_EQ(letters.size(), count) << menu_action->text().toStdString();
  }
  // The menu bar sits inside the window, which keeps the size it always had.
  EXPECT_EQ(window.root->size(), desktop::initial_window_size(window.root->screen()->size()));
}

TEST(DesktopMenus, EachShortcutRunsThePageActionItNames) {
  Window window;
  activate(window.root.get());
  const std::vector<std::pair<QString, const char*>> pages{{"Ctrl+1", "Overview"},
                                                           {"Ctrl+3", "People & vendors"},
                                                           {"Ctrl+7", "OCC workforce report"},
                                                           {"Ctrl+0", "Backup & restore"},
                                                           {"Ctrl+9", "History"}};
  // Neighbouring entries name different pages. From the second entry on, a shortcut that does
  // nothing leaves the previous page showing and fails the check, so keep this when adding pairs.
  for (const auto& [keys, page] : pages) {
    QTest::keySequence(window.root.get(), QKeySequence(keys));
    EXPECT_EQ(window->current_page(), page) << keys.toStdString();
  }

  // Ctrl+O asks for a contract file as "Open configuration" does; cancelled, nothing changes.
  QTest::keySequence(window.root.get(), QKeySequence::Open);
  auto opened = window.dialogs.calls_of(Kind::OpenFile);
  // Stops the test here if no chooser was asked for, since the next line reads the first call.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "Open contract configuration");

  // Ctrl+S saves the draft as the page's button does.
  window->contract_page->form->set_variable("contract_id", "C-KEYS");
  // Empties the record of earlier calls, so that the error check below speaks for the save alone.
  window.dialogs.clear();
  QTest::keySequence(window.root.get(), QKeySequence::Save);
  // The contract_id set above is an unsaved change, so an unchanged draft here means that the
  // shortcut really saved it.
  EXPECT_FALSE(window->draft().changed());
  EXPECT_TRUE(window.dialogs.errors().isEmpty())
      << window.dialogs.errors().join("\n").toStdString();

  // F1 opens the guide, and the menu item of the checklist opens the checklist.
  QTest::keySequence(window.root.get(), QKeySequence::HelpContents);
  settle();
  EXPECT_NE(visible_window(window, "guide_window"), nullptr);
  window->menu_actions["First report checklist"]->trigger();
  settle();
  EXPECT_NE(visible_window(window, "checklist_window"), nullptr);

  // Ctrl+L on a plain workspace fails the way the button does: through the error box.
  activate(window.root.get());
  // Cleared so that the list compared below holds just what Ctrl+L caused. The comparison is with
  // the whole list, so a second error box would fail it too.
  window.dialogs.clear();
  QTest::keySequence(window.root.get(), QKeySequence("Ctrl+L"));
  EXPECT_EQ(window.dialogs.errors(),
            QStringList({"Create a protected workspace before using lock"}));
  EXPECT_EQ(window->status(), desktop::ATTENTION_STATUS);
}

// Goes through both answers with one window. The refusal comes first, because it must leave the
// window open and the draft unsaved for the second attempt, which is accepted and takes the menu
// item instead of the key.
TEST(DesktopMenus, QuitAsksTheUnsavedDraftQuestionLikeClosingTheWindow) {
  Window window;
  activate(window.root.get());
  window->contract_page->form->set_variable("contract_id", "C-1");
  // The answer is set before the key is sent, because the question comes up while the key is being
  // handled.
  window.dialogs.answer_yes_no(false);
  QTest::keySequence(window.root.get(), QKeySequence("Ctrl+Q"));
  const auto questions = window.dialogs.calls_of(Kind::YesNo);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Unsaved draft");
  EXPECT_FALSE(window->closed());
  EXPECT_TRUE(window.root->isVisible());
  window.dialogs.answer_yes_no(true);
  window->menu_actions["Quit"]->trigger();
  EXPECT_TRUE(window->closed());
  EXPECT_FALSE(window.root->isVisible());
}

// Opens three editors in turn for each kind: one left by Escape, one by the Close button and one
// applied with Return. A fresh window per kind keeps the draft's lists from carrying over.
TEST(DesktopKeyboard, EditorsCloseWithEscapeOrCloseAndApplyWithReturn) {
  for (const std::string kind : {"entities", "government_payments"}) {
    Window window;
    // Escape closes without applying.
    desktop::RecordEditor* editor = window->edit_record(kind, std::nullopt);
    activate(editor->window());
    // Escape is sent to the form's first input rather than to the window, so the test also covers
    // a field that has the focus and must let the key through.
    QWidget* first = editor->form()->input(editor->form()->fields().front().path);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(window->record_editors().empty()) << kind;

    // The Close button closes too.
    editor = window->edit_record(kind, std::nullopt);
    // Found by object name, not by its visible text, so renaming the object breaks this test even
    // if the button looks the same.
    auto* close = editor->window()->findChild<QPushButton*>("Close");
    ASSERT_NE(close, nullptr) << kind;
    close->click();
    settle();
    EXPECT_TRUE(window->record_editors().empty()) << kind;

    // Return in a text field applies: the record lands in the draft.
    editor = window->edit_record(kind, std::nullopt);
    activate(editor->window());
    EXPECT_TRUE(editor->apply_button()->isDefault());
    editor->form()->set_variable("id", "K-1");
    // The cast gives null if the id input is not a line edit. Return is expected to apply from a
    // single-line field; the multi-line mappings box keeps the key for itself.
    auto* id = qobject_cast<QLineEdit*>(editor->form()->input("id"));
    ASSERT_NE(id, nullptr) << kind;
    id->setFocus();
    QTest::keyClick(id, Qt::Key_Return);
    settle();
    EXPECT_TRUE(window->record_editors().empty()) << kind;
    EXPECT_TRUE(window.dialogs.errors().isEmpty())
        << window.dialogs.errors().join("\n").toStdString();
    const Json& list = window->draft().config().at(kind);
    // Three editors were opened but one record is expected, so this also shows that Escape and
    // Close added nothing to the draft.
    ASSERT_EQ(list.size(), 1u) << kind;
    EXPECT_EQ(list[0].at("id").get<std::string>(), "K-1") << kind;
  }
}

TEST(DesktopKeyboard, ReturnInTheMappingsBoxIsANewLineNotApply) {
  Window window;
  desktop::RecordEditor* editor = window->edit_record("entities", std::nullopt);
  activate(editor->window());
  editor->mappings()->setFocus();
  QTest::keyClicks(editor->mappings(), "payroll | 7");
  QTest::keyClick(editor->mappings(), Qt::Key_Return);
  settle();
  // Checked before the editor is used again: had Return applied the record, the editor would have
  // closed and the pointer could be stale.
  ASSERT_EQ(window->record_editors().size(), 1u);
  EXPECT_EQ(editor->mappings()->toPlainText(), "payroll | 7\n");
}

TEST(DesktopKeyboard, ChecklistAndGuideCloseWithEscapeAndHaveACloseButton) {
  Window window;
  for (const auto& [action, name, button] :
       std::vector<std::tuple<const char*, const char*, const char*>>{
           {"First report checklist", "checklist_window", "Close checklist"},
           {"Customer guide", "guide_window", "Close"}}) {
    window->menu_actions[action]->trigger();
    settle();
    QWidget* opened = visible_window(window, name);
    ASSERT_NE(opened, nullptr) << name;
    EXPECT_NE(opened->findChild<QPushButton*>(button), nullptr) << name;
    activate(opened);
    // No widget may have the focus just after activation. The key then goes to the window itself,
    // since a key click needs a real target.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : opened,
                    Qt::Key_Escape);
    settle();
    // Looks the window up again by name instead of asking the old pointer, because closing may
    // have deleted the widget.
    EXPECT_EQ(visible_window(window, name), nullptr) << name;
  }
}

TEST(DesktopKeyboard, AboutShowsVersionFingerprintAndLicencesAndClosesWithEscape) {
  Window window;
  // Set before the action runs, since the test later takes the real widget from about_window() and
  // needs it to exist by then.
  window.dialogs.set_build_windows(true);
  window->menu_actions["About Corvalen"]->trigger();
  const auto about = window.dialogs.calls_of(Kind::About);
  ASSERT_EQ(about.size(), 1u);
  EXPECT_EQ(about[0].title, "About Corvalen");
  const QStringList lines = about[0].text.split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[0], QString("Corvalen ") + VERSION);
  EXPECT_EQ(lines[1], QString::fromStdString("Engine fingerprint: " + engine_fingerprint()));
  // Compares whole lines, so a licence line that is wrapped or joined with another fails, while
  // the order of the lines is free.
  for (const std::string& line : licence_summary())
    EXPECT_TRUE(lines.contains(QString::fromStdString(line))) << line;
  EXPECT_TRUE(about[0].text.contains("Apache-2.0"));

  // The window itself shows every line and closes with Escape.
  QWidget* shown = window.dialogs.about_window();
  ASSERT_NE(shown, nullptr);
  shown->show();
  activate(shown);
  QString text;
  // The labels are joined into one text, so it does not matter how the lines are divided among
  // them. An empty line matches trivially.
  for (QLabel* label : shown->findChildren<QLabel*>()) text += label->text() + "\n";
  for (const QString& line : lines) EXPECT_TRUE(text.contains(line)) << line.toStdString();
  EXPECT_NE(shown->findChild<QPushButton*>("Close"), nullptr);
  QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : shown,
                  Qt::Key_Escape);
  // Reads the same pointer after Escape without letting events run first, so the window must hide
  // at once and must not be deleted by closing.
  EXPECT_FALSE(shown->isVisible());
}

TEST(DesktopKeyboard, EveryKindOfFocusableWidgetShowsItsFocus) {
  const QString sheet = desktop::style_sheet();
  // A plain text search in the style sheet: respelling or regrouping a selector fails here even
  // when the drawn result is the same.
  for (const char* kind : {"QPushButton:focus", "QLineEdit:focus", "QPlainTextEdit:focus",
                           "QComboBox:focus", "QTableView:focus", "QCheckBox:focus",
                           "QTabBar::tab:focus", "QFrame#sidebar QPushButton:focus"}) {
    EXPECT_TRUE(sheet.contains(kind)) << kind;
  }
}

TEST(DesktopKeyboard, TheWindowCarriesTheProgramIcon) {
  Window window;
  EXPECT_FALSE(window.root->windowIcon().isNull());
  // An icon made from a file that cannot be read may still be non-null, so a pixmap is drawn to
  // show that there is an image behind it.
  EXPECT_FALSE(window.root->windowIcon().pixmap(32, 32).isNull());
}

TEST(DesktopChoosers, EachKindStartsInTheFolderLastUsedForItOrAtHome) {
  Window window;
  const std::filesystem::path contracts = window.dir / "contracts";
  std::filesystem::create_directories(contracts);
  const std::filesystem::path contract = contracts / "contract.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the chooser's answer leads the window to read it.
  std::ofstream(contract) << canonical(blank_contract());
  // First time: home. A contract chosen there moves the next contract chooser to its folder.
  window.dialogs.answer_file(QString::fromStdString(contract.string()));
  window->overview_page->open_configuration();
  // No value stands for a cancelled chooser. The call is still recorded with its start folder,
  // which is what the checks below read.
  window.dialogs.answer_file(std::nullopt);
  window->overview_page->open_configuration();
  // A chooser of another kind still starts at home; a cancelled one remembers nothing.
  window.dialogs.answer_folder(std::nullopt);
  window->overview_page->open_report();
  window.dialogs.answer_folder(std::nullopt);
  window->overview_page->open_report();
  const auto files = window.dialogs.calls_of(Kind::OpenFile);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].start_folder, QDir::homePath());
  // The answer was the file contracts/contract.json, and what is remembered is its parent folder,
  // contracts.
  EXPECT_EQ(files[1].start_folder, QString::fromStdString(contracts.string()));
  const auto folders = window.dialogs.calls_of(Kind::ChooseFolder);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].start_folder, QDir::homePath());
  EXPECT_EQ(folders[1].start_folder, QDir::homePath());
  // A chosen folder is where its chooser starts next.
  ui::ChooserFolders remembered;
  // With true as the last argument the path itself becomes the next start folder, unlike the
  // contract file above, whose parent was kept.
  remembered.remember("Export", QString::fromStdString(contracts.string()), true);
  EXPECT_EQ(remembered.start("Export"), QString::fromStdString(contracts.string()));
  EXPECT_EQ(remembered.start("Other"), QDir::homePath());
}

}  // namespace
}  // namespace corvalen::testing
