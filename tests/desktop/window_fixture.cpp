// The window fixture of the desktop tests.
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "desktop/workspace_open.h"
#include "storage/workspace.h"

namespace corvalen::testing {

void settle() {
  // A handled event can post another one or schedule a deletion, so one round isn't enough; the
  // fixed count keeps the loop finite.
  for (int i = 0; i < 3; ++i) {
    // In Qt, processEvents by itself can leave DeferredDelete events queued, so they are sent
    // explicitly; the null receiver means those of every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

void make_protected_workspace(const std::filesystem::path& folder) {
  create_protected_workspace(folder, Secret(PASSPHRASE))->lock();
}

Window::Window(Kind kind) : folder(dir / "workspace"), root(std::make_unique<QWidget>()) {
  if (kind == Kind::Protected) make_protected_workspace(folder);
  // Queued before the opening call below, which takes its answers from `dialogs`.
  if (kind == Kind::Protected) dialogs.answer_secret(std::string(PASSPHRASE));
  auto workspace = desktop::open_workspace_with_prompts(root.get(), dialogs, folder);
  if (!workspace) throw std::runtime_error("the workspace did not open");
  app_ = new desktop::CorvalenApp(root.get(), folder, std::move(workspace), dialogs);
  root->show();
  settle();
  // Whatever opening left in the dialogs is dropped, so a test starts from its own script.
  dialogs.clear();
}

Window::~Window() {
  // Reset here rather than by member destruction, so the deletions that settle() runs still find
  // `dialogs` and the temporary folder alive.
  root.reset();
  settle();
}

QPushButton* Window::button(const QString& page, const QString& label) {
  QWidget* frame = page == "lock" ? app_->lock_page : app_->pages.at(page);
  for (QPushButton* candidate : frame->findChildren<QPushButton*>(label)) return candidate;
  ADD_FAILURE() << "no button " << label.toStdString() << " on " << page.toStdString();
  return nullptr;
}

int Window::open_windows() {
  int count = 0;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (child->isWindow() && child->isVisible()) ++count;
  }
  return count;
}

}  // namespace corvalen::testing
