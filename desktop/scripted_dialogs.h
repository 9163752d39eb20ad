// The dialog interface answered from a queue: what the GUI tests and the release self-check use.
// Every call is recorded; message boxes and detail windows are captured instead of shown.
#pragma once

#include <QPointer>
#include <QWidget>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs.h"

namespace corvalen::desktop {

class ScriptedDialogs : public ui::Dialogs {
 public:
  // What a call asked for.
  enum class Kind {
    OpenFile,
    OpenFiles,
    SaveFile,
    ChooseFolder,
    AskText,
    AskSecret,
    YesNo,
    Error,
    Info,
    About
  };

  // One call: its kind, title and text (the prompt or message; the suggested name of a save
  // chooser; the filters of a file chooser joined by ";;").
  struct Call {
    Kind kind;
    QString title;
    QString text;
    // The file types a save chooser offered.
    QStringList filters = {};
    // The folder a chooser started in.
    QString start_folder = {};
  };

  struct DetailWindow {
    QString title;
    std::vector<ui::DetailRow> rows;
  };

  // Queued answers, consumed in order by the call of the same kind. Absent means cancel.
  void answer_file(std::optional<QString> path);
  void answer_files(QStringList paths);
  void answer_save(std::optional<QString> path);
  void answer_folder(std::optional<QString> path);
  void answer_text(std::optional<QString> text);
  void answer_secret(std::optional<std::string> passphrase);
  void answer_yes_no(bool yes);

  // When true, detail_window also builds the real window (hidden) and returns it.
  void set_build_windows(bool build) { build_windows_ = build; }

  const std::vector<Call>& calls() const { return calls_; }
  // The calls of one kind, in order.
  std::vector<Call> calls_of(Kind kind) const;
  // Texts of the error boxes shown, in order.
  QStringList errors() const;
  QStringList infos() const;
  const std::vector<DetailWindow>& detail_windows() const { return details_; }
  // Calls that found no answer of their kind at the head of the queue (they were cancelled, or
  // answered No); a script that expected none checks this is empty.
  const std::vector<Call>& unanswered() const { return unanswered_; }
  // Answers still queued.
  std::size_t pending() const { return answers_.size(); }
  // Forgets recorded calls, boxes, windows and queued answers.
  void clear();

  std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                  const QString& text) override;
  std::optional<Secret> ask_secret(QWidget* parent, const QString& title,
                                   const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  void show_info(QWidget* parent, const QString& title, const QString& text) override;
  QWidget* detail_window(QWidget* parent, const QString& title,
                         const std::vector<ui::DetailRow>& rows) override;
  // Recorded as an About call whose text is the lines joined by newlines; when windows are built,
  // also builds the real window (hidden) and keeps it as about_window.
  void show_about(QWidget* parent, const QString& title, const QStringList& lines) override;
  QWidget* about_window() const { return about_window_; }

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

 private:
  struct Answer {
    Kind kind;
    std::optional<QString> text;
    QStringList list;
    std::optional<Secret> secret;
    bool yes = false;
  };

  // Records the call and takes the next answer when it is of that kind.
  std::optional<Answer> take(Kind kind, const QString& title, const QString& text);

  std::deque<Answer> answers_;
  std::vector<Call> calls_;
  std::vector<Call> unanswered_;
  std::vector<DetailWindow> details_;
  bool build_windows_ = false;
  QPointer<QWidget> about_window_;
};

}  // namespace corvalen::desktop
