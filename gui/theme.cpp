// The shared look: colours, fonts and the label and button builders.
#include "gui/theme.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace corvalen::ui {

// Gives labels and buttons one look and one way of being named and pressed. Label styling is
// mostly recorded as widget properties, while buttons get their names through name_widget when
// they are built. Windows gain keyboard handling from an Escape shortcut that clicks the close
// button and from an event filter that clicks the default button.
QString plain_label(QString text) {
  // Each "&&" is parked as U+FFFF, which no ordinary text contains, so that removing the single
  // marks cannot take it: "R&&D &Open" becomes "R&D Open".
  text.replace("&&", QString(QChar(0xFFFF)));
  text.remove('&');
  return text.replace(QChar(0xFFFF), '&');
}

namespace {

// Presses a window's default button on a Return or Enter key that reached the window itself.
class DefaultButton : public QObject {
 public:
  DefaultButton(QWidget* window, QPushButton* button) : QObject(window), button_(button) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The focused input gets a key first, and Qt passes it up to the window only when that input
    // ignores it, so keys a text box uses never press the button.
    if (event->type() == QEvent::KeyPress && watched == parent()) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Enter on the number pad carries the keypad modifier, which is masked out here; with Ctrl,
      // Shift or Alt held the key is left alone.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && button_ != nullptr &&
          button_->isEnabled() && button_->isVisible()) {
        button_->click();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Turns null when the button is deleted, which can happen while the window and this filter live
  // on.
  QPointer<QPushButton> button_;
};

}  // namespace

QString font_family() {
  // Looked up once, on the first call, and kept for the life of the program; the font database
  // needs the application object to exist by then.
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* name : {"Segoe UI", "Open Sans", "Noto Sans", "DejaVu Sans"}) {
      if (installed.contains(QString::fromLatin1(name), Qt::CaseInsensitive)) {
        return QString::fromLatin1(name);
      }
    }
    return QString::fromLatin1("Segoe UI");
  }();
  return family;
}

QFont ui_font(double points, bool bold) {
  QFont font(font_family());
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

void set_text_style(QLabel* label, double points, bool bold, const QString& colour) {
  // Stored as text in whole points, so 10.5 becomes "11".
  label->setProperty("pt", QString::number(qRound(points)));
  label->setProperty("bold", bold);
  if (colour.compare("#FFFFFF", Qt::CaseInsensitive) == 0) {
    label->setProperty("tone", "white");
  } else if (colour.compare(SIDEBAR_MUTED, Qt::CaseInsensitive) == 0) {
    label->setProperty("tone", "muted");
  }
}

void set_padding(QLabel* label, int left, int top, int right, int bottom) {
  // Polishing under a style sheet sets a label's margins; set them after it.
  label->ensurePolished();
  // A caller's margins would be lost if this came before the polishing above.
  label->setContentsMargins(left, top, right, bottom);
}

QLabel* page_title(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("page_title");
  label->setProperty("role", "page_title");
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  set_padding(label, 0, 0, 0, 14);
  label->setAccessibleName(text);
  return label;
}

QLabel* wrapped_label(QWidget* parent, const QString& text, int width) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  if (width > 0) label->setMaximumWidth(width);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  return label;
}

QPushButton* make_button(QWidget* parent, const QString& label, bool primary) {
  // The shown text doubles each "&" so that Qt draws it instead of making a mnemonic; the names
  // below keep the label as given.
  auto* button = new QPushButton(QString(label).replace("&", "&&"), parent);
  name_widget(button, label);
  // In a dialog, an auto-default button would take over as the default when focused.
  button->setAutoDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setCursor(Qt::PointingHandCursor);
  if (primary) button->setProperty("primary", true);
  return button;
}

QPushButton* close_button(QWidget* parent, QWidget* window, const QString& label) {
  QPushButton* button = make_button(parent, label);
  QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  escape->setContext(Qt::WindowShortcut);
  // Escape goes through the button's click, so it does nothing while the button is disabled.
  QObject::connect(escape, &QShortcut::activated, button, &QPushButton::click);
  return button;
}

void set_default_button(QWidget* window, QPushButton* button) {
  button->setDefault(true);
  // Qt acts on a default button only in a QDialog, so the filter serves other windows too. The
  // window owns the filter, and a handled key stops there, so a dialog does not press the button
  // twice.
  window->installEventFilter(new DefaultButton(window, button));
}

void name_widget(QWidget* widget, const QString& label) {
  widget->setObjectName(label);
  widget->setAccessibleName(label);
}

void name_widgets(QWidget* root) {
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    const QString text = plain_label(button->text());
    if (text.isEmpty()) continue;
    if (button->objectName().isEmpty()) button->setObjectName(text);
    if (button->accessibleName().isEmpty()) button->setAccessibleName(text);
  }
}

}  // namespace corvalen::ui
