// The layout check: compares what each visible widget needs with what it was given.
#include "tools/layout_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QWidget>
#include <algorithm>

#include "gui/widgets.h"

namespace corvalen::tools {

namespace {

// Rounding between text layout and widget geometry.
constexpr int SLACK = 1;

// Names a widget for a fault message: its object name, or its class name when it has none,
// followed by the label or button text in quotes. Simplifying the text folds line breaks and runs
// of spaces, so a message stays on one line.
QString describe(const QWidget* widget) {
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    text = label->text();
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    text = button->text();
  }
  text = text.simplified();
  // The three dots count towards the limit: 61 characters become 57 plus 3, so the quoted text
  // never exceeds 60.
  if (text.size() > 60) text = text.left(57) + "...";
  const QString name = widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                                      : widget->objectName();
  // Both values go in through one arg call, so a "%1" or "%2" inside the widget's own text is not
  // taken for a placeholder.
  return text.isEmpty() ? name : QString("%1 \"%2\"").arg(name, text);
}

QString size_text(const QSize& size) {
  return QString("%1x%2").arg(size.width()).arg(size.height());
}

// True when the widget's rectangle lies inside each ancestor up to the window, or up to the
// viewport of a scroll area (whose content scrolls into view).
bool inside_ancestors(const QWidget* widget, const QWidget* window) {
  QRect rect = widget->rect();
  const QWidget* child = widget;
  for (const QWidget* parent = widget->parentWidget(); parent != nullptr;
       parent = parent->parentWidget()) {
    // A child's position is relative to its parent, so each step moves the rectangle into the
    // coordinates of the parent tested next.
    rect.translate(child->pos());
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    // This must come before the containment test: content scrolled out of the viewport lies
    // outside its rectangle and would be reported as cut off.
    if (area != nullptr && area->viewport() == parent) return true;
    // With the slack, a parent 100 px wide accepts columns -1 to 100: an 80 px child passes at x =
    // 21 (21 to 100) and fails at x = 22.
    if (!parent->rect().adjusted(-SLACK, -SLACK, SLACK, SLACK).contains(rect)) return false;
    if (parent == window) return true;
    child = parent;
  }
  return true;
}

// Reports at most one fault per label: the frame is looked at only when the label's own size
// suffices. Empty labels and labels showing a pixmap are skipped, as they have no text to cut.
void check_label(const QLabel* label, const QWidget* window, QStringList& faults) {
  if (label->text().isEmpty() || !label->pixmap().isNull()) return;
  const QSize has = label->size();
  QSize needs = label->sizeHint();
  if (label->wordWrap()) {
    // The height must be asked for at the width the label really has, since a narrower label wraps
    // into more lines.
    needs.setHeight(label->heightForWidth(has.width()));
    // A wrapped label may be narrower than its one-line hint; only a word too long for it is cut.
    needs.setWidth(std::min(needs.width(), label->minimumSizeHint().width()));
  }
  if (has.width() + SLACK < needs.width() || has.height() + SLACK < needs.height()) {
    faults << QString("label %1 needs %2, has %3")
                  .arg(describe(label), size_text(needs), size_text(has));
  } else if (!inside_ancestors(label, window)) {
    faults << QString("label %1 is cut off by its frame").arg(describe(label));
  }
}

void check_button(const QAbstractButton* button, const QWidget* window, QStringList& faults) {
  // A button without text, such as one with only an icon, has no caption to cut.
  if (button->text().isEmpty()) return;
  const QSize needs = button->minimumSizeHint();
  const QSize has = button->size();
  if (has.width() + SLACK < needs.width() || has.height() + SLACK < needs.height()) {
    faults << QString("button %1 needs %2, has %3")
                  .arg(describe(button), size_text(needs), size_text(has));
  } else if (!inside_ancestors(button, window)) {
    faults << QString("button %1 is cut off by its frame").arg(describe(button));
  }
}

// The style draws a group box's title 10 px from its left edge with 4 px on either side.
constexpr int GROUP_TITLE_ROOM = 10 + 2 * 4;

void check_group(const QGroupBox* box, QStringList& faults) {
  if (box->title().isEmpty()) return;
  // Measured in the box's own font: a title 100 px wide needs 118, so a box of 117 still passes
  // and one of 116 is reported.
  const int needs = box->fontMetrics().horizontalAdvance(box->title()) + GROUP_TITLE_ROOM;
  if (box->width() + SLACK < needs) {
    faults << QString("group box \"%1\" needs %2 px for its title, has %3")
                  .arg(box->title())
                  .arg(needs)
                  .arg(box->width());
  }
}

void check_table(const QTableView* table, QStringList& faults) {
  const int row = table->verticalHeader()->defaultSectionSize();
  // Integer division counts only whole rows: 95 px at 30 px a row gives 3. A row height of zero
  // counts as no rows instead of dividing by zero.
  const int rows = row > 0 ? table->viewport()->height() / row : 0;
  if (rows < ui::TABLE_MINIMUM_ROWS) {
    faults << QString("table %1 shows %2 rows").arg(describe(table)).arg(rows);
  }
}

void check_scroll_area(const QScrollArea* area, QStringList& faults) {
  const QWidget* content = area->widget();
  // Where the horizontal bar may appear, wide content can still be reached; with the bar always
  // off, whatever exceeds the viewport's width cannot be scrolled to with it. Containment does not
  // catch this, because inside_ancestors stops at the viewport.
  if (content == nullptr || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) return;
  if (content->width() > area->viewport()->width() + SLACK) {
    faults << QString("scroll area %1 holds content %2 px wide in %3 px")
                  .arg(describe(area))
                  .arg(content->width())
                  .arg(area->viewport()->width());
  }
}

}  // namespace

// The window must be shown before the call: children of a hidden window are not visible, so the
// loop would skip them and leave only the window's size to be checked.
QStringList layout_faults(const QWidget* window) {
  QStringList faults;
  const QString title = window->windowTitle().isEmpty() ? describe(window) : window->windowTitle();
  if (const QScreen* screen = window->screen()) {
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Where a window opens is the window manager's choice; its size is the program's.
    if (frame.width() > available.width() || frame.height() > available.height()) {
      faults << QString("window is %1 on a screen of %2")
                    .arg(size_text(frame.size()), size_text(available.size()));
    }
  }
  for (const QWidget* widget : window->findChildren<QWidget*>()) {
    // The search is recursive and also finds dialogs parented to this window; their widgets belong
    // to another window and are left out here.
    if (!widget->isVisible() || widget->window() != window) continue;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      check_label(label, window, faults);
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      check_button(button, window, faults);
    } else if (const auto* table = qobject_cast<const QTableView*>(widget)) {
      check_table(table, faults);
    } else if (const auto* area = qobject_cast<const QScrollArea*>(widget)) {
      check_scroll_area(area, faults);
    } else if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
      check_group(box, faults);
    }
  }
  // The title goes in front of each fault last, in place, so that lists from several windows can
  // be told apart.
  for (QString& fault : faults) fault = title + ": " + fault;
  return faults;
}

}  // namespace corvalen::tools
