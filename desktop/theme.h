// The window's style: the flat style sheet in the three colours, and the builders of the shared
// look (gui/theme.h) under the names the desktop pages use.
#pragma once

#include <QString>

#include "gui/theme.h"

class QApplication;
class QIcon;
class QWidget;

namespace corvalen::desktop {

// Sets the flat widget style and lets Enter press the focused button everywhere.
void prepare_application(QApplication& app);

// The program's icon (the window's and every window's it opens).
QIcon program_icon();

// The style sheet of the main window and every window it owns.
QString style_sheet();
// Gives a top-level window the style sheet and the background colour.
void style_window(QWidget* window);

using ui::make_button;
using ui::name_widget;
using ui::name_widgets;
using ui::page_title;
using ui::q;
using ui::set_padding;
using ui::set_text_style;
using ui::wrapped_label;

}  // namespace corvalen::desktop
