// The choosers' start folders.
#include "gui/dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace corvalen::ui {

namespace {

// The joined text is the map key, so the order counts: "A (*.a)", "B (*.b)" gives "A (*.a);;B
// (*.b)", and the same filters swround keep a folder of their own.
QString file_kind(const QStringList& filters) { return filters.join(";;"); }

}  // namespace

QString ChooserFolders::start(const QString& kind) const {
  const auto found = folders_.find(kind);
  return found != folders_.end() ? found->second : QDir::homePath();
}

void ChooserFolders::remember(const QString& kind, const QString& chosen, bool is_folder) {
  // An empty path names no folder; the kind keeps the one it had.
  if (chosen.isEmpty()) return;
  const QFileInfo info(chosen);
  // For "/data/may/pay.xlsx" a file chooser stores "/data/may". A chosen folder "/data/may" must
  // be stored whole, since absolutePath() would give its parent "/data".
  folders_[kind] = is_folder ? info.absoluteFilePath() : info.absolutePath();
}

std::optional<QString> Dialogs::open_file(QWidget* parent, const QString& title,
                                          const QStringList& filters) {
  const QString kind = file_kind(filters);
  std::optional<QString> chosen = pick_open_file(parent, title, filters, folders_.start(kind));
  // On cancel the stored folder stays as it was.
  if (chosen) folders_.remember(kind, *chosen, false);
  return chosen;
}

QStringList Dialogs::open_files(QWidget* parent, const QString& title, const QStringList& filters) {
  const QString kind = file_kind(filters);
  QStringList chosen = pick_open_files(parent, title, filters, folders_.start(kind));
  // The last file listed decides the folder; back() needs the list not to be empty.
  if (!chosen.isEmpty()) folders_.remember(kind, chosen.back(), false);
  return chosen;
}

std::optional<QString> Dialogs::save_file(QWidget* parent, const QString& title,
                                          const QString& suggested_name,
                                          const QStringList& filters) {
  // Opening and saving with equal filters share one remembered folder.
  const QString kind = file_kind(filters);
  std::optional<QString> chosen =
      pick_save_file(parent, title, suggested_name, filters, folders_.start(kind));
  if (chosen) folders_.remember(kind, *chosen, false);
  return chosen;
}

std::optional<QString> Dialogs::choose_folder(QWidget* parent, const QString& title) {
  // The title is the key here, so changing its wording starts the chooser at home again.
  std::optional<QString> chosen = pick_folder(parent, title, folders_.start(title));
  if (chosen) folders_.remember(title, *chosen, true);
  return chosen;
}

}  // namespace corvalen::ui
