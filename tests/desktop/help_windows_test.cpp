// The first-report checklist and the customer guide windows: boxes that reset, "Open" buttons that
// switch pages (or show the lock page), the guide's size rule, its text and its failures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <filesystem>
#include <string>

#include "desktop/app.h"
#include "desktop/help_windows.h"
#include "io/data_folder.h"
#include "window_fixture.h"

namespace corvalen::testing {
namespace {

namespace fs = std::filesystem;

// Drives the two help windows through a real main window from the fixture, finding their widgets
// by object name and comparing them with the constants and files the program itself uses. The
// checklist tests click its buttons and then look at which page the main window shows. The guide
// tests compare the window with the delivered text, or call show_guide with an unusable file
// inside handle, so that the failure ends as an error in the scripted dialogs. After a close,
// settle is called before windows are counted or searched again.
QList<QCheckBox*> boxes(QWidget* checklist) { return checklist->findChildren<QCheckBox*>(); }

// Steps count from 1, so step 8 looks up the object name "step_8_open". The result is null when no
// child has that name.
QPushButton* open_button(QWidget* checklist, int step) {
  return checklist->findChild<QPushButton*>(QString("step_%1_open").arg(step));
}

TEST(Checklist, ListsTheTenStepsAndItsBoxesResetWhenReopened) {
  Window window;
  QWidget* checklist = desktop::show_tutorial(window.app());
  EXPECT_EQ(checklist->windowTitle(), "Your first report — practice checklist");
  EXPECT_EQ(checklist->size(), QSize(860, 650));
  EXPECT_FALSE(checklist->isModal());
  EXPECT_EQ(checklist->parentWidget(), window.root.get());
  ASSERT_EQ(boxes(checklist).size(), 10);
  for (int step = 1; step <= 10; ++step) {
    const auto* text = checklist->findChild<QLabel*>(QString("step_%1_text").arg(step));
    ASSERT_NE(text, nullptr);
    // Widget names count from 1 but STEPS is indexed from 0: step 1 is compared with STEPS[0],
    // step 10 with STEPS[9].
    EXPECT_EQ(text->text(), desktop::STEPS[static_cast<std::size_t>(step - 1)].instruction);
    EXPECT_NE(open_button(checklist, step), nullptr);
  }
  // Two boxes are ticked first, since the last loop would prove nothing if no box had ever been
  // set.
  boxes(checklist)[0]->setChecked(true);
  boxes(checklist)[5]->setChecked(true);
  checklist->findChild<QPushButton*>("Close checklist")->click();
  settle();
  EXPECT_EQ(window.open_windows(), 0);

  QWidget* again = desktop::show_tutorial(window.app());
  ASSERT_EQ(boxes(again).size(), 10);
  for (QCheckBox* box : boxes(again)) EXPECT_FALSE(box->isChecked());
}

TEST(Checklist, OpenSwitchesPagesAndShowsTheLockPageWhileLocked) {
  Window window(Window::Kind::Protected);
  QWidget* checklist = desktop::show_tutorial(window.app());
  open_button(checklist, 8)->click();
  EXPECT_EQ(window->current_page(), "OCC workforce report");
  EXPECT_TRUE(window->pages.at("OCC workforce report")->isVisible());
  open_button(checklist, 10)->click();
  EXPECT_TRUE(window->pages.at("Backup & restore")->isVisible());

  // Locking closes every help window; a checklist opened while locked shows the lock page.
  ASSERT_TRUE(window->handle([&] { window->toggle_workspace_lock(); }));
  settle();
  EXPECT_EQ(window.open_windows(), 0);
  QWidget* locked = desktop::show_tutorial(window.app());
  // This is the same step that opened the report page above, so the lock is the one thing that can
  // change the outcome.
  open_button(locked, 8)->click();
  EXPECT_TRUE(window->lock_page_shown());
  EXPECT_FALSE(window->pages.at("OCC workforce report")->isVisible());
}

TEST(Guide, WindowSizeFollowsTheScreen) {
  struct Case {
    QRect screen;
    QRect window;
  };
  // The rows follow one rule: the width is the smaller of 880 and the screen's width less 80, the
  // height the smaller of 650 and the screen's height less 100. A screen of 800 by 600 gives 720
  // by 500; one of 1280 by 720 gives 880 by 620. The offset of 20 counts from the screen's own
  // corner, so a second screen starting at x 1920 puts the window at 1940.
  for (const Case& c :
       {Case{{0, 0, 800, 600}, {20, 20, 720, 500}}, Case{{0, 0, 1920, 1080}, {20, 20, 880, 650}},
        Case{{1920, 0, 1280, 720}, {1940, 20, 880, 620}}}) {
    EXPECT_EQ(desktop::guide_geometry(c.screen), c.window) << c.screen.width();
  }
  Window window;
  QWidget* guide = desktop::show_guide(window.app());
  const QRect screen = window.root->screen()->geometry();
  EXPECT_EQ(guide->geometry(), desktop::guide_geometry(screen));
}

TEST(Guide, ShowsTheDeliveredGuideReadOnlyAndWrapped) {
  Window window;
  EXPECT_EQ(desktop::guide_path(), data_folder() / "customer-guide.txt");
  QWidget* guide = desktop::show_guide(window.app());
  EXPECT_EQ(guide->windowTitle(), "Corvalen customer guide");
  auto* view = guide->findChild<QPlainTextEdit*>("guide_text");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->toPlainText().toStdString(), read_bytes(desktop::guide_path()));
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(view->wordWrapMode(), QTextOption::WordWrap);
  // Several guide windows may be open at once.
  desktop::show_guide(window.app());
  EXPECT_EQ(window.open_windows(), 2);
}

TEST(Guide, UnreadableGuideIsReportedAndTheWindowStaysOpenAndEmpty) {
  Window window;
  // Byte E9 is a letter in Latin-1, but in UTF-8 it must be followed by continuation bytes, and a
  // blank is none. The file therefore exists and can be read, yet is not valid UTF-8.
  write_bytes(window.dir / "latin1.txt", "Caf\xe9 guide");
  struct Case {
    fs::path file;
    std::string message_start;
  };
  for (const Case& c : {Case{window.dir / "missing.txt", "No such file or directory: "},
                        Case{window.dir / "latin1.txt", ""}}) {
    window.dialogs.clear();
    QWidget* guide = nullptr;
    // The failure leaves show_guide before it returns, so guide stays null and the open window has
    // to be found by its object name.
    EXPECT_FALSE(window->handle([&] { guide = desktop::show_guide(window.app(), c.file); }));
    EXPECT_EQ(window->status(), desktop::ATTENTION_STATUS);
    ASSERT_EQ(window.dialogs.errors().size(), 1);
    const std::string message = window.dialogs.errors()[0].toStdString();
    // An empty message_start matches at position 0 of whatever text comes, so for the Latin-1 row
    // the check that the message is not empty does the work.
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(guide, nullptr);
    QWidget* open = nullptr;
    for (QWidget* child : window.root->findChildren<QWidget*>("guide_window")) {
      // Hidden windows are passed over, because one closed by the previous row may still be a
      // child of the main window.
      if (child->isVisible()) open = child;
    }
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->findChild<QPlainTextEdit*>("guide_text")->toPlainText().isEmpty());
    open->close();
    settle();
  }
  // The dialogs are cleared at the start of each row, so this one error belongs to the second row;
  // closing its window added no other.
  EXPECT_EQ(window.dialogs.errors().size(), 1);
}

}  // namespace
}  // namespace corvalen::testing
