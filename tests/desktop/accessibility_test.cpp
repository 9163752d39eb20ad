// What assistive technology reads of the window: every label that shows information exposes its
// text, every input has a name, the tab order follows the form, and a change of the status line
// is announced.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/plan_ahead_box.h"
#include "occ_page.h"
#include "report_fixture.h"
#include "window_fixture.h"

// The offscreen platform has no accessibility bridge, so nothing ever asks for accessibility
// events there. Its generic platform accessibility (Qt's own, exported for platform plugins) is
// switched on by hand, as a bridge does when a screen reader connects.
class QPlatformAccessibility {
 public:
  void setActive(bool active);
};
class QPlatformIntegration {
 public:
  QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
 public:
  static QPlatformIntegration* platform_integration;
};

namespace corvalen::testing {
namespace {

void listen_as_assistive_tool(bool listen) {
  QPlatformIntegration* integration = QGuiApplicationPrivate::platform_integration;
  if (integration == nullptr) return;
  if (QPlatformAccessibility* accessibility = integration->accessibility())
    accessibility->setActive(listen);
}

QString accessible(QWidget* widget, QAccessible::Text kind) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface == nullptr ? QString() : iface->text(kind);
}

// The label's text as a reader would hear it: rich text stripped, white space collapsed.
QString heard(const QString& text) {
  QString plain = text;
  if (Qt::mightBeRichText(plain)) {
    QTextDocument doc;
    doc.setHtml(plain);
    plain = doc.toPlainText();
  }
  return plain.simplified();
}

bool is_input(QWidget* widget) {
  return qobject_cast<QAbstractButton*>(widget) != nullptr ||
         qobject_cast<QLineEdit*>(widget) != nullptr ||
         qobject_cast<QComboBox*>(widget) != nullptr ||
         qobject_cast<QPlainTextEdit*>(widget) != nullptr ||
         qobject_cast<QTextEdit*>(widget) != nullptr ||
         (qobject_cast<QAbstractItemView*>(widget) != nullptr &&
          qobject_cast<QHeaderView*>(widget) == nullptr);
}

// Problems of one window or page: labels whose text a reader cannot reach, unnamed inputs.
std::vector<std::string> reading_problems(QWidget* top, QWidget* within) {
  std::vector<std::string> problems;
  for (QLabel* label : within->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(top)) continue;
    const QString text = heard(label->text());
    if (text.isEmpty()) continue;
    const QString name = heard(accessible(label, QAccessible::Name));
    const QString description = heard(accessible(label, QAccessible::Description));
    if (!name.contains(text) && !description.contains(text)) {
      problems.push_back("label \"" + text.toStdString() + "\" reads as \"" + name.toStdString() +
                         "\"");
    }
  }
  for (QWidget* widget : within->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(top) || !is_input(widget)) continue;
    if (qobject_cast<QAbstractButton*>(widget) != nullptr && widget->parentWidget() != nullptr &&
        qobject_cast<QAbstractItemView*>(widget->parentWidget()->parentWidget()) != nullptr) {
      continue;  // a view's own corner button
    }
    if (accessible(widget, QAccessible::Name).trimmed().isEmpty()) {
      problems.push_back(std::string("unnamed ") + widget->metaObject()->className() + " " +
                         widget->objectName().toStdString());
    }
  }
  return problems;
}

// The focusable inputs of `within` in tab order, starting from its first one.
std::vector<QWidget*> tab_chain(QWidget* top, QWidget* within) {
  std::vector<QWidget*> members;
  for (QWidget* widget : within->findChildren<QWidget*>()) {
    if (widget->isVisibleTo(top) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
      members.push_back(widget);
  }
  std::vector<QWidget*> chain;
  if (members.empty()) return chain;
  QWidget* start = members.front();
  for (QWidget* w = start; w != nullptr;) {
    if (std::find(members.begin(), members.end(), w) != members.end() &&
        std::find(chain.begin(), chain.end(), w) == chain.end())
      chain.push_back(w);
    w = w->nextInFocusChain();
    if (w == start) break;
  }
  // The chain is a ring: read it from the member that comes first on the form, the leftmost of
  // the top row (members of one row may sit a few pixels apart).
  const auto rect = [&](QWidget* w) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); };
  const auto highest = std::min_element(chain.begin(), chain.end(), [&](QWidget* a, QWidget* b) {
    return rect(a).top() < rect(b).top();
  });
  const QRect top_row = rect(*highest);
  auto first = highest;
  for (auto it = chain.begin(); it != chain.end(); ++it) {
    const QRect r = rect(*it);
    if (r.top() < top_row.bottom() && top_row.top() < r.bottom() && r.left() < rect(*first).left())
      first = it;
  }
  std::rotate(chain.begin(), first, chain.end());
  return chain;
}

// Problems of the tab order: a step that goes back up the form, or left within one row.
std::vector<std::string> order_problems(QWidget* top, QWidget* within) {
  std::vector<std::string> problems;
  const std::vector<QWidget*> chain = tab_chain(top, within);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const QRect a(chain[i - 1]->mapTo(top, QPoint(0, 0)), chain[i - 1]->size());
    const QRect b(chain[i]->mapTo(top, QPoint(0, 0)), chain[i]->size());
    const bool same_row = b.top() < a.bottom() && a.top() < b.bottom();
    const bool forward = same_row ? b.left() >= a.left() : b.top() >= a.top();
    if (!forward) {
      problems.push_back(chain[i - 1]->objectName().toStdString() + " (" +
                         accessible(chain[i - 1], QAccessible::Name).toStdString() + ") -> " +
                         chain[i]->objectName().toStdString() + " (" +
                         accessible(chain[i], QAccessible::Name).toStdString() + ")");
    }
  }
  return problems;
}

// Inputs of `within` that the keyboard cannot reach: a visible, enabled input without tab focus.
std::vector<std::string> unreachable(QWidget* top, QWidget* within) {
  std::vector<std::string> problems;
  for (QWidget* widget : within->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(top) || !widget->isEnabled() || !is_input(widget)) continue;
    if (qobject_cast<QAbstractButton*>(widget) != nullptr && widget->parentWidget() != nullptr &&
        qobject_cast<QAbstractItemView*>(widget->parentWidget()->parentWidget()) != nullptr)
      continue;  // a view's own corner button
    if ((widget->focusPolicy() & Qt::TabFocus) == 0)
      problems.push_back(std::string(widget->metaObject()->className()) + " " +
                         accessible(widget, QAccessible::Name).toStdString());
  }
  return problems;
}

QWidget* shown_page(Window& window) {
  return window.root->findChild<QStackedWidget*>()->currentWidget();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

TEST(DesktopAccessibility, EveryPageReadsItsLabelsNamesItsInputsAndTabsInOrder) {
  Window window;
  const Practice practice(window);
  window->start_calculation();
  wait_until_idle(window);
  for (const QString& label : desktop::page_labels()) {
    window->show(label);
    settle();
    QWidget* page = shown_page(window);
    EXPECT_EQ(joined(reading_problems(window.root.get(), page)), "") << label.toStdString();
    EXPECT_EQ(joined(order_problems(window.root.get(), page)), "") << label.toStdString();
    EXPECT_EQ(joined(unreachable(window.root.get(), page)), "") << label.toStdString();
  }
  // The frame around the pages: sidebar and status line.
  EXPECT_EQ(heard(accessible(window->status_label, QAccessible::Name))
                    .contains(heard(window->status_label->text())) ||
                heard(accessible(window->status_label, QAccessible::Description))
                    .contains(heard(window->status_label->text())),
            true);
}

// The reading and tab-order problems of every window of the main window that the step opened
// (windows the scripted dialogs built hidden are shown first); each is closed afterwards.
void check_new_windows(Window& window, const std::string& what, const std::function<void()>& step) {
  const QList<QWidget*> before = window.root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  step();
  settle();
  int checked = 0;
  for (QWidget* child : window.root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow() || before.contains(child)) continue;
    // Tall enough that no scroll area hides part of its form below the window's buttons: the
    // tab order is compared with the form as laid out, not with what is scrolled into view.
    child->resize(child->width(), std::max(child->height(), 2400));
    child->show();
    settle();
    ++checked;
    EXPECT_FALSE(accessible(child, QAccessible::Name).isEmpty()) << what;
    EXPECT_EQ(joined(reading_problems(child, child)), "") << what;
    EXPECT_EQ(joined(order_problems(child, child)), "") << what;
    EXPECT_EQ(joined(unreachable(child, child)), "") << what;
    child->hide();
    child->deleteLater();
  }
  EXPECT_GT(checked, 0) << what << " opened no window";
  settle();
}

TEST(DesktopAccessibility, TheWindowsItOpensReadTheirLabelsAndNameTheirInputs) {
  Window window;
  const Practice practice(window);
  window->start_calculation();
  wait_until_idle(window);
  window.dialogs.set_build_windows(true);
  const std::vector<std::pair<QString, QString>> opened{
      {"People & vendors", "Add entity"},     {"Government receipts", "Add receipt"},
      {"Overview", "First report checklist"}, {"Overview", "Customer guide"},
      {"Results", "View all source rows"},
  };
  for (const auto& [page, button] : opened) {
    window->show(page);
    settle();
    QPushButton* open = window.button(page, button);
    ASSERT_NE(open, nullptr) << button.toStdString();
    check_new_windows(window, button.toStdString(), [open] { open->click(); });
  }
  check_new_windows(window, "About Corvalen",
                    [&] { window->menu_actions.at("About Corvalen")->trigger(); });
}

TEST(DesktopAccessibility, TheStaffingEditorsReadTheirLabelsAndNameTheirInputs) {
  ui_testing::OccPage page;
  page.display_calculated();
  page.click("New staffing");
  check_new_windows(page.window, "Contractor facts", [&] { page.click("Contractor facts"); });
  check_new_windows(page.window, "Add worker", [&] { page.click("Add worker"); });
}

TEST(DesktopAccessibility, ThePlanAheadBoxReadsItsFiguresAndNamesItsFields) {
  desktop::PlanAheadBox box(nullptr);
  box.show();
  settle();
  EXPECT_EQ(joined(reading_problems(&box, &box)), "");
  EXPECT_EQ(joined(order_problems(&box, &box)), "");
  EXPECT_EQ(joined(unreachable(&box, &box)), "");
}

// Collects the accessibility events the window sends.
std::vector<std::pair<QObject*, QAccessible::Event>>* seen_events = nullptr;

void record_event(QAccessibleEvent* event) {
  if (seen_events != nullptr) seen_events->emplace_back(event->object(), event->type());
}

TEST(DesktopAccessibility, AChangeOfTheStatusLineIsAnnounced) {
  Window window;
  std::vector<std::pair<QObject*, QAccessible::Event>> events;
  seen_events = &events;
  // Events are sent only while an assistive tool listens; the handler stands in for one.
  listen_as_assistive_tool(true);
  ASSERT_TRUE(QAccessible::isActive());
  QAccessible::installUpdateHandler(record_event);
  window->set_status("Contract draft saved locally.");
  settle();
  QAccessible::installUpdateHandler(nullptr);
  listen_as_assistive_tool(false);
  seen_events = nullptr;
  const auto sent = [&](QAccessible::Event kind) {
    return std::any_of(events.begin(), events.end(), [&](const auto& event) {
      return event.first == window->status_label && event.second == kind;
    });
  };
  EXPECT_TRUE(sent(QAccessible::NameChanged));
  EXPECT_TRUE(sent(QAccessible::Alert));
  EXPECT_TRUE(heard(accessible(window->status_label, QAccessible::Name))
                  .contains("Contract draft saved locally."));
}

}  // namespace
}  // namespace corvalen::testing
