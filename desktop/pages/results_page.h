// The "Results" page: the displayed report package, its figures and counted payments.
#pragma once

#include <filesystem>

#include "core/json.h"

class QWidget;

namespace corvalen::desktop {

class CorvalenApp;

class ResultsPage {
 public:
  ResultsPage(CorvalenApp& app, QWidget* page);

  // Resets the Results and Exceptions pages to "No report selected" (the package is cleared by
  // the window before).
  void clear();
  // Shows a package on the Results and Exceptions pages and switches to Results.
  void display_package(const Json& package);
  // "Open report package": verifies and shows a package folder.
  void open_report();
  // Verifies a package folder and shows its three report files (start-up's --report; asks
  // nothing about unsaved staffing edits).
  void open_report_folder(const std::filesystem::path& folder);

 private:
  CorvalenApp& app_;
};

}  // namespace corvalen::desktop
