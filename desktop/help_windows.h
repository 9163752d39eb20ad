// The first-report checklist and the customer guide windows, opened from the Overview page.
#pragma once

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

// "First report checklist": opens the checklist window.
void show_tutorial(CorvalenApp& app);
// "Customer guide": opens the guide window and returns it.
QWidget* show_guide(CorvalenApp& app);

}  // namespace corvalen::desktop
