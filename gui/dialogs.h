// The one seam through which the window asks and tells the user anything: choosers, prompts,
// questions, message boxes and detail windows. The Qt implementation shows real dialogs; the
// scripted one answers from a queue and records what it was asked, for tests and the self-check.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "storage/secret.h"

class QWidget;

namespace corvalen::ui {

// One row of a detail window; an absent element is shown empty (or "Column N" in the heading row).
using DetailRow = std::vector<std::optional<QString>>;

// The rows of a detail window made on demand, for listings too long to hold as text at once
// (the source rows of a 100,000-row run).
class DetailRows {
 public:
  virtual ~DetailRows() = default;
  virtual std::size_t columns() const = 0;
  virtual QString heading(std::size_t column) const = 0;
  // Rows under the heading row.
  virtual std::size_t size() const = 0;
  virtual QString cell(std::size_t row, std::size_t column) const = 0;
};

// The folder each kind of file chooser starts in: the folder of the last file or folder chosen
// with it, else the home folder. A kind is a chooser's file types ("Workbooks (*.xlsx)"), or its
// title for a folder chooser. Held for the running program only: the system keeps no settings
// files.
class ChooserFolders {
 public:
  QString start(const QString& kind) const;
  // Remembers the folder of `chosen` (a file: its folder; a folder: itself).
  void remember(const QString& kind, const QString& chosen, bool is_folder);

 private:
  std::map<QString, QString> folders_;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // File choosers: `filters` are Qt filter texts ("Workbooks (*.xlsx)"). Absent or empty on cancel.
  // Each starts in the folder last used for its kind (chooser_folders) and remembers the answer.
  std::optional<QString> open_file(QWidget* parent, const QString& title,
                                   const QStringList& filters);
  QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters);
  std::optional<QString> save_file(QWidget* parent, const QString& title,
                                   const QString& suggested_name, const QStringList& filters);
  std::optional<QString> choose_folder(QWidget* parent, const QString& title);

  ChooserFolders& chooser_folders() { return folders_; }

  // "About Corvalen": the program's version, engine fingerprint and licences, one line each.
  virtual void show_about(QWidget* parent, const QString& title, const QStringList& lines) = 0;

  // Prompts; absent on cancel. The masked prompt hands its answer over in a wiping container.
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                          const QString& text) = 0;
  virtual std::optional<Secret> ask_secret(QWidget* parent, const QString& title,
                                           const QString& text) = 0;

  // A yes/no question; true for yes.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;

  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;

  // A non-modal top-level window listing `rows` in a table; the first row gives the headings.
  // Returns the window (owned by `parent`), or null when the implementation shows none.
  virtual QWidget* detail_window(QWidget* parent, const QString& title,
                                 const std::vector<DetailRow>& rows) = 0;
  // The same window over rows made on demand. By default every row is made at once and shown
  // through detail_window; the Qt implementation makes only the rows in view.
  virtual QWidget* detail_listing(QWidget* parent, const QString& title,
                                  std::shared_ptr<const DetailRows> rows) {
    std::vector<DetailRow> table;
    table.reserve(rows->size() + 1);
    DetailRow headings;
    for (std::size_t column = 0; column < rows->columns(); ++column)
      headings.push_back(rows->heading(column));
    table.push_back(std::move(headings));
    for (std::size_t row = 0; row < rows->size(); ++row) {
      DetailRow cells;
      for (std::size_t column = 0; column < rows->columns(); ++column)
        cells.push_back(rows->cell(row, column));
      table.push_back(std::move(cells));
    }
    return detail_window(parent, title, table);
  }

 protected:
  // The choosers themselves, opened in `start_folder`.
  virtual std::optional<QString> pick_open_file(QWidget* parent, const QString& title,
                                                const QStringList& filters,
                                                const QString& start_folder) = 0;
  virtual QStringList pick_open_files(QWidget* parent, const QString& title,
                                      const QStringList& filters, const QString& start_folder) = 0;
  virtual std::optional<QString> pick_save_file(QWidget* parent, const QString& title,
                                                const QString& suggested_name,
                                                const QStringList& filters,
                                                const QString& start_folder) = 0;
  virtual std::optional<QString> pick_folder(QWidget* parent, const QString& title,
                                             const QString& start_folder) = 0;

 private:
  ChooserFolders folders_;
};

}  // namespace corvalen::ui
