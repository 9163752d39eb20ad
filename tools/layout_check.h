// Finds what a user would see cut off in a shown window: labels, buttons and group titles smaller
// than their text, tables shorter than a few rows, content wider than its scroll area, a window
// larger than its screen. The screenshot program and the desktop tests use it.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace corvalen::tools {

// One line per fault in `window` (a shown top-level window) and everything visible inside it;
// empty when nothing is cut off.
QStringList layout_faults(const QWidget* window);

}  // namespace corvalen::tools
