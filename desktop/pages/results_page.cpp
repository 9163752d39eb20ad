// The Results page.
#include "desktop/pages/results_page.h"

#include "core/errors.h"
#include "desktop/app.h"

namespace corvalen::desktop {

ResultsPage::ResultsPage(CorvalenApp& app, QWidget*) : app_(app) {}

void ResultsPage::clear() {}

void ResultsPage::display_package(const Json& package) {
  app_.set_package(package);
  app_.show("Results");
}

void ResultsPage::open_report() { throw Error("Open report package is not available yet"); }

void ResultsPage::open_report_folder(const std::filesystem::path&) {
  throw Error("Open report package is not available yet");
}

}  // namespace corvalen::desktop
