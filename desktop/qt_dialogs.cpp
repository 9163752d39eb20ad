// Qt's file choosers, input dialogs and message boxes behind the dialog interface.
#include "desktop/qt_dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/theme.h"
#include "gui/widgets.h"

namespace corvalen::desktop {

namespace {

// Runs Qt's choosers, input dialogs and message boxes and turns their outcomes into plain values,
// with a cancelled chooser or input dialog giving no value or an empty list. Windows with more
// content come from free build functions that return them unshown; the QtDialogs methods then show
// them. The about window runs modally and is freed by the method that ran it, while detail windows
// stay open beside the caller and free themselves on close. Both detail builders share one frame
// with an empty table and differ only in whether the rows are filled in at once or drawn from a
// shared source.
QString filter_text(const QStringList& filters) { return filters.join(";;"); }

// Qt's choosers return an empty string on cancel, so an empty path becomes nullopt and callers
// cannot mistake a cancel for a path.
std::optional<QString> present(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<QString> QtDialogs::pick_open_file(QWidget* parent, const QString& title,
                                                 const QStringList& filters,
                                                 const QString& start_folder) {
  return present(QFileDialog::getOpenFileName(parent, title, start_folder, filter_text(filters)));
}

QStringList QtDialogs::pick_open_files(QWidget* parent, const QString& title,
                                       const QStringList& filters, const QString& start_folder) {
  // A cancel gives an empty list, which needs no optional around it.
  return QFileDialog::getOpenFileNames(parent, title, start_folder, filter_text(filters));
}

std::optional<QString> QtDialogs::pick_save_file(QWidget* parent, const QString& title,
                                                 const QString& suggested_name,
                                                 const QStringList& filters,
                                                 const QString& start_folder) {
  // An absolute suggestion already names its folder, so start_folder counts only for a relative
  // one: "run.json" with "/data" starts at "/data/run.json".
  const QString start = QFileInfo(suggested_name).isAbsolute()
                            ? suggested_name
                            : QDir(start_folder).filePath(suggested_name);
  return present(QFileDialog::getSaveFileName(parent, title, start, filter_text(filters)));
}

std::optional<QString> QtDialogs::pick_folder(QWidget* parent, const QString& title,
                                              const QString& start_folder) {
  return present(QFileDialog::getExistingDirectory(parent, title, start_folder));
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title,
                                           const QString& text) {
  // The flag tells a cancel from an accepted empty answer: the first gives nullopt, the second an
  // empty string. That is why present() is not used here.
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, text, QLineEdit::Normal, {}, &ok);
  if (!ok) return std::nullopt;
  return answer;
}

// Builds its own input dialog instead of calling getText, so that the typed text can be cleared
// from the dialog on both the cancel and the accept path.
std::optional<Secret> QtDialogs::ask_secret(QWidget* parent, const QString& title,
                                            const QString& text) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(text);
  dialog.setTextEchoMode(QLineEdit::Password);
  // Asks the input method not to store the typed text or offer predictions from it.
  dialog.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  if (dialog.exec() != QDialog::Accepted) {
    dialog.setTextValue(QString());
    return std::nullopt;
  }
  QString answer = dialog.textValue();
  // The dialog drops its text before the fill below. QString copies share one buffer, and filling
  // a buffer that is still shared would detach first and overwrite only the new copy.
  dialog.setTextValue(QString());
  std::string bytes = answer.toStdString();
  answer.fill(QChar(u'\0'));
  Secret secret(bytes);
  // The wipe comes after the Secret is built, because it destroys the bytes the Secret is built
  // from.
  wipe(bytes);
  return secret;
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  // No is the default button, so a stray Return does not confirm, and closing the box without
  // choosing Yes also counts as no.
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtDialogs::show_about(QWidget* parent, const QString& title, const QStringList& lines) {
  QWidget* window = build_about_window(parent, title, lines);
  // exec() blocks until the window is closed, and the delete below then frees it.
  // build_about_window must therefore not set WA_DeleteOnClose, or the window would be freed
  // twice.
  if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->exec();
  delete window;
}

QWidget* build_about_window(QWidget* parent, const QString& title, const QStringList& lines) {
  auto* window = new QDialog(parent);
  window->setObjectName("about_window");
  window->setWindowTitle(title);
  window->setAccessibleName(title);
  style_window(window);
  auto* box = new QVBoxLayout(window);
  box->setContentsMargins(20, 16, 20, 12);
  box->setSpacing(8);
  // The first line becomes the heading and the rest one text: "A", "B", "C" give the heading "A"
  // above "B" and "C". With no lines the title stands in, and mid(1) gives an empty text.
  QLabel* heading = page_title(window, lines.isEmpty() ? title : lines.front());
  box->addWidget(heading);
  QLabel* text = wrapped_label(window, lines.mid(1).join('\n'), 640);
  text->setObjectName("about_text");
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->addWidget(text);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  QPushButton* close = ui::close_button(window, window);
  close->setDefault(true);
  bottom->addWidget(close);
  box->addLayout(bottom);
  // The text above can take keyboard focus for selection, so the button is given it explicitly.
  close->setFocus();
  return window;
}

QWidget* QtDialogs::detail_window(QWidget* parent, const QString& title,
                                  const std::vector<ui::DetailRow>& rows) {
  // The window deletes itself when closed, so a caller that keeps the returned pointer must track
  // its destruction.
  QWidget* window = build_detail_window(parent, title, rows);
  window->show();
  window->raise();
  return window;
}

namespace {

// The detail window's frame and its empty table.
QWidget* detail_frame(QWidget* parent, const QString& title, const std::vector<QString>& headings,
                      ui::Table*& table) {
  // Qt::Window makes this a separate top-level window despite its parent, which still owns it and
  // destroys it if it is open at that time.
  auto* window = new QWidget(parent, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName("detail_window");
  window->setWindowTitle(title);
  ui::fit_to_screen(window, QSize(1100, 560));
  window->setWindowModality(Qt::NonModal);
  style_window(window);
  auto* box = new QVBoxLayout(window);
  box->setContentsMargins(8, 0, 8, 0);
  table = ui::table(window, headings);
  table->setObjectName("detail_table");
  table->setAccessibleName(title);
  return window;
}

}  // namespace

QWidget* build_detail_window(QWidget* parent, const QString& title,
                             const std::vector<ui::DetailRow>& rows) {
  std::vector<QString> headings;
  if (!rows.empty()) {
    const ui::DetailRow& first = rows.front();
    for (std::size_t i = 0; i < first.size(); ++i) {
      // Numbering starts at 1, so an absent third heading reads "Column 3".
      headings.push_back(first[i] ? *first[i] : QString("Column %1").arg(i + 1));
    }
  }
  ui::Table* table = nullptr;
  QWidget* window = detail_frame(parent, title, headings, table);
  std::vector<QString> ids;
  std::vector<std::vector<QString>> values;
  // Row 0 held the headings. Each row is fitted to their number: under three headings, a row of
  // two cells gets an empty third and a row of four loses its last.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<QString> row;
    row.reserve(headings.size());
    for (std::size_t c = 0; c < headings.size(); ++c) {
      row.push_back(c < rows[r].size() && rows[r][c] ? *rows[r][c] : QString());
    }
    // Ids count the data rows from zero, so rows[1] gets "0".
    ids.push_back(QString::number(r - 1));
    values.push_back(std::move(row));
  }
  table->set_rows(std::move(ids), std::move(values));
  return window;
}

QWidget* QtDialogs::detail_listing(QWidget* parent, const QString& title,
                                   std::shared_ptr<const ui::DetailRows> rows) {
  QWidget* window = build_detail_listing(parent, title, std::move(rows));
  window->show();
  window->raise();
  return window;
}

QWidget* build_detail_listing(QWidget* parent, const QString& title,
                              std::shared_ptr<const ui::DetailRows> rows) {
  std::vector<QString> headings;
  // Only the headings are read here, before the source is moved into the table below; rows must
  // not be null.
  for (std::size_t column = 0; column < rows->columns(); ++column)
    headings.push_back(rows->heading(column));
  ui::Table* table = nullptr;
  QWidget* window = detail_frame(parent, title, headings, table);
  table->set_source(std::move(rows));
  return window;
}

}  // namespace corvalen::desktop
