// The window's look: the flat style sheet in the three colours, the text sizes in points, and the
// small builders every page uses for titles, wrapped texts and buttons.
#pragma once

#include <QString>

class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace corvalen::desktop {

// Sets the flat widget style and lets Enter press the focused button everywhere.
void prepare_application(QApplication& app);

// The style sheet of the main window and every window it owns.
QString style_sheet();
// Gives a top-level window the style sheet and the background colour.
void style_window(QWidget* window);

// Text of `points` size (whole points; bold when asked) on this label, in white or the sidebar's
// muted colour when `colour` names one of them. Call it before the label is first shown. Labels
// never get a style sheet of their own, which would replace their margins.
void set_text_style(QLabel* label, double points, bool bold = false, const QString& colour = {});
// Space around a label's text.
void set_padding(QLabel* label, int left, int top, int right, int bottom);

// A page title in the page-title style, left-aligned.
QLabel* page_title(QWidget* parent, const QString& text);
// A label wrapped at `width` px.
QLabel* wrapped_label(QWidget* parent, const QString& text, int width);
// A button whose object and accessible names are its label; Enter presses it when focused.
QPushButton* make_button(QWidget* parent, const QString& label, bool primary = false);

// Gives every button under `root` that has none an object and accessible name equal to its text.
void name_widgets(QWidget* root);

}  // namespace corvalen::desktop
