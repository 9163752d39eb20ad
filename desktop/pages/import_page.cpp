// The Import & mapping page (its forms and the background calculation are built here).
#include "desktop/pages/import_page.h"

#include "desktop/app.h"

namespace corvalen::desktop {

ImportPage::ImportPage(CorvalenApp&, QWidget*) {}

}  // namespace corvalen::desktop
