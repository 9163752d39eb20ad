// The flat theme in the window's colours.
#include "desktop/theme.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include "gui/theme.h"

// The window's compiled-in images (a static library's resources are registered by hand).
static void register_resources() { Q_INIT_RESOURCE(desktop); }

namespace corvalen::desktop {

namespace {

// Enter and Return press the focused push button, as Space does, in every window.
class EnterPressesButtons : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Installed on the application object, this filter sees events before the objects they are meant
  // for. Returning true ends delivery; any event it does not handle goes to the base class and
  // continues as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          key->modifiers() == Qt::NoModifier) {
        // The watched object can be anything that receives key events, including a window, so the
        // cast picks out push buttons and lets the rest pass.
        if (auto* button = qobject_cast<QPushButton*>(watched)) {
          if (button->isEnabled() && button->hasFocus()) {
            // animateClick shows the button pressed and sends its click after a short delay, so
            // the slot has not run yet when this returns. Consuming the key keeps it from also
            // reaching a dialog, where Enter would press the default button.
            button->animateClick();
            return true;
          }
        }
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void prepare_application(QApplication& app) {
  // create() returns null when the style is unavailable, and the current style then stays.
  // setStyle takes ownership of the new one.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
  app.setFont(ui::ui_font(10));
  app.setWindowIcon(program_icon());
  // A repeated call sets style, font and icon again but must not add a second filter, which the
  // static pointer prevents. The filter is a child of the application and is deleted with it.
  static EnterPressesButtons* filter = nullptr;
  if (filter == nullptr) {
    filter = new EnterPressesButtons(&app);
    app.installEventFilter(filter);
  }
}

QIcon program_icon() {
  // The comma expression runs the registration and yields true, so the static's initialisation
  // does the work once, on the first call. Without it the ":/" path below would find no image.
  static const bool registered = (register_resources(), true);
  (void)registered;
  return QIcon(":/corvalen/corvalen.png");
}

QString style_sheet() {
  // Guarded here as well, because the sheet names an image under ":/" and may be requested before
  // program_icon() has run.
  static const bool registered = (register_resources(), true);
  (void)registered;
  // The @ names are placeholders, filled in at the end. Focus rules trade padding for border so
  // that a button keeps its size: 1px border plus 8px padding becomes 2px plus 7px. In the
  // sidebar, a 4px border plus 20px replaces the usual 24px on the left. Change such pairs
  // together, or buttons will jump when they gain focus.
  const QString sheet = R"(
QWidget { color: @INK; font-family: "@FONT"; font-size: 10pt; }
QWidget#corvalen_root, QWidget[corvalen_window="true"] { background: @BG; }
QWidget#body, QStackedWidget#pages, QWidget[page="true"] { background: @BG; }
QLabel { background: transparent; }
QLabel[role="page_title"] { font-size: 23pt; font-weight: bold; }
QPushButton { background: #FFFFFF; color: @INK; border: 1px solid #B9CBC5; border-radius: 4px;
              padding: 8px 12px; }
QPushButton:hover { background: #E6EFEC; }
QPushButton:pressed { background: #D5E4DF; }
QPushButton:focus { border: 2px solid @TEAL; padding: 7px 11px; }
QPushButton:disabled { color: #8A9B97; background: #EEF2F1; border-color: #D3DDDA; }
QPushButton[primary="true"] { background: @TEAL; color: #FFFFFF; border: 1px solid @TEAL; }
QPushButton[primary="true"]:hover { background: #1E7F6B; }
QPushButton[primary="true"]:focus { border: 2px solid @INK; }
QTableView { background: #FFFFFF; alternate-background-color: #FFFFFF; border: 1px solid #C9D6D2;
             selection-background-color: #CFE5DE; selection-color: @INK; outline: 0; }
QTableView:focus { border: 2px solid @TEAL; }
QCheckBox:focus, QTabBar::tab:focus { color: @TEAL; text-decoration: underline; }
QTableView::item { padding-left: 8px; padding-right: 8px; border-bottom: 1px solid #EDF2F0; }
QHeaderView { background: #E7EEEC; }
QHeaderView::section { background: #E7EEEC; color: @INK; font-weight: bold; font-size: 10pt;
                       padding: 8px; border: none; border-right: 1px solid #D3DDDA;
                       border-bottom: 1px solid #C9D6D2; }
QLineEdit, QPlainTextEdit, QTextEdit, QTextBrowser {
  background: #FFFFFF; border: 1px solid #B9CBC5; border-radius: 3px; padding: 4px 6px;
  selection-background-color: #CFE5DE; selection-color: @INK; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid @TEAL; }
QComboBox { background: #FFFFFF; border: 1px solid #B9CBC5; border-radius: 3px; padding: 4px 6px; }
QComboBox:focus, QComboBox:on { border: 1px solid @TEAL; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 22px;
                       border: none; }
QComboBox::down-arrow { image: url(:/corvalen/arrow-down.xpm); width: 10px; height: 6px; }
QComboBox QAbstractItemView { background: #FFFFFF; selection-background-color: #CFE5DE; }
QGroupBox { border: 1px solid #C9D6D2; border-radius: 4px; margin-top: 16px; padding-top: 6px;
            background: #F8FAF9; font-weight: bold; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px;
                   padding: 0 4px; }
QTabWidget::pane { border: 1px solid #C9D6D2; background: @BG; }
QTabBar::tab { background: #E7EEEC; padding: 7px 14px; border: 1px solid #C9D6D2; border-bottom: none; }
QTabBar::tab:selected { background: @BG; font-weight: bold; }
QScrollArea { background: @BG; border: none; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; }
QScrollBar::handle { background: #C2D2CD; border-radius: 4px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 30px; }
QScrollBar::handle:horizontal { min-width: 30px; }
QScrollBar::handle:hover { background: #9FB8B1; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QMenuBar { background: #FFFFFF; border-bottom: 1px solid #C9D6D2; padding: 2px 8px; }
QMenuBar::item { background: transparent; padding: 4px 10px; border-radius: 3px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background: #E6EFEC; }
QMenu { background: #FFFFFF; border: 1px solid #C9D6D2; padding: 4px 0; }
QMenu::item { padding: 5px 28px 5px 20px; }
QMenu::item:selected { background: #CFE5DE; color: @INK; }
QMenu::separator { height: 1px; background: #E1E9E6; margin: 4px 10px; }
QFrame#sidebar { background: @INK; }
QFrame#sidebar QLabel { background: @INK; }
QFrame#sidebar QPushButton { background: @INK; color: #FFFFFF; border: none; border-radius: 0;
                             text-align: left; padding: 7px 24px; font-size: 11pt; }
QFrame#sidebar QPushButton:hover, QFrame#sidebar QPushButton:pressed { background: @TEAL; color: #FFFFFF; }
QFrame#sidebar QPushButton:focus { border-left: 4px solid #A8C7BE; padding-left: 20px; }
QFrame#sidebar QPushButton[current="true"] { background: #1F4A45; }
QFrame#sidebar QPushButton[current="true"]:hover { background: @TEAL; }
)";
  QString result = sheet;
  // Text sizes of labels, chosen with set_text_style.
  for (int points = 6; points <= 30; ++points) {
    // arg() fills both places of %1, so 12 gives a rule for pt="12" with font-size 12pt. A label
    // whose pt lies outside 6 to 30 matches none of these rules. Coming after the sheet, they win
    // over its equally specific page_title size.
    result += QString("QLabel[pt=\"%1\"] { font-size: %1pt; }\n").arg(points);
  }
  result += "QLabel[bold=\"true\"] { font-weight: bold; }\n";
  result += "QLabel[tone=\"white\"] { color: #FFFFFF; }\n";
  result += QString("QLabel[tone=\"muted\"] { color: %1; }\n").arg(ui::SIDEBAR_MUTED);
  // The replacement comes after the appended rules, so a placeholder works in those too. No
  // placeholder is the beginning of another, so their order does not matter.
  result.replace("@INK", ui::INK).replace("@BG", ui::BG).replace("@TEAL", ui::TEAL);
  // The sheet puts this name in quotes, which lets a family name contain spaces.
  result.replace("@FONT", ui::font_family());
  return result;
}

void style_window(QWidget* window) {
  // This property is what the sheet's corvalen_window selector matches. It is set before the sheet
  // is applied, because Qt does not restyle a widget by itself when a property changes later.
  window->setProperty("corvalen_window", true);
  // Without this attribute a plain QWidget subclass does not paint the background its style sheet
  // gives it.
  window->setAttribute(Qt::WA_StyledBackground, true);
  // A window with a parent inherits the parent's sheet, so only a parentless one gets its own
  // copy.
  if (window->parentWidget() == nullptr) window->setStyleSheet(style_sheet());
}

}  // namespace corvalen::desktop
