// The dialog interface on Qt's own dialogs: what a user of the window sees.
#pragma once

#include "gui/dialogs.h"

namespace corvalen::desktop {

class QtDialogs : public ui::Dialogs {
 public:
  std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                  const QString& text) override;
  std::optional<Secret> ask_secret(QWidget* parent, const QString& title,
                                   const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  void show_info(QWidget* parent, const QString& title, const QString& text) override;
  QWidget* detail_window(QWidget* parent, const QString& title,
                         const std::vector<ui::DetailRow>& rows) override;
  QWidget* detail_listing(QWidget* parent, const QString& title,
                          std::shared_ptr<const ui::DetailRows> rows) override;
  void show_about(QWidget* parent, const QString& title, const QStringList& lines) override;

 protected:
  std::optional<QString> pick_open_file(QWidget* parent, const QString& title,
                                        const QStringList& filters,
                                        const QString& start_folder) override;
  QStringList pick_open_files(QWidget* parent, const QString& title, const QStringList& filters,
                              const QString& start_folder) override;
  std::optional<QString> pick_save_file(QWidget* parent, const QString& title,
                                        const QString& suggested_name, const QStringList& filters,
                                        const QString& start_folder) override;
  std::optional<QString> pick_folder(QWidget* parent, const QString& title,
                                     const QString& start_folder) override;
};

// The "About Corvalen" window: a title, the lines as one selectable text, and a Close button that
// Escape and Return also press. Modal to `parent`; not yet shown.
QWidget* build_about_window(QWidget* parent, const QString& title, const QStringList& lines);

// The window a detail_window call opens: non-modal, 1100 x 560 px, one table whose headings are
// the first row ("Column N" for an absent heading) and whose rows are the others. Parented to
// `parent` as a top-level window; deleted when closed.
QWidget* build_detail_window(QWidget* parent, const QString& title,
                             const std::vector<ui::DetailRow>& rows);
// The same window over rows made on demand: only the rows in view are ever made.
QWidget* build_detail_listing(QWidget* parent, const QString& title,
                              std::shared_ptr<const ui::DetailRows> rows);

}  // namespace corvalen::desktop
