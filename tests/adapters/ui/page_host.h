// TEMPORARY test host for the OCC page until the window lands: scripted dialogs and a PanelHost.
#pragma once

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ui/dialogs.h"
#include "adapters/ui/panel_host.h"

namespace corvalen::ui_testing {

using namespace corvalen::ui;

// Stands in for the window around a page: a host hands out scripted dialogs whose answers come
// from queues filled beforehand and whose calls are recorded for later checks. An action run
// through the host, directly or by a toolbar button, has its std::exception turned into a status
// text and a recorded error. A test sets the public fields, drives the page, then reads the
// records. The queues are used up front to back, so answers must be queued in the order in which
// the page asks.
struct Asked {
  QString kind, title, text;
};

class Scripted : public Dialogs {
 public:
  // An exhausted queue and a queued nullopt look the same to the page, as a cancelled dialog. With
  // "a" as the only entry, the first call gives "a" and later ones nullopt.
  std::deque<std::optional<QString>> files, folders;
  std::deque<bool> answers;
  std::vector<Asked> asked;
  std::vector<QString> errors;
  struct Detail {
    QString title;
    std::vector<DetailRow> rows;
  };
  std::vector<Detail> details;

  std::optional<QString> open_file(QWidget*, const QString& title, const QStringList&) override {
    asked.push_back({"file", title, ""});
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
  QStringList open_files(QWidget*, const QString&, const QStringList&) override { return {}; }
  std::optional<QString> save_file(QWidget*, const QString&, const QString&, const QStringList&) override {
    return std::nullopt;
  }
  std::optional<QString> choose_folder(QWidget*, const QString& title) override {
    asked.push_back({"folder", title, ""});
    if (folders.empty()) return std::nullopt;
    auto f = folders.front();
    folders.pop_front();
    return f;
  }
  std::optional<QString> ask_text(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  std::optional<Secret> ask_secret(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    asked.push_back({"yes_no", title, text});
    // Unlike the file and folder queues, a missing answer throws, because neither yes nor no would
    // mean "not scripted". The question is already in asked by then, and inside TestHost::handle
    // the exception becomes an entry in errors.
    if (answers.empty()) throw std::runtime_error("unscripted question: " + text.toStdString());
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void show_error(QWidget*, const QString&, const QString& text) override { errors.push_back(text); }
  void show_info(QWidget*, const QString&, const QString&) override {}
  QWidget* detail_window(QWidget*, const QString& title, const std::vector<DetailRow>& rows) override {
    details.push_back({title, rows});
    return nullptr;
  }
};

class TestHost : public PanelHost {
 public:
  QWidget window;
  Scripted scripted;
  std::optional<Json> shown;
  std::shared_ptr<WorkspaceBase> ws;
  bool is_busy = false;
  QString status;

  QWidget* main_window() override { return &window; }
  Dialogs& dialogs() override { return scripted; }
  // The pointer leads into shown itself, so it dangles once a test resets that optional.
  const Json* package() const override { return shown ? &*shown : nullptr; }
  std::shared_ptr<WorkspaceBase> workspace() const override { return ws; }
  bool busy() const override { return is_busy; }
  void set_status(const QString& text) override { status = text; }
  // True means the action ran to its end, and status then stays as the action left it. Anything
  // not derived from std::exception passes through to the caller.
  bool handle(const Action& action) override {
    try {
      action();
      return true;
    } catch (const std::exception& e) {
      status = "Action needs attention";
      scripted.show_error(&window, "Corvalen", QString::fromStdString(e.what()));
      return false;
    }
  }
  QWidget* toolbar(QWidget* parent, const ActionList& actions) override {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    for (const auto& [label, action] : actions) {
      auto* b = new QPushButton(label, row);
      b->setObjectName(label);
      // With row as the context object the connection ends with the toolbar. The lambda keeps its
      // own copy of the action but only a raw pointer to the host, which must outlive any click.
      QObject::connect(b, &QPushButton::clicked, row, [this, action] { handle(action); });
      layout->addWidget(b);
    }
    return row;
  }
  void detail_window(const QString& title, const std::vector<DetailRow>& rows) override {
    scripted.detail_window(&window, title, rows);
  }
};

}  // namespace corvalen::ui_testing
