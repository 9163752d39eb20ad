// The checklist and guide windows.
#include "desktop/help_windows.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <string>

#include "core/licences.h"
#include "core/text.h"
#include "core/version.h"
#include "desktop/theme.h"
#include "gui/panel_host.h"
#include "gui/widgets.h"
#include "io/data_folder.h"
#include "io/files.h"
#include "storage/fingerprint.h"

namespace corvalen::desktop {

// Builds two top-level windows, the checklist and the guide, and assembles the text of the about
// box. Each call creates a new window owned by the main window and set to delete itself on close,
// so a returned pointer is good only until then. The checklist grid is generated from STEPS, and
// its Open buttons call back into the host, which must outlive the window. The guide window is
// laid out and shown first and filled from its file last. The about lines are collected as
// standard strings and converted just before they go to the host's dialogs.
QWidget* show_tutorial(ui::PanelHost& host) {
  auto* window = new QWidget(host.main_window(), Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName("checklist_window");
  window->setWindowTitle(CHECKLIST_TITLE);
  window->setAccessibleName(CHECKLIST_TITLE);
  ui::fit_to_screen(window, QSize(860, 650));
  style_window(window);

  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* heading = new QLabel("Your first report", window);
  heading->setObjectName("checklist_heading");
  heading->setAccessibleName(heading->text());
  set_text_style(heading, 20, true);
  set_padding(heading, 20, 14, 0, 14);
  layout->addWidget(heading);

  auto* note = new QLabel(
      "Use only the fictional practice files in a separate workspace. These checkmarks are your "
      "notes,\n"
      "not validation or certification. They reset when this checklist closes.",
      window);
  note->setObjectName("checklist_note");
  note->setAccessibleName(note->text());
  note->setWordWrap(true);
  note->setMaximumWidth(810 + 20);
  note->setTextFormat(Qt::PlainText);
  set_padding(note, 20, 0, 0, 0);
  layout->addWidget(note);

  QWidget* inner = ui::scroll_area(window);
  auto* rows = new QWidget(inner);
  rows->setObjectName("checklist_steps");
  auto* grid = new QGridLayout(rows);
  grid->setContentsMargins(20, 8, 20, 8);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  // Holds the Open button of the row above, so that the tab order can be chained across rows: box
  // 1, Open 1, box 2, Open 2 and so on, ending at the close button.
  QWidget* previous = nullptr;
  for (std::size_t i = 0; i < STEPS.size(); ++i) {
    const ChecklistStep& step = STEPS[i];
    const int row = static_cast<int>(i);
    // Grid rows count from 0 but names count from 1: i = 0 fills row 0 and names its widgets
    // step_1, step_1_text and step_1_open.
    const QString number = QString::number(row + 1);

    auto* box = new QCheckBox(rows);
    box->setObjectName("step_" + number);
    box->setAccessibleName(step.instruction);
    // The box gets a cell of its own so that its margins can set it level with the first line of a
    // text that may wrap to several.
    auto* box_cell = new QWidget(rows);
    auto* box_layout = new QVBoxLayout(box_cell);
    box_layout->setContentsMargins(0, 9, 0, 7);
    box_layout->addWidget(box);
    grid->addWidget(box_cell, row, 0, Qt::AlignTop);

    auto* text = new QLabel(step.instruction, rows);
    text->setObjectName("step_" + number + "_text");
    text->setAccessibleName(step.instruction);
    text->setWordWrap(true);
    // The extra 16 makes room for the two side paddings of 8 set below, which leaves 570 for the
    // words.
    text->setFixedWidth(570 + 16);
    text->setTextFormat(Qt::PlainText);
    set_padding(text, 8, 7, 8, 7);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Relates the text to its checkbox; a click on the text still does not toggle the box.
    text->setBuddy(box);
    grid->addWidget(text, row, 1, Qt::AlignLeft | Qt::AlignTop);

    auto* open = new QPushButton("Open", rows);
    open->setObjectName("step_" + number + "_open");
    open->setAccessibleName("Open");
    open->setAccessibleDescription(step.page);
    const QString page = step.page;
    // The lambda keeps its own copy of the page name but only a reference to the host. With the
    // window as context object, the connection ends when the window is destroyed.
    QObject::connect(open, &QPushButton::clicked, window, [&host, page] { host.show_page(page); });
    auto* cell = new QWidget(rows);
    auto* cell_layout = new QHBoxLayout(cell);
    cell_layout->setContentsMargins(8, 3, 8, 3);
    cell_layout->addWidget(open);
    grid->addWidget(cell, row, 2, Qt::AlignLeft | Qt::AlignTop);

    if (previous != nullptr) QWidget::setTabOrder(previous, box);
    QWidget::setTabOrder(box, open);
    previous = open;
  }
  // Column 3 holds no widget. Giving it the stretch sends spare width there, so the box, text and
  // button stay together on the left.
  grid->setColumnStretch(3, 1);
  inner->layout()->addWidget(rows);
  // Takes the spare height below the rows, which would otherwise be spread out in a tall window.
  qobject_cast<QVBoxLayout*>(inner->layout())->addStretch(1);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 12, 20, 12);
  bottom->addStretch(1);
  QPushButton* close = ui::close_button(window, window, "Close checklist");
  bottom->addWidget(close);
  layout->addLayout(bottom);
  if (previous != nullptr) QWidget::setTabOrder(previous, close);

  window->show();
  return window;
}

// A 1920 x 1080 screen at (0, 0) gives 880 x 650 at (20, 20); an 800 x 600 one gives 720 x 500.
// The screen's own origin is added, so a second screen starting at x = 1920 puts the window at x =
// 1940.
QRect guide_geometry(const QRect& screen) {
  return QRect(screen.x() + 20, screen.y() + 20, std::min(880, screen.width() - 80),
               std::min(650, screen.height() - 100));
}

std::filesystem::path guide_path() { return data_folder() / GUIDE_FILE; }

QWidget* show_guide(ui::PanelHost& host, const std::filesystem::path& guide) {
  auto* window = new QWidget(host.main_window(), Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName("guide_window");
  window->setWindowTitle(GUIDE_TITLE);
  window->setAccessibleName(GUIDE_TITLE);
  // A null screen on the main window falls back to the primary one, because the geometry is read
  // from the pointer right after.
  QScreen* screen = host.main_window()->screen() != nullptr ? host.main_window()->screen()
                                                            : QGuiApplication::primaryScreen();
  window->setGeometry(guide_geometry(screen->geometry()));
  style_window(window);

  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new QPlainTextEdit(window);
  view->setObjectName("guide_text");
  view->setAccessibleName(GUIDE_TITLE);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setWordWrapMode(QTextOption::WordWrap);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setFrameShape(QFrame::NoFrame);
  // The window's style sheet gives every text box its font and padding; this view has its own.
  view->setStyleSheet(
      "QPlainTextEdit#guide_text { font-size: 11pt; background: #FFFFFF; border: none; "
      "border-radius: 0; "
      "padding: 15px 20px; }");
  view->setReadOnly(true);
  // Without this the text view would keep the Tab key, and keyboard users could not move on to the
  // close button.
  view->setTabChangesFocus(true);
  layout->addWidget(view);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 8, 20, 8);
  bottom->addStretch(1);
  QPushButton* close = ui::close_button(window, window);
  bottom->addWidget(close);
  layout->addLayout(bottom);
  QWidget::setTabOrder(view, close);
  window->show();

  std::string text = read_whole_file(guide);
  // Must come before the conversion: QString::fromUtf8 replaces malformed bytes instead of
  // failing, so a damaged guide would be shown with substitute characters.
  validate_utf8(text);
  // The view refers to the bytes of text, so text must stay alive and unchanged until setPlainText
  // has its copy.
  const std::string_view body = strip_bom(text);
  view->setPlainText(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
  return window;
}

std::vector<std::string> about_lines() {
  std::vector<std::string> lines{std::string("Corvalen ") + VERSION,
                                 "Engine fingerprint: " + engine_fingerprint(), ""};
  // Moving empties the strings of the returned list, which relies on licence_summary() handing out
  // a fresh list at each call.
  for (std::string& line : licence_summary()) lines.push_back(std::move(line));
  return lines;
}

void show_about(ui::PanelHost& host) {
  QStringList lines;
  for (const std::string& line : about_lines()) lines << QString::fromStdString(line);
  host.dialogs().show_about(host.main_window(), ABOUT_TITLE, lines);
}

}  // namespace corvalen::desktop
