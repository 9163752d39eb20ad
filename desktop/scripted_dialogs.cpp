// Scripted answers and recorded calls for tests and the self-check.
#include "desktop/scripted_dialogs.h"

#include <utility>

#include "desktop/qt_dialogs.h"

namespace corvalen::desktop {

// Plays the user's part in dialogs from a queue filled beforehand. The answer methods append to
// the queue, and each chooser or question goes through take, which records the call and removes
// the front answer only if its kind matches. Answers must therefore be queued in the order in
// which the dialogs will ask. Messages, the About box and detail windows are recorded without
// using up an answer. After a run, the recorded and the unanswered calls show what happened.
void ScriptedDialogs::answer_file(std::optional<QString> path) {
  answers_.push_back({Kind::OpenFile, std::move(path), {}, {}, false});
}

void ScriptedDialogs::answer_files(QStringList paths) {
  answers_.push_back({Kind::OpenFiles, std::nullopt, std::move(paths), {}, false});
}

void ScriptedDialogs::answer_save(std::optional<QString> path) {
  answers_.push_back({Kind::SaveFile, std::move(path), {}, {}, false});
}

void ScriptedDialogs::answer_folder(std::optional<QString> path) {
  answers_.push_back({Kind::ChooseFolder, std::move(path), {}, {}, false});
}

void ScriptedDialogs::answer_text(std::optional<QString> text) {
  answers_.push_back({Kind::AskText, std::move(text), {}, {}, false});
}

void ScriptedDialogs::answer_secret(std::optional<std::string> passphrase) {
  Answer answer{Kind::AskSecret, std::nullopt, {}, {}, false};
  // An absent passphrase leaves the secret absent, which ask_secret returns as a cancelled prompt.
  if (passphrase) {
    answer.secret.emplace(*passphrase);
    // Comes after the Secret is built, because both work on the same string. It reaches only this
    // parameter, not a copy the caller kept.
    wipe(*passphrase);
  }
  answers_.push_back(std::move(answer));
}

void ScriptedDialogs::answer_yes_no(bool yes) {
  answers_.push_back({Kind::YesNo, std::nullopt, {}, {}, yes});
}

std::vector<ScriptedDialogs::Call> ScriptedDialogs::calls_of(Kind kind) const {
  // Returns copies, so the result stays valid after clear() or further calls.
  std::vector<Call> found;
  for (const Call& call : calls_) {
    if (call.kind == kind) found.push_back(call);
  }
  return found;
}

QStringList ScriptedDialogs::errors() const {
  QStringList texts;
  for (const Call& call : calls_of(Kind::Error)) texts << call.text;
  return texts;
}

QStringList ScriptedDialogs::infos() const {
  QStringList texts;
  for (const Call& call : calls_of(Kind::Info)) texts << call.text;
  return texts;
}

// Leaves the build_windows_ setting and an About window already built as they are.
void ScriptedDialogs::clear() {
  answers_.clear();
  calls_.clear();
  unanswered_.clear();
  details_.clear();
}

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::take(Kind kind, const QString& title,
                                                             const QString& text) {
  // Recorded before the answer is looked at, so calls_.back() is this call for the choosers below,
  // even when no answer fits.
  calls_.push_back({kind, title, text});
  // Only the front is examined. If a folder answer and then a text answer are queued and a text
  // prompt comes first, the prompt is unanswered and both answers stay, with the folder still in
  // front.
  if (answers_.empty() || answers_.front().kind != kind) {
    unanswered_.push_back({kind, title, text});
    return std::nullopt;
  }
  // Moved out before pop_front destroys the element.
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

std::optional<QString> ScriptedDialogs::pick_open_file(QWidget*, const QString& title,
                                                       const QStringList& filters,
                                                       const QString& start_folder) {
  auto answer = take(Kind::OpenFile, title, filters.join(";;"));
  // take records only kind, title and text, so the start folder is added to the newest call
  // afterwards. The copy in unanswered_ does not receive it.
  calls_.back().start_folder = start_folder;
  // A queued cancel and a missing answer look the same to the caller; only unanswered_ tells them
  // apart.
  return answer ? answer->text : std::nullopt;
}

QStringList ScriptedDialogs::pick_open_files(QWidget*, const QString& title,
                                             const QStringList& filters,
                                             const QString& start_folder) {
  auto answer = take(Kind::OpenFiles, title, filters.join(";;"));
  calls_.back().start_folder = start_folder;
  // An empty list stands for both a cancelled chooser and a missing answer.
  return answer ? answer->list : QStringList();
}

std::optional<QString> ScriptedDialogs::pick_save_file(QWidget*, const QString& title,
                                                       const QString& suggested_name,
                                                       const QStringList& filters,
                                                       const QString& start_folder) {
  auto answer = take(Kind::SaveFile, title, suggested_name);
  // Kept apart from the text, which holds the suggested name for this kind of call.
  calls_.back().filters = filters;
  calls_.back().start_folder = start_folder;
  return answer ? answer->text : std::nullopt;
}

std::optional<QString> ScriptedDialogs::pick_folder(QWidget*, const QString& title,
                                                    const QString& start_folder) {
  auto answer = take(Kind::ChooseFolder, title, {});
  calls_.back().start_folder = start_folder;
  return answer ? answer->text : std::nullopt;
}

std::optional<QString> ScriptedDialogs::ask_text(QWidget*, const QString& title,
                                                 const QString& text) {
  auto answer = take(Kind::AskText, title, text);
  return answer ? answer->text : std::nullopt;
}

std::optional<Secret> ScriptedDialogs::ask_secret(QWidget*, const QString& title,
                                                  const QString& text) {
  auto answer = take(Kind::AskSecret, title, text);
  if (!answer) return std::nullopt;
  // The local answer is about to end, so its secret is handed on by move.
  return std::move(answer->secret);
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
  auto answer = take(Kind::YesNo, title, text);
  // A missing answer counts as No, so an unplanned question is never confirmed.
  return answer && answer->yes;
}

void ScriptedDialogs::show_error(QWidget*, const QString& title, const QString& text) {
  // Bypasses take, so an error box neither needs an answer nor disturbs the order of the queue.
  calls_.push_back({Kind::Error, title, text});
}

void ScriptedDialogs::show_about(QWidget* parent, const QString& title, const QStringList& lines) {
  calls_.push_back({Kind::About, title, lines.join('\n')});
  if (!build_windows_) return;
  // Replaces the window of an earlier call. The QPointer becomes null if that window was already
  // destroyed, so it is not deleted twice.
  if (about_window_) about_window_->deleteLater();
  about_window_ = build_about_window(parent, title, lines);
}

void ScriptedDialogs::show_info(QWidget*, const QString& title, const QString& text) {
  calls_.push_back({Kind::Info, title, text});
}

QWidget* ScriptedDialogs::detail_window(QWidget* parent, const QString& title,
                                        const std::vector<ui::DetailRow>& rows) {
  details_.push_back({title, rows});
  // The rows are already recorded, so a caller gets null here while detail_windows() still lists
  // the call.
  if (!build_windows_) return nullptr;
  return build_detail_window(parent, title, rows);
}

}  // namespace corvalen::desktop
