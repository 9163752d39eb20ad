// The one seam through which the window asks and tells the user anything: choosers, prompts,
// questions, message boxes and detail windows. The Qt implementation shows real dialogs; the
// scripted one answers from a queue and records what it was asked, for tests and the self-check.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "storage/secret.h"

class QWidget;

namespace corvalen::ui {

// One row of a detail window; an absent element is shown empty (or "Column N" in the heading row).
using DetailRow = std::vector<std::optional<QString>>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // File choosers: `filters` are Qt filter texts ("Workbooks (*.xlsx)"). Absent or empty on cancel.
  virtual std::optional<QString> open_file(QWidget* parent, const QString& title,
                                           const QStringList& filters) = 0;
  virtual QStringList open_files(QWidget* parent, const QString& title,
                                 const QStringList& filters) = 0;
  virtual std::optional<QString> save_file(QWidget* parent, const QString& title,
                                           const QString& suggested_name,
                                           const QStringList& filters) = 0;
  virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title) = 0;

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
};

}  // namespace corvalen::ui
