// The checklist and guide windows.
#include "desktop/help_windows.h"

#include "core/errors.h"
#include "desktop/app.h"

namespace corvalen::desktop {

void show_tutorial(CorvalenApp&) { throw Error("First report checklist is not available yet"); }

QWidget* show_guide(CorvalenApp&) { throw Error("Customer guide is not available yet"); }

}  // namespace corvalen::desktop
