// The Exceptions page.
#include "desktop/pages/exceptions_page.h"

#include "desktop/app.h"

namespace corvalen::desktop {

ExceptionsPage::ExceptionsPage(CorvalenApp&, QWidget*) {}

}  // namespace corvalen::desktop
