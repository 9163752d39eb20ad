// The History page.
#include "desktop/pages/history_page.h"

#include "desktop/app.h"

namespace corvalen::desktop {

HistoryPage::HistoryPage(CorvalenApp&, QWidget*) {}

void HistoryPage::refresh() {}

void HistoryPage::clear() {}

}  // namespace corvalen::desktop
