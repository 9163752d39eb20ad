// The program's look shared by every page and window: the colours, the text family and sizes, and
// the one builder of each kind for titles, wrapped texts, buttons and widget names.
#pragma once

#include <QFont>
#include <QString>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace corvalen::ui {

inline constexpr const char* BG = "#F3F6F5";
inline constexpr const char* INK = "#16312F";
inline constexpr const char* TEAL = "#176B5A";
inline constexpr const char* SIDEBAR_MUTED = "#A8C7BE";

// The family used for every text: "Segoe UI" where installed, else the first installed of the
// fallbacks Debian ships ("Open Sans", "Noto Sans", "DejaVu Sans").
QString font_family();
// A font of that family in points.
QFont ui_font(double points, bool bold = false);

// A UTF-8 text as a QString.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

// Text of `points` size (whole points; bold when asked) on this label, in white or the sidebar's
// muted colour when `colour` names one of them. Call it before the label is first shown. Labels
// never get a style sheet of their own, which would replace their margins.
void set_text_style(QLabel* label, double points, bool bold = false, const QString& colour = {});
// Space around a label's text.
void set_padding(QLabel* label, int left, int top, int right, int bottom);

// A page title in the page-title style, left-aligned.
QLabel* page_title(QWidget* parent, const QString& text);
// A label that shows `text` as plain text (never as rich text: identifiers may hold "<", ">" and
// "&"), wrapped, and no wider than `width` px when `width` is positive.
QLabel* wrapped_label(QWidget* parent, const QString& text, int width = 0);
// A button whose object and accessible names are its label; Enter presses it when focused.
QPushButton* make_button(QWidget* parent, const QString& label, bool primary = false);

// A button in `parent` that closes the top-level `window`; Escape anywhere in `window` presses it
// too.
QPushButton* close_button(QWidget* parent, QWidget* window, const QString& label = "Close");

// Makes `button` the default of the top-level `window`, as in a dialog: Return or Enter that no
// input of the window takes for itself (a text box's new line, a focused button) presses it.
void set_default_button(QWidget* window, QPushButton* button);

// A button or menu text without its mnemonic marks ("&&" stands for one "&").
QString plain_label(QString text);

// Gives a widget the object and accessible name `label`, which tests and assistive tools find it
// by.
void name_widget(QWidget* widget, const QString& label);
// Gives every button under `root` that has none an object and accessible name equal to its text.
void name_widgets(QWidget* root);

}  // namespace corvalen::ui
