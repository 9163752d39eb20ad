// Nothing cut off: the layout check itself, windows sized to the screen, the Results page on a
// 1280x720 screen, every page and window drawn on three screens, and the status line's next steps
// after each step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <string>

#include "desktop/pages/next_steps.h"
#include "desktop/record_editor.h"
#include "gui/widgets.h"
#include "program_run.h"
#include "report_fixture.h"
#include "tools/layout_check.h"
#include "tools/practice_samples.h"
#include "window_fixture.h"

namespace corvalen {
namespace {

using testing::Window;

// A shown window of `size` holding one widget made by `make`; the faults the check finds.
template <typename Make>
QStringList faults_of(const QSize& size, Make make) {
  QWidget window;
  auto* box = new QVBoxLayout(&window);
  make(&window, box);
  box->addStretch(1);
  window.resize(size);
  window.show();
  testing::settle();
  return tools::layout_faults(&window);
}

TEST(LayoutCheck, FindsTextsCutOffTablesTooShortAndWindowsTooLarge) {
  const QString long_text =
      "A text long enough to wrap over several lines in a narrow window, so that a label given a "
      "fixed height of one line cannot show all of it.";
  // A fitting label, a wrapped label given one line's height, a one-line label narrower than its
  // text, a button narrower than its text.
  EXPECT_TRUE(faults_of({400, 300}, [&](QWidget* w, QVBoxLayout* box) {
                box->addWidget(ui::wrapped_label(w, long_text));
              }).isEmpty());
  EXPECT_EQ(faults_of({400, 300},
                      [&](QWidget* w, QVBoxLayout* box) {
                        QLabel* label = ui::wrapped_label(w, long_text);
                        label->setFixedHeight(label->fontMetrics().height());
                        box->addWidget(label);
                      })
                .size(),
            1);
  EXPECT_EQ(faults_of({400, 300},
                      [&](QWidget* w, QVBoxLayout* box) {
                        auto* label = new QLabel("A single line that does not fit", w);
                        label->setFixedWidth(60);
                        box->addWidget(label);
                      })
                .size(),
            1);
  EXPECT_EQ(faults_of({400, 300},
                      [&](QWidget* w, QVBoxLayout* box) {
                        auto* button = ui::make_button(w, "A button with a long label");
                        button->setFixedWidth(50);
                        box->addWidget(button);
                      })
                .size(),
            1);
  // A label inside a frame too small for it is cut off by the frame.
  EXPECT_EQ(faults_of({400, 300},
                      [&](QWidget* w, QVBoxLayout* box) {
                        auto* frame = new QWidget(w);
                        frame->setFixedSize(100, 10);
                        auto* label = new QLabel("Cut", frame);
                        label->setGeometry(0, 0, 60, 30);
                        box->addWidget(frame);
                      })
                .size(),
            1);
  // A kit table keeps its five rows; one squeezed below them is reported.
  EXPECT_TRUE(faults_of({600, 400}, [](QWidget* w, QVBoxLayout*) {
                ui::table(w, {"Record", "Hours"});
              }).isEmpty());
  const QStringList short_table = faults_of({600, 400}, [](QWidget* w, QVBoxLayout*) {
    ui::table(w, {"Record", "Hours"})->setFixedHeight(90);
  });
  ASSERT_EQ(short_table.size(), 1);
  EXPECT_TRUE(short_table[0].contains("rows")) << short_table[0].toStdString();
  // A window larger than its screen.
  const QSize screen = QApplication::primaryScreen()->availableGeometry().size();
  const QStringList large = faults_of(screen + QSize(100, 100), [](QWidget*, QVBoxLayout*) {});
  ASSERT_EQ(large.size(), 1);
  EXPECT_TRUE(large[0].contains("screen")) << large[0].toStdString();
}

TEST(LayoutCheck, WindowsTakeTheirSizeOnlyAsFarAsTheScreenAllows) {
  struct Case {
    QSize wanted;
    QRect available;
    QSize expected;
  };
  const Case cases[] = {
      {{810, 750}, {0, 0, 1920, 1040}, {810, 750}},  // room enough: the wanted size
      {{810, 750}, {0, 0, 1280, 690}, {810, 690}},   // a 1280x720 screen with a panel
      {{1100, 560}, {0, 0, 1024, 768}, {1024, 560}},
      {{1000, 600}, {0, 0, 1280, 720}, {1000, 600}},
      {{860, 650}, {}, {860, 650}},  // no screen known: as wanted
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::fitted_size(c.wanted, c.available), c.expected)
        << c.wanted.width() << "x" << c.wanted.height();
  }
}

TEST(LayoutCheck, OnA1280x720ScreenTheResultsPageScrollsAndCutsNothingOff) {
  Window window;
  testing::Practice practice(window);
  window.root->resize(desktop::initial_window_size({1280, 720}));
  window.root->show();
  window.button("Import & mapping", "Import and calculate")->click();
  testing::wait_until_idle(window);
  ASSERT_NE(window->package(), nullptr);
  ASSERT_EQ(window->current_page(), "Results");
  testing::settle();
  EXPECT_EQ(window.root->size(), QSize(1200, 620));
  const QStringList faults = tools::layout_faults(window.root.get());
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  // The page is taller than the body: it scrolls, and the contributions table keeps its rows.
  QWidget* page = window->pages.at("Results");
  QScrollArea* area = nullptr;
  for (QWidget* up = page; up != nullptr && area == nullptr; up = up->parentWidget())
    area = qobject_cast<QScrollArea*>(up);
  ASSERT_NE(area, nullptr);
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  for (const char* key : {"percentage", "counted_non_sse", "denominator"}) {
    const QLabel* value = window->results_page->metrics.at(key);
    EXPECT_GE(value->height(), value->sizeHint().height()) << key;
  }
  EXPECT_GE(window->results_page->contribution_tree->viewport()->height(),
            ui::TABLE_MINIMUM_ROWS * 30);
}

TEST(LayoutCheck, AnEditorTallerThanTheScreenKeepsItsButtonInView) {
  Window window;
  window.root->show();
  window->load_config(testing::practice_contract_for(window));
  desktop::RecordEditor* editor = window->edit_record("entities", 0);
  ASSERT_NE(editor, nullptr);
  QWidget* editor_window = editor->window();
  const QRect available = editor_window->screen()->availableGeometry();
  // Asked for more height than the screen has, the editor takes what there is and its form
  // scrolls, with "Apply to draft" still inside the window.
  ui::fit_to_screen(editor_window, QSize(810, available.height() + 400));
  testing::settle();
  EXPECT_LE(editor_window->frameGeometry().height(), available.height());
  EXPECT_EQ(editor_window->width(), 810);
  auto* apply = editor_window->findChild<QPushButton*>("Apply to draft");
  ASSERT_NE(apply, nullptr);
  EXPECT_TRUE(editor_window->rect().contains(
      QRect(apply->mapTo(editor_window, QPoint(0, 0)), apply->size())));
  const QStringList faults = tools::layout_faults(editor_window);
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  editor->discard();
}

// Every page and window on 1280x720, 1024x768 and 1280x720 at scale factor 2, each drawn by the
// screenshot program in a process of its own on a screen of that size.
TEST(LayoutCheck, EveryPageAndWindowOnThreeScreensShowsItsTextsWhole) {
  QTemporaryDir out;
  const testing::ProgramRun run =
      testing::run_program(CORVALEN_SCREENSHOTS, {out.path().toStdString()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("layout fault"), std::string::npos) << run.err;
  for (const char* screen : {"1280x720", "1024x768", "1280x720-scale-2"}) {
    const QDir folder(out.filePath(screen));
    EXPECT_GE(folder.entryList({"*.png"}).size(), 29) << screen;
  }
  // Scale factor 2 draws the same window with twice the pixels.
  const QImage plain(out.filePath("1280x720/01-overview.png"));
  const QImage doubled(out.filePath("1280x720-scale-2/01-overview.png"));
  EXPECT_EQ(plain.size(), QSize(1200, 620));
  EXPECT_EQ(doubled.size(), QSize(2400, 1240));
  EXPECT_EQ(QImage(out.filePath("1024x768/01-overview.png")).size(), QSize(1000, 668));
}

TEST(NextSteps, TheStatusLineSaysWhatComesAfterEachStep) {
  Window window;
  const std::filesystem::path folder = window.dir / "practice";
  testing::practice_contract_for(window);
  EXPECT_EQ(window->status().toStdString(), desktop::READY_STATUS);
  const QString payroll = QString::fromStdString((folder / practice::PAYROLL_FILE).string());
  const QString subcontractors =
      QString::fromStdString((folder / practice::SUBCONTRACTORS_FILE).string());

  // Sources: one kind, then the other, and both.
  struct Step {
    const char* group;
    QString file;
    const char* status;
  };
  const Step steps[] = {
      {"Subcontractor payments / time", subcontractors, desktop::SUBCONTRACTORS_SELECTED_STATUS},
      {"Payroll / timekeeping", payroll, desktop::SOURCES_SELECTED_STATUS},
  };
  window.dialogs.answer_files({payroll});
  testing::group_button(window, "Payroll / timekeeping", "Select CSV / XLSX files")->click();
  EXPECT_EQ(window->status().toStdString(), desktop::PAYROLL_SELECTED_STATUS);
  window->load_config(testing::practice_contract_for(window));  // the selection starts again
  for (const Step& step : steps) {
    window.dialogs.answer_files({step.file});
    testing::group_button(window, step.group, "Select CSV / XLSX files")->click();
    EXPECT_EQ(window->status().toStdString(), step.status) << step.group;
  }
  // A cancelled choice changes nothing.
  window.dialogs.answer_files({});
  testing::group_button(window, "Payroll / timekeeping", "Select CSV / XLSX files")->click();
  EXPECT_EQ(window->status().toStdString(), desktop::SOURCES_SELECTED_STATUS);

  // A new contract, an opened configuration and an opened saved draft.
  window.button("Overview", "New contract")->click();
  EXPECT_EQ(window->status().toStdString(), desktop::NEW_CONTRACT_STATUS);
  window.dialogs.answer_file(QString::fromStdString((folder / practice::CONTRACT_FILE).string()));
  window.button("Overview", "Open configuration")->click();
  EXPECT_EQ(window->status().toStdString(), desktop::CONTRACT_OPENED_STATUS);
  window->save_config();
  window->new_contract();
  window.dialogs.clear();
  ASSERT_EQ(window->overview_page->draft_tree->row_count(), 1);
  window->overview_page->draft_tree->select_id("0");
  window.button("Overview", "Open selected contract")->click();
  EXPECT_EQ(window->status().toStdString(), desktop::CONTRACT_OPENED_STATUS);
  EXPECT_TRUE(window.dialogs.errors().isEmpty())
      << window.dialogs.errors().join('\n').toStdString();
}

TEST(NextSteps, OpeningAnArchivedRunSaysToReviewIt) {
  Window window;
  testing::Practice practice(window);
  window.button("Import & mapping", "Import and calculate")->click();
  testing::wait_until_idle(window);
  ASSERT_NE(window->package(), nullptr);
  window->show("History");
  ASSERT_EQ(window->history_page->history_tree->row_count(), 1);
  window->history_page->history_tree->select_id(window->history_page->history_tree->row_id(0));
  window.button("History", "Open selected run")->click();
  EXPECT_EQ(window->status().toStdString(), desktop::REPORT_OPENED_STATUS);
  EXPECT_EQ(window->current_page(), "Results");
}

}  // namespace
}  // namespace corvalen
